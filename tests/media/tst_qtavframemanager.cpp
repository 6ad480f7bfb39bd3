// First-frame capture of courseware videos: pictures of every pixel format,
// the answer cache, pictures found on disk, and failures that must not hold
// up the queue.
#include "mediatestutil.h"
#include "zmtestmain.h"

#include "view/classroom/web/qtavframecapture.h"
#include "view/classroom/web/qtavframemanager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace

class TestQTAVFrameManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QTAVFrameManager *m_manager = nullptr;

    // A copy of a fixture file in this test's folder, so pictures land there.
    QString copy(const QString &name, const QString &as = QString())
    {
        const QString target = m_dir.filePath(as.isEmpty() ? name : as);
        QFile::remove(target);
        QFile::copy(mediaFile(name), target);
        return target;
    }

private slots:
    void initTestCase()
    {
        ZM_REQUIRE_MEDIA();
        QVERIFY(m_dir.isValid());
        m_manager = QTAVFrameManager::instance();
        QCOMPARE(QTAVFrameManager::instance(), m_manager);
    }
    void init() { m_manager->clear(); }

    void picturePath_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("picture");
        QTest::newRow("plain") << "/c/lesson/intro.mp4" << "/c/lesson/intro.png";
        QTest::newRow("dots in name") << "/c/lesson/intro.part1.mp4" << "/c/lesson/intro.png";
    }
    void picturePath()
    {
        QFETCH(QString, video);
        QFETCH(QString, picture);
        QCOMPARE(QTAVFrameManager::picturePath(video), picture);
    }

    void capturesTheFirstPicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("centre"); // invalid: not checked
        QTest::addColumn<bool>("alpha");     // the picture file keeps an alpha channel
        const QColor red(255, 0, 0);
        QTest::newRow("h264+aac") << "h264_aac.mp4" << QSize(320, 240) << QColor() << false;
        QTest::newRow("vp9+opus") << "vp9_opus.webm" << QSize(160, 120) << QColor() << false;
        QTest::newRow("pictures only") << "video_only.mp4" << QSize(160, 120) << QColor() << false;
        QTest::newRow("4:4:4") << "red_yuv444p.mkv" << QSize(64, 48) << red << false;
        QTest::newRow("4:2:2") << "red_yuv422p.mkv" << QSize(64, 48) << red << false;
        QTest::newRow("rgb") << "red_bgr0.mkv" << QSize(64, 48) << red << false;
        QTest::newRow("full range 4:2:0") << "red_yuvj420p.avi" << QSize(64, 48) << red << false;
        QTest::newRow("10-bit 4:2:0") << "red_yuv420p10.mkv" << QSize(64, 48) << red << false;
        QTest::newRow("odd size 4:2:0") << "red_odd.mkv" << QSize(33, 17) << red << false;
        QTest::newRow("grey") << "red_gray.mkv" << QSize(64, 48) << QColor(76, 76, 76) << false;
        // The first picture shown, though the decoder is given later ones
        // before it can put it out; found with or without a container
        // header.
        QTest::newRow("reordered") << "red_first.mp4" << QSize(64, 48) << red << false;
        QTest::newRow("reordered, no header") << "red_first.ts" << QSize(64, 48) << red << false;
        QTest::newRow("reordered, bare stream") << "red_first.h264" << QSize(64, 48) << red << false;
        QTest::newRow("first picture damaged") << "red_first_damaged.avi" << QSize(64, 48) << red << false;
        // Only a picture with transparency is saved with its alpha channel.
        QTest::newRow("half transparent") << "red_half_alpha.mkv" << QSize(64, 48) << QColor(255, 0, 0, 128) << true;
    }
    void capturesTheFirstPicture()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QColor, centre);
        QFETCH(bool, alpha);
        const QString video = copy(file);
        const QString picture = QTAVFrameManager::picturePath(video);
        QFile::remove(picture);
        QSignalSpy answers(m_manager, &QTAVFrameManager::onCaptureFrame);
        m_manager->request(video);
        QVERIFY(answers.wait(ZM_TRY_TIMEOUT));
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.first().at(0).toString(), video);
        QCOMPARE(answers.first().at(1).toString(), picture);

        QImage image(picture);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), alpha);
        if (centre.isValid()) {
            const QColor c = image.pixelColor(size.width() / 2, size.height() / 2);
            QVERIFY2(near(c, centre, 12), qPrintable(c.name()));
        }
        // Asked again: answered at once from the cache, no new capture.
        m_manager->request(video);
        QCOMPARE(answers.count(), 2);
        QVERIFY(!m_manager->isCapturing());
    }

    void queuedRequestsAreAnsweredInOrder()
    {
        const QString a = copy("h264_aac.mp4", "a.mp4");
        const QString b = copy("video_only.mp4", "b.mp4");
        const QString c = copy("vp9_opus.webm", "c.webm");
        QFile::remove(QTAVFrameManager::picturePath(a));
        QFile::remove(QTAVFrameManager::picturePath(c));
        QImage onDisk(8, 8, QImage::Format_ARGB32);
        onDisk.fill(Qt::blue);
        QVERIFY(onDisk.save(QTAVFrameManager::picturePath(b)));

        QSignalSpy answers(m_manager, &QTAVFrameManager::onCaptureFrame);
        m_manager->request(a);
        m_manager->request(b); // waits behind a, though its picture exists
        m_manager->request(c);
        m_manager->request(c); // a repeat while still queued
        QVERIFY(m_manager->isCapturing());
        QCOMPARE(answers.count(), 0);
        QTRY_COMPARE(answers.count(), 4);
        QStringList order;
        for (const auto &args : answers)
            order << args.at(0).toString();
        QCOMPARE(order, (QStringList{a, b, c, c}));
        // b was answered from disk, not decoded again.
        QCOMPARE(QImage(QTAVFrameManager::picturePath(b)).size(), QSize(8, 8));
        QVERIFY(m_manager->pending().isEmpty());
        QVERIFY(!m_manager->isCapturing());
    }

    void clearedAnswersComeFromDisk()
    {
        const QString video = copy("video_only.mp4", "again.mp4");
        QFile::remove(QTAVFrameManager::picturePath(video));
        QSignalSpy answers(m_manager, &QTAVFrameManager::onCaptureFrame);
        m_manager->request(video);
        QVERIFY(answers.wait(ZM_TRY_TIMEOUT));
        m_manager->clear();
        m_manager->request(video);
        QCOMPARE(answers.count(), 2); // at once, from the file on disk
        QVERIFY(!m_manager->isCapturing());
    }

    void failuresDoNotHoldUpTheQueue()
    {
        const QString broken = copy("broken.mp4");
        const QString truncated = copy("truncated.mp4");
        const QString soundOnly = copy("audio_only.m4a");
        const QString missing = m_dir.filePath("missing.mp4");
        const QString good = copy("video_only.mp4", "good.mp4");
        QFile::remove(QTAVFrameManager::picturePath(good));

        QSignalSpy answers(m_manager, &QTAVFrameManager::onCaptureFrame);
        for (const QString &p : {broken, truncated, soundOnly, missing, good})
            m_manager->request(p);
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.first().at(0).toString(), good);
        QTRY_VERIFY(!m_manager->isCapturing());
        for (const QString &p : {broken, truncated, soundOnly, missing})
            QVERIFY(!QFile::exists(QTAVFrameManager::picturePath(p)));
    }

    // A capture waiting for data that never comes ends when asked to.
    void stalledCaptureEndsWhenAsked()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QPointer<QTAVFrameCapture> capture = new QTAVFrameCapture(
            QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()), m_dir.filePath("stalled.png"));
        QSignalSpy captured(capture.data(), &QTAVFrameCapture::onQImageCaptured);
        capture->start();
        QVERIFY(server.waitForNewConnection(20000));
        QTcpSocket *peer = server.nextPendingConnection(); // sends nothing
        QVERIFY(peer);
        capture->requestInterruption();
        QTRY_VERIFY_WITH_TIMEOUT(capture.isNull(), 20000); // ended and deleted itself
        QCOMPARE(captured.count(), 0);
    }

    // The program's end waits for a capture stuck in a read only so long.
    void stopWaitsABoundedTime()
    {
        const QString fifo = m_dir.filePath("stuck.mp4");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Opening a pipe nobody writes to blocks in the system, out of
        // reach of any interruption.
        m_manager->request(fifo);
        QVERIFY(m_manager->isCapturing());
        QVERIFY(!m_manager->stopCapture(300));
        QVERIFY(m_manager->isCapturing());
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        QVERIFY(writer >= 0);
        QByteArray junk(4096, 'x');
        // The capture may give the pipe up as soon as it is open: a write
        // that finds no reader any more is as good.
        const auto oldPipeHandler = ::signal(SIGPIPE, SIG_IGN);
        const ssize_t written = ::write(writer, junk.constData(), size_t(junk.size()));
        const int writeError = errno;
        ::signal(SIGPIPE, oldPipeHandler);
        QVERIFY(written == junk.size() || (written < 0 && writeError == EPIPE));
        ::close(writer);
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->isCapturing(), 20000);
        QVERIFY(m_manager->stopCapture(0));
    }

    void hugePicturesAreNotDecoded()
    {
        const QString video = copy("huge.avi");
        QPointer<QTAVFrameCapture> capture = new QTAVFrameCapture(video, m_dir.filePath("huge.png"));
        QSignalSpy captured(capture.data(), &QTAVFrameCapture::onQImageCaptured);
        capture->start();
        QTRY_VERIFY_WITH_TIMEOUT(capture.isNull(), 20000);
        QCOMPARE(captured.count(), 0);
        QVERIFY(!QFile::exists(m_dir.filePath("huge.png")));
    }
};

ZM_TEST_MAIN(TestQTAVFrameManager)
#include "tst_qtavframemanager.moc"
