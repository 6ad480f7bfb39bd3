/*
 * Drives the recording previewer dialog through its own form buttons and checks its labels, its
 * player and the folders it hands to the system's file manager. File URLs are diverted to a
 * catcher object for the length of the run, and its list is emptied before each case. The dialog
 * cases need only empty or tiny files in a temporary folder, because paths and object identity are
 * what they compare. The last case records a pane with the courseware tool bar and plays the
 * result, so it needs a display and running media threads.
 */
#include "zmtestmain.h"

#include "libmedia.h"
#include "panetestutil.h"
#include "ui_zmcoursewareview.h"
#include "ui_zmrecordpreviewer.h"
#include "video/zmvideoplayer.h"
#include "video/zmvideorender.h"
#include "view/classroom/courseware/zmcoursewaretooldelegate.h"
#include "view/main/material/zmrecordpreviewer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

// Catches what the program hands to the system's file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by name through Qt's meta-object system, so it has to stay a slot that takes one
    // QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

class TestZmRecordPreviewer : public QObject
{
    Q_OBJECT

private:
    UrlCatcher m_catcher;
    QTemporaryDir m_dir;

    // Makes an empty file and returns its path. The folder is made first because QFile does not
    // create missing folders.
    QString file(const QString &folder, const QString &name)
    {
        QDir().mkpath(m_dir.filePath(folder));
        const QString path = m_dir.filePath(folder + "/" + name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // From here on QDesktopServices::openUrl passes file URLs to the catcher for the whole
        // process, until the handler is unset.
        QDesktopServices::setUrlHandler("file", &m_catcher, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void init() { m_catcher.urls.clear(); }

    void picture()
    {
        const QString shot = file("shots", "20260101_101010.jpg");
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(shot, "jpg"));
        ZmRecordPreviewer previewer;
        previewer.setImageFile(shot);
        QCOMPARE(previewer.form()->lineEditFilePath->text(), shot);
        QCOMPARE(previewer.form()->contentWidget->styleSheet(), QStringLiteral("border-image:url(%1);").arg(shot));
        previewer.form()->btnPreview->click(); // nothing to play
        QVERIFY(!previewer.player());
        previewer.form()->btnFilePath->click();
        QCOMPARE(m_catcher.urls, QList<QUrl>({QUrl::fromLocalFile(m_dir.filePath("shots"))}));
    }

    void folderOfTheFileOpened_data()
    {
        QTest::addColumn<QString>("folder");
        // Names that a text-to-URL reading would take apart.
        QTest::newRow("plain") << "records";
        // Read as URL text, "a#b?c=1" would end at "a", with the rest taken as a fragment.
        QTest::newRow("hash and question mark") << "a#b?c=1";
        QTest::newRow("percent and space") << "50% done";
    }

    void folderOfTheFileOpened()
    {
        QFETCH(QString, folder);
        const QString video = file(folder, "clip.mp4");
        ZmRecordPreviewer previewer;
        previewer.setVideoFile(video);
        previewer.form()->btnFilePath->click();
        QCOMPARE(m_catcher.urls.size(), 1);
        QCOMPARE(m_catcher.urls.at(0).toLocalFile(), QFileInfo(m_dir.filePath(folder)).absoluteFilePath());
    }

    void onePlayerForTwoVideos()
    {
        const QString first = file("one", "a.mp4");
        const QString second = file("two", "b.mp4");
        ZmRecordPreviewer previewer;
        QVERIFY(!previewer.player());
        previewer.setVideoFile(first);
        ZmVideoPlayer *player = previewer.player();
        ZmVideoRender *render = previewer.renderer();
        QVERIFY(player && render);
        QCOMPARE(render->parentWidget(), previewer.form()->contentWidget);
        previewer.setVideoFile(second);
        // The same pointers after the second file prove that player and renderer are reused, not
        // made again.
        QCOMPARE(previewer.player(), player);
        QCOMPARE(previewer.renderer(), render);
        QCOMPARE(previewer.form()->lineEditFilePath->text(), second);
        previewer.form()->btnFilePath->click();
        QCOMPARE(m_catcher.urls.at(0).toLocalFile(), m_dir.filePath("two"));

        // With a picture too, the picture's folder is opened.
        previewer.setImageFile(file("pics", "p.jpg"));
        previewer.form()->btnFilePath->click();
        // The list is not emptied within a case, so the second click is entry 1.
        QCOMPARE(m_catcher.urls.at(1).toLocalFile(), m_dir.filePath("pics"));
    }

    void closeButtonEndsTheDialog()
    {
        auto *previewer = new ZmRecordPreviewer;
        // Becomes null if closing deletes the dialog, which must not happen because the test
        // deletes it itself.
        QPointer<ZmRecordPreviewer> guard(previewer);
        // exec() blocks, so the click is queued beforehand and runs inside the dialog's own event
        // loop.
        QTimer::singleShot(0, previewer, [previewer] { previewer->form()->btnClose->click(); });
        previewer->exec();
        QVERIFY(guard);
        delete previewer;
    }

    // A real screen recording through the tool bar, then played in the previewer.
    void recordedScreenPlays()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (run under Xvfb)");
        PaneTest::setClass(3);
        QString recorded;
        ZmCoursewareToolDelegate::Options options;
        options.previewHandler = [&recorded](const QString &f, bool image) {
            if (!image)
                recorded = f;
        };
        QWidget pane;
        Ui::ZmCoursewareView form;
        form.setupUi(&pane);
        pane.setStyleSheet("background:#30c030;");
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        {
            // The inner block destroys the tools before the playback starts, while the form and
            // pane they use are still alive.
            ZmCoursewareToolDelegate tools(&form, options);
            form.btnScreenRecord->click();
            QVERIFY(tools.isRecording());
            LibMediaStats stats{};
            // The comma expression fetches fresh statistics on each poll. Twenty written frames
            // ensure that the file has something to play.
            QTRY_VERIFY_WITH_TIMEOUT((libmedia_get_stats(&stats), stats.framesWritten >= 20), 60000);
            form.btnScreenRecord->click();
            // The handler must have run by the time click() returns, since nothing waits here.
            QCOMPARE(recorded, tools.recordFile());
        }
        QVERIFY(QFileInfo(recorded).size() > 1000);

        auto *previewer = new ZmRecordPreviewer;
        previewer->setVideoFile(recorded);
        previewer->show();
        QVERIFY(previewer->renderer()->currentImage().isNull()); // nothing until asked
        previewer->form()->btnPreview->click();
        QTRY_VERIFY_WITH_TIMEOUT(!previewer->renderer()->currentImage().isNull(), 60000);
        const QImage picture = previewer->renderer()->currentImage();
        QVERIFY(picture.width() > 100);
        // Closing while it plays stops the player and joins its threads.
        delete previewer;
    }
};

ZM_TEST_MAIN(TestZmRecordPreviewer)
#include "tst_zmrecordpreviewer.moc"
