// The materials window against the local school services: the courseware
// page following the material manager, the download nodes, the recordings
// page with its upload, registration and deletion, and the cache deletion.
#include "zmlogcapture.h"
#include "zmtestmain.h"
#include "zmquestionanswerer.h"
#include "zmtestparts.h"
#include "zmtestschool.h"

#include "devschoolapi.h"
#include "devschoolstorage.h"
#include "http/zmhttpmanager.h"
#include "utils/uploader/ossuploadthread.h"
#include "ui_zmmaterialitem.h"
#include "ui_zmmaterialwidget.h"
#include "utils/zmcommon.h"
#include "utils/zmunzipthread.h"
#include "view/main/material/zmfiledeletewidget.h"
#include "view/main/material/zmmaterialdelegate.h"
#include "view/main/material/zmmaterialitem.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/material/zmmaterialwidget.h"
#include "view/main/material/zmvideorecorddelegate.h"
#include "view/main/material/zmvideorecorduploader.h"

#include <mediarecordcheck.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtEndian>

#include <memory>

namespace {
// The id ties the fixture together: it signs the client in, opens the school session with uid 200
// (25 * 8) and names the recordings folder tch_25 that placeRecording() fills. Changing it in one
// place alone would leave the window scanning a folder without recordings.
constexpr int kTeacherId = 25;  // the demo teacher of the local services
// Used as a recording's folder name, this id makes the school accept its registration. The same
// lesson also supplies the demo package for the courseware test.
constexpr int kLessonId = 5001; // one of the demo teacher's lessons

// Translates the manager's status number into the word a courseware row must show. Several numbers
// share a word, so a test that cares which failure or stage was reached has to look at the number.
// A number outside 0 to 6 gives an empty string, which matches none of the words.
QString statusText(int status)
{
    switch (status) {
    case 0: return QStringLiteral("waiting");
    case 1: case 2: case 4: return QStringLiteral("loading");
    case 3: case 6: return QStringLiteral("failed");
    case 5: return QStringLiteral("complete");
    }
    return QString();
}

// A file that can't be opened reads as empty, just like an empty file. A test comparing contents
// should first check that its expected bytes are not empty, as uploadRegisterAndDelete() does.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders and replaces old contents. Empty data counts as success (0 bytes
// written of 0), which the scan tests use to make empty recordings.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Catches the folder the window opens instead of a file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // This must stay a slot with this name and a QUrl argument, because
    // QDesktopServices::setUrlHandler() finds it by the string "open".
    void open(const QUrl &url) { urls << url; }
};
using ZmTest::part;

// The parts of the materials window that the tests press and read.
struct WindowParts
{
    // The parts are looked up by name once, when this is built. The pointers belong to the window,
    // so a WindowParts must not be used after its window is gone, while a temporary one is fine
    // for a single click.
    explicit WindowParts(QWidget *window)
        : btnCancel(part<QPushButton>(window, "btnCancel"))
        , btnClearCaches(part<QPushButton>(window, "btnClearCaches"))
        , btnClose(part<QPushButton>(window, "btnClose"))
        , btnCourseCancel(part<QPushButton>(window, "btnCourseCancel"))
        , btnCourseDownload(part<QPushButton>(window, "btnCourseDownload"))
        , btnCourseware(part<QPushButton>(window, "btnCourseware"))
        , btnFile(part<QPushButton>(window, "btnFile"))
        , btnUpload(part<QPushButton>(window, "btnUpload"))
        , btnVideo(part<QPushButton>(window, "btnVideo"))
        , courseListWidget(part<QListWidget>(window, "courseListWidget"))
        , coursewarePage(part<QWidget>(window, "coursewarePage"))
        , downloadNodes(part<QComboBox>(window, "downloadNodes"))
        , labelTitle(part<QLabel>(window, "labelTitle"))
        , listWidget(part<QListWidget>(window, "listWidget"))
        , nodeCombox(part<QComboBox>(window, "nodeCombox"))
        , stakedWidget(part<QStackedWidget>(window, "stakedWidget"))
    {
    }
    QPushButton *btnCancel;
    QPushButton *btnClearCaches;
    QPushButton *btnClose;
    QPushButton *btnCourseCancel;
    QPushButton *btnCourseDownload;
    QPushButton *btnCourseware;
    QPushButton *btnFile;
    QPushButton *btnUpload;
    QPushButton *btnVideo;
    QListWidget *courseListWidget;
    QWidget *coursewarePage;
    QComboBox *downloadNodes;
    QLabel *labelTitle;
    QListWidget *listWidget;
    QComboBox *nodeCombox;
    QStackedWidget *stakedWidget;
};

// The rows of the recordings page, top to bottom.
QVector<ZmMaterialItem *> recordRows(QWidget *window)
{
    QListWidget *list = part<QListWidget>(window, "listWidget");
    QVector<ZmMaterialItem *> rows;
    // A list item without a ZmMaterialItem widget adds a null entry instead of being dropped, so
    // positions in the result equal positions in the list. Callers must check for null before
    // using an entry.
    for (int i = 0; i < list->count(); ++i)
        rows << qobject_cast<ZmMaterialItem *>(list->itemWidget(list->item(i)));
    return rows;
}

// The names the rows of the recordings page show, top to bottom.
QStringList recordNames(QWidget *window)
{
    QStringList names;
    // A null row adds an empty name, which keeps the number and order of names equal to those of
    // the rows.
    for (ZmMaterialItem *row : recordRows(window))
        names << (row ? row->form()->labelName->text() : QString());
    return names;
}

// The row of the recording at `path`, found by the name it shows; null when
// the page has none.
ZmMaterialItem *recordRow(QWidget *window, const QString &path)
{
    // The folder is not compared, only the file name, and the first match wins. Recordings placed
    // in one test therefore need different names, which the lesson folder at the end of each name
    // normally provides.
    for (ZmMaterialItem *row : recordRows(window))
        if (row && row->form()->labelName->text() == QFileInfo(path).fileName())
            return row;
    return nullptr;
}

} // namespace

// The test functions share one running school, one set of application settings, one material
// manager and one recordings folder. init() resets the school's faults, the held storage requests
// and the recordings; a test that changes settings or the manager puts them back itself. Each
// window test places its files first and then builds its own window, because the window fills its
// recordings page from the disk.
class TestMaterialWindow : public QObject
{
    Q_OBJECT

    ZmTestSchool m_school;
    QString m_small; // a short MP4 made by ffmpeg
    QString m_large; // one above the multipart threshold
    // The node list written by writeNodes(); options() passes its path to the windows, so their
    // uploads go to the local storage.
    QString m_nodeFile;
    // The texts of the questions asked since init(), in order. Tests compare the count as well as
    // the text, to prove that an action asked nothing.
    QStringList m_questions;
    // The reply given to the next question. It is read when the question is asked, so a test sets
    // it before the click or the change of node that asks.
    bool m_answer = true;

    // Screenshots go below the folder named by ZM_TEST_BINARY_DIR. The variable must be set: an
    // unset one reads as empty, and the path would become /materialwindow.
    static QString artefactDir()
    {
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/materialwindow");
        QDir().mkpath(dir);
        return dir;
    }

    // The module pointer is dereferenced without a check, so this may be used once initTestCase()
    // has started the school.
    DevSchoolStorage &storage() { return *m_school.school->module<DevSchoolStorage>(); }

    // For example, lessonFolder("5001") is the recordings path followed by /tch_25/5001. The last
    // part is the lesson id that an upload later registers.
    QString lessonFolder(const QString &folder) const
    {
        return QStringLiteral("%1/tch_%2/%3").arg(getRecordPath()).arg(kTeacherId).arg(folder);
    }

    // A recording in the layout the lesson recording writes.
    QString placeRecording(const QString &source, const QString &folder, const QString &stamp, bool trial = false)
    {
        // Folder "5001" and stamp "2026-12-01-10-00-00" give
        // tch_25/5001/2026-12-01-10-00-00-5001.mp4, and a trial recording ends in -5001-exp.mp4.
        // An older file is removed first because QFile::copy() refuses to overwrite. A failed copy
        // returns an empty path, which callers can check.
        const QString dir = lessonFolder(folder);
        QDir().mkpath(dir);
        const QString path = QStringLiteral("%1/%2-%3%4.mp4").arg(dir, stamp, folder, trial ? "-exp" : "");
        QFile::remove(path);
        return QFile::copy(source, path) ? path : QString();
    }

    // Runs the ffmpeg found on the PATH, with the input and codec options before the output path.
    // Success needs an end within two minutes, exit code 0 and a file that is not empty; a tool
    // that can't be started fails in waitForFinished().
    static bool makeMp4(const QString &path, const QStringList &videoArgs)
    {
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), QStringList{"-loglevel", "error", "-y"} + videoArgs + QStringList{path});
        return p.waitForFinished(120000) && p.exitCode() == 0 && QFileInfo(path).size() > 0;
    }

    // The public address of the demo bucket. The client sends it as "host" when it registers a
    // video, and adding "/" and the object's key gives the address the school lists.
    QString webUrl() const
    {
        return m_school.school->baseUrl() + DevSchoolStorage::publicPath() + "/" + DevSchoolStorage::demoBucket();
    }

    // Both nodes use the same endpoint and differ in their bucket, so the bucket an object lands
    // in shows which node the upload used. The order matters: index 0 is the node the window falls
    // back to, and index 1 is the one the tests switch to.
    void writeNodes()
    {
        const QString base = m_school.school->baseUrl();
        const QJsonArray nodes{
            QJsonObject{{"bucketName", DevSchoolStorage::demoBucket()}, {"endPoint", base + DevSchoolStorage::objectEndpointPath()},
                        {"nodeName", "China (Shanghai)"}, {"webUrl", webUrl()}},
            QJsonObject{{"bucketName", "records2"}, {"endPoint", base + DevSchoolStorage::objectEndpointPath()},
                        {"nodeName", "Second"}, {"webUrl", base + DevSchoolStorage::publicPath() + "/records2"}}};
        m_nodeFile = ZmTest::sandboxPath() + "/upload.json";
        // A failed check here returns from this helper alone, not from its caller. initTestCase()
        // calls it as its last step, so nothing there runs on with a missing node file.
        QVERIFY(writeFile(m_nodeFile, QJsonDocument(nodes).toJson()));
    }

    // Everything but the node file keeps its default. Tests of a failed registration copy this and
    // lengthen the retry pause.
    ZmVideoRecordDelegate::Options options() const
    {
        ZmVideoRecordDelegate::Options o;
        o.nodeFile = m_nodeFile;
        return o;
    }

    // A row's status; a row that went away has none.
    static QString rowStatus(ZmMaterialItem *item)
    {
        return item ? item->form()->labelVideoStatus->text() : QStringLiteral("(no row)");
    }

    // Unlike rowStatus() on its own, a null row gives an empty string here, so the list stays in
    // step with the rows.
    static QStringList recordStatuses(QWidget *window)
    {
        QStringList statuses;
        for (ZmMaterialItem *row : recordRows(window))
            statuses << (row ? rowStatus(row) : QString());
        return statuses;
    }

    // After a failed upload the page waits out the pause before its retry,
    // still uploading: switching the node asks first (here the answer is no
    // and nothing changes). Cancel ends that; a switch then asks nothing.
    void cancelWaitingRetry(QWidget *window)
    {
        // Callers pass a window whose upload has just failed and whose retry is far off. They must
        // look at QTest::currentTestFailed() afterwards, because a failed comparison in this
        // helper returns to the caller and not out of the test.
        const WindowParts form(window);
        // Counting from here lets the helper run in a test that has already been asked something.
        const int asked = m_questions.size();
        // The answer has to be in place before the index changes, since the question is asked
        // within setCurrentIndex() and the next line already counts it.
        m_answer = false;
        form.nodeCombox->setCurrentIndex(1);
        QCOMPARE(m_questions.size(), asked + 1);
        QCOMPARE(getConfigValue("uploadNode").toString(), QStringLiteral("China (Shanghai)"));
        // Cancel comes before the answer is set back to yes. From here on the page counts as idle,
        // and the unchanged count below proves it.
        form.btnCancel->click();
        m_answer = true;
        form.nodeCombox->setCurrentIndex(0);
        QCOMPARE(m_questions.size(), asked + 1);
        QCOMPARE(getConfigValue("uploadNode").toString(), QStringLiteral("China (Shanghai)"));
    }

    // Nothing of the recordings folder from an earlier case.
    void clearRecordings() { QDir(getRecordPath()).removeRecursively(); }

    // Asks the school through the client's own API call, so a video found here is one that a
    // client would see. A timeout, a body that is not JSON or a missing key each end in an empty
    // array.
    QJsonArray lessonVideos()
    {
        ZmOutcome out;
        zmWatch(apiCourseLessonDetail(kLessonId), &out);
        // Waits for an outcome of either kind, success or failure. The event loop runs meanwhile,
        // which the reply needs in order to arrive.
        if (!QTest::qWaitFor([&] { return out.outcomes() > 0; }, 30000))
            return QJsonArray();
        return QJsonDocument::fromJson(out.body.toUtf8())
            .object()["data"].toObject()["lesson"].toObject()["videoFiles"].toArray();
    }

    // Downloads an address without credentials. A timeout or an error returns the words "fetch
    // failed", which can't be mistaken for the bytes of a video in the comparison that follows.
    QByteArray fetch(const QString &url)
    {
        QNetworkAccessManager nam;
        // The reply is declared after the manager and so destroyed before it. The other way round,
        // the manager would delete its child reply first and the pointer would delete it again.
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30000) || reply->error() != QNetworkReply::NoError)
            return QByteArray("fetch failed");
        return reply->readAll();
    }


    // One request to the object storage, signed with the services' key pair.
    QNetworkReply *ossRequest(QNetworkAccessManager &nam, const QByteArray &verb, const QString &bucket,
                              const QString &key, const QString &query, const QByteArray &body)
    {
        // The English locale is fixed because the day and month names in an HTTP date must not
        // follow the system's language. The same string is signed and sent, so it is made just
        // once.
        const QString date = QLocale(QLocale::English, QLocale::UnitedStates)
                                 .toString(QDateTime::currentDateTimeUtc(), "ddd, dd MMM yyyy HH:mm:ss 'GMT'");
        // The query is part of what is signed. Starting a multipart upload of staged.bin, for
        // example, signs "/<bucket>/staged.bin?uploads", and the same text then completes the
        // request's URL.
        const QString resource = "/" + bucket + "/" + key + (query.isEmpty() ? QString() : "?" + query);
        // The signed text is the verb, two empty lines, the date and the resource. The empty lines
        // hold the places of Content-MD5 and Content-Type, which this request does not set;
        // dropping one would change the signature.
        const QByteArray text = verb + "\n\n\n" + date.toLatin1() + "\n" + resource.toUtf8();
        const QByteArray signature = QMessageAuthenticationCode::hash(
            text, DevSchoolStorage::demoAccessKeySecret().toUtf8(), QCryptographicHash::Sha1).toBase64();
        QNetworkRequest request(QUrl(m_school.school->baseUrl() + DevSchoolStorage::objectEndpointPath() + resource));
        request.setRawHeader("Date", date.toLatin1());
        request.setRawHeader("Authorization", "OSS " + DevSchoolStorage::demoAccessKeyId().toUtf8() + ":" + signature);
        // The caller owns the reply and must delete it before the manager goes. The verb is sent
        // as given, so PUT and POST take the same path.
        return nam.sendCustomRequest(request, verb, body);
    }

    // True means that the reply ended, not that it succeeded: an HTTP error such as 400 finishes
    // too. Callers check the status code themselves.
    static bool finish(QNetworkReply *reply)
    {
        return QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000);
    }

private slots:
    void initTestCase()
    {
        // The school starts first because its base URL goes into the startup options, the node
        // file and the signed requests below.
        QVERIFY(m_school.start());
        // The options are read, extended and written back, so that settings made before this point
        // survive.
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        storage().addClientOptions(options, m_school.school->baseUrl());
        ZmAppConfig::instance().setStartupOptions(options);
        ZmAppUserInfo teacher;
        // Type 0 is a teacher and 1 a student, as the rows of downloadNodes_data() show.
        teacher.type = 0;
        teacher.id = kTeacherId;
        teacher.uid = kTeacherId * 8;
        ZmAppConfig::instance().setUserInfo(teacher);
        // The session is opened directly in the school's state, without a login request. Its role,
        // id and uid repeat the user info set above, and the two have to agree.
        setApiToken(m_school.state().openSession(DevSchoolSession{"teacher", kTeacherId, kTeacherId * 8}));
        initOssSdk();
        // Questions get their answer from m_answer, so no dialog waits for a person. The handler
        // keeps a pointer to this object and is therefore taken off again in cleanupTestCase().
        ZmTest::answerQuestions([this](const QString &text) {
            m_questions << text;
            return m_answer;
        });

        m_small = ZmTest::sandboxPath() + "/small.mp4";
        // Two seconds of a small test picture with a tone. Without fragment options ffmpeg writes
        // the index at the end of the file, which skipBadRecordings() relies on when it cuts the
        // file in half.
        QVERIFY(makeMp4(m_small, {"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                  "aac", "-shortest"}));
        m_large = ZmTest::sandboxPath() + "/large.mp4";
        // Lossless coding (-qp 0) of a moving test picture with full colour makes two seconds of
        // video large, and the fast preset keeps the encoding short.
        QVERIFY(makeMp4(m_large, {"-f", "lavfi", "-i", "testsrc2=duration=2:size=640x480:rate=25", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p"}));
        // Guards the tests that need the multipart path. If an encoder made the file too small,
        // the upload would go out in a single put, and a test holding back "uploadPart" would wait
        // in vain.
        QVERIFY2(QFileInfo(m_large).size() > 2 * OssUploadThread::MultipartThreshold,
                 qPrintable(QString::number(QFileInfo(m_large).size())));
        writeNodes();
    }

    void cleanupTestCase()
    {
        // Taken off before this object is destroyed, since the handler would otherwise keep a
        // dangling pointer to it.
        ZmTest::answerQuestions(nullptr);
        shutdownOssSdk();
    }

    void init()
    {
        m_questions.clear();
        m_answer = true;
        // Faults and held requests live in the shared school and would outlast a test that
        // returned early on a failed check. Clearing them here, before the next test, works in
        // that case too.
        m_school.faults().clear();
        storage().releaseHeld();
        storage().holdRequests("put", false);
        storage().holdRequests("uploadPart", false);
        clearRecordings();
    }

    // The row form: courseware rows escape the lesson name and follow the
    // material manager; recording rows show size, state and progress.
    void rowForms()
    {
        QWidget parent;
        // Declared after its parent, so the item is destroyed first and the parent has no child
        // left to delete.
        ZmMaterialItem item(&parent);
        QCOMPARE(item.size(), QSize(600, 50));
        item.setMode(0);
        QCOMPARE(item.form()->stakedWidget->currentWidget(), item.form()->pageCourseware);
        item.setMaterial({QStringLiteral("<img src=x>Unit 1 & <b>2</b>"), 424242, 1});
        // The label shows rich text, as the <u> around the name tells. A lesson name containing
        // markup must come out as its own characters, so <, > and & are escaped before the name is
        // put in.
        QCOMPARE(item.form()->labelCoursewareName->text(),
                 QStringLiteral("<u>&lt;img src=x&gt;Unit 1 &amp; &lt;b&gt;2&lt;/b&gt;</u>"));
        QCOMPARE(item.form()->labelCourseStatus->text(), QStringLiteral("waiting"));

        item.setMode(1);
        QCOMPARE(item.form()->stakedWidget->currentWidget(), item.form()->pageVideo);
        QCOMPARE(ZmMaterialItem::sizeText(300LL * 1048576), QStringLiteral("300M"));
        QCOMPARE(ZmMaterialItem::sizeText(1048576LL * 3 / 2), QStringLiteral("1.5M"));
        // Sizes are cut and not rounded: 1048575 bytes, one short of a megabyte, is 0.99999M and
        // shows as 0.99M, not 1M. Zeros at the end are left out too, as in 300M and 1.5M above.
        QCOMPARE(ZmMaterialItem::sizeText(1048575), QStringLiteral("0.99M"));
        item.setRecordState(ZmVideoRecordInfo::Uploading);
        item.setProgress(0);
        QCOMPARE(item.form()->labelVideoStatus->text(), QStringLiteral("uploading"));
        QCOMPARE(item.form()->labelProgress->text(), QStringLiteral("0.00%"));
        // A progress report after a waiting state must leave the row reading "uploading". The
        // fraction is shown as a percentage with two decimals, so 0.425 becomes 42.50%.
        item.setRecordState(ZmVideoRecordInfo::Waiting);
        item.setProgress(0.425f);
        QCOMPARE(item.form()->labelVideoStatus->text(), QStringLiteral("uploading"));
        QCOMPARE(item.form()->labelProgress->text(), QStringLiteral("42.50%"));
        item.setRecordState(ZmVideoRecordInfo::Complete);
        // Complete fills the strip by itself; the last progress given was 0.425.
        QCOMPARE(item.progressStrip()->value(), 1.0f);
        QCOMPARE(item.form()->labelVideoStatus->text(), QStringLiteral("complete"));
    }

    // The courseware page rebuilds its rows on each lesson list and each row
    // then follows its material through the manager's signals.
    void coursewareRowsFollowManager()
    {
        ZmMaterialWidget window(nullptr, options());
        const WindowParts form(&window);
        ZmMaterialManager *manager = ZmMaterialManager::instance();
        // The manager is one object for the whole program, so states learned by an earlier test
        // are dropped here, and those of this test at its end.
        manager->clear();

        // 71 is ready on disk; 72 is unknown to the school; 73 is the demo package.
        const QString page = getMaterialPath() + "/71/template.html";
        QVERIFY(writeFile(page, "<html></html>"));
        // A material counts as ready with its page and the completion marker beside it, so both
        // are written before the manager first looks up 71.
        QVERIFY(writeFile(QFileInfo(page).path() + QLatin1Char('/') + ZmUnzipThread::completeMarkerName(), "complete\n"));
        const int demo = m_school.school->module<DevSchoolApi>()->data().findLesson(kLessonId)->materialId;
        // Row 0 carries 71, row 1 carries 999999, for which the download must fail, and row 2 the
        // package of the demo lesson. The checks below address the rows by these positions.
        QVector<QVariantMap> lessons;
        lessons << QVariantMap{{"materialId", 71}, {"name", "Ready <i>one</i>"}, {"tchLessonId", 1}}
                << QVariantMap{{"materialId", 999999}, {"name", "Unknown"}, {"tchLessonId", 2}}
                << QVariantMap{{"materialId", demo}, {"name", "Demo"}, {"tchLessonId", kLessonId}};
        // The event is handled before this call returns, so the rows can be counted on the next
        // line. The payload has to be a QVector<QVariantMap>, the same type the empty list at the
        // end uses.
        RmEventDispatcher::instance().dispatchEvent("EVT_CURLESSON_CHANGE", RmAny(lessons));
        QCOMPARE(form.courseListWidget->count(), 3);
        // These pointers belong to the page and hold until the next lesson list replaces the rows.
        // They must not be used after the second event below.
        const QVector<ZmMaterialItem *> items = part<ZmMaterialDelegate>(&window, "coursewareListPage")->items();
        QCOMPARE(items.size(), 3);
        auto status = [](ZmMaterialItem *i) { return i->form()->labelCourseStatus->text(); };
        auto bar = [](ZmMaterialItem *i) { return i->form()->coursewareDownloadProgress->value(); };
        QCOMPARE(status(items[0]), QStringLiteral("complete"));
        QCOMPARE(bar(items[0]), 100);
        QCOMPARE(status(items[1]), QStringLiteral("waiting"));
        QCOMPARE(items[0]->form()->labelCoursewareName->text(), QStringLiteral("<u>Ready &lt;i&gt;one&lt;/i&gt;</u>"));

        // After every change the manager announces, each row shows its state.
        QStringList mismatches;
        // Records the words the rows showed along the way. The final state alone could not show
        // that the demo row passed through "loading".
        QStringList seen;
        // The context object of the connection. It is declared after the lists the lambda captures
        // and so destroyed before them, which ends the connection while they still exist.
        QObject watch;
        // Connected after the window and its rows were made. Qt calls slots in the order of
        // connection, so the rows have already taken in the change when this lambda compares them
        // with the manager.
        connect(manager, &ZmMaterialManager::onMaterialInfoChanged, &watch, [&](int id) {
            for (int i = 0; i < items.size(); ++i) {
                if (part<ZmMaterialDelegate>(&window, "coursewareListPage")->rows().at(i).materialId != id)
                    continue;
                const QString want = statusText(manager->getMaterialInfo(id).status);
                seen << QString::number(id) + ":" + status(items[i]);
                if (status(items[i]) != want)
                    mismatches << QString::number(id) + ": " + status(items[i]) + " != " + want;
            }
        });
        form.btnCourseDownload->click();
        // Both 3 and 6 count as failure, and statusText() gives "failed" for either, so the test
        // doesn't depend on the stage at which the unknown material gave up.
        QTRY_VERIFY(manager->getMaterialInfo(999999).status == 3 || manager->getMaterialInfo(999999).status == 6);
        // Waits for an end of either kind. The row is afterwards compared with the state reached,
        // so this part checks that the row follows the manager, not that the package unpacks.
        QTRY_VERIFY(manager->getMaterialInfo(demo).status == 5 || manager->getMaterialInfo(demo).status == 6);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join("; ")));
        QCOMPARE(status(items[1]), QStringLiteral("failed"));
        QCOMPARE(bar(items[1]), 0);
        QVERIFY2(seen.contains(QString::number(demo) + ":loading"), qPrintable(seen.join(" ")));
        QCOMPARE(status(items[2]), statusText(manager->getMaterialInfo(demo).status));

        // Removing a material: a fresh lookup and an empty bar.
        QFile::remove(page);
        // The page was deleted first, so the lookup that follows the removal can't find 71 ready
        // on the disk. The row falls from complete and 100 back to waiting and 0.
        manager->remove(71);
        QCOMPARE(status(items[0]), QStringLiteral("waiting"));
        QCOMPARE(bar(items[0]), 0);

        // Cancel enables every check box again; a new list replaces the rows.
        items[1]->setCheckEnabled(false);
        // One row's check box was disabled by hand just before, so the check below can't pass
        // merely because the box had been enabled all along.
        form.btnCourseCancel->click();
        QVERIFY(items[1]->form()->checkBox->isEnabled());
        window.show();
        QVERIFY(window.grab().save(artefactDir() + "/materials-courseware.png"));
        window.hide();
        RmEventDispatcher::instance().dispatchEvent("EVT_CURLESSON_CHANGE", RmAny(QVector<QVariantMap>()));
        QCOMPARE(form.courseListWidget->count(), 0);
        manager->clear();
    }

    // The four download nodes and the "acceUrl" setting.
    void downloadNodes_data()
    {
        QTest::addColumn<int>("userType");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("setting");
        // With nothing stored a teacher gets the fourth node, and its address is written to the
        // setting. A student gets the first one, and the setting stays empty.
        QTest::newRow("teacher, none") << 0 << "" << "China-Hokon ( Accelerate )" << "h4.local:4";
        QTest::newRow("student, none") << 1 << "" << "China" << "";
        QTest::newRow("stored second") << 0 << "h2.local:2" << "China ( Accelerate )" << "h2.local:2";
        // A stored address that matches none of the four nodes shows the first one but is itself
        // left as it was. Opening the window must not overwrite it.
        QTest::newRow("stored other") << 0 << "other.local" << "China" << "other.local";
    }
    void downloadNodes()
    {
        QFETCH(int, userType);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, setting);
        // Startup options and user info are shared by the whole program. Copies are taken here and
        // put back at the end, so that later tests see the local services and the teacher again.
        const QJsonObject saved = ZmAppConfig::instance().startupOptions();
        const ZmAppUserInfo savedUser = ZmAppConfig::instance().userInfo();
        QJsonObject options = saved;
        options.insert("materialHost", "h1.local:1");
        options.insert("materialHostAccelerate", "h2.local:2");
        options.insert("materialHost2", "h3.local:3");
        options.insert("materialHost2Accelerate", "h4.local:4");
        ZmAppConfig::instance().setStartupOptions(options);
        // userInfo() is changed in place, so the copy above must be taken before this line.
        ZmAppConfig::instance().userInfo().type = userType;
        // An empty column means that the key is absent, so it is removed and not stored as an
        // empty string.
        if (stored.isEmpty())
            removeConfigValue("acceUrl");
        else
            setConfigValue("acceUrl", stored);
        {
            ZmMaterialWidget window(nullptr, this->options());
            // The WindowParts is a temporary, but the combo box belongs to the window and stays
            // valid until the end of this block.
            QComboBox *combo = WindowParts(&window).downloadNodes;
            QCOMPARE(combo->count(), 4);
            QCOMPARE(combo->currentText(), shown);
            QCOMPARE(getConfigValue("acceUrl").toString(), setting);
            // None of the rows starts at index 2 (they start at 3, 0, 1 and 0), so this is a real
            // change in each of them and must store the third address at once.
            combo->setCurrentIndex(2);
            QCOMPARE(getConfigValue("acceUrl").toString(), QStringLiteral("h3.local:3"));
        }
        // Unset hosts fall back to the default storage host.
        options.remove("materialHost2");
        ZmAppConfig::instance().setStartupOptions(options);
        // The list is made from the current options at each call. With materialHost2 gone, the
        // third entry takes the address of materialHost, h1.local:1.
        QCOMPARE(ZmMaterialDelegate::downloadNodes().at(2).second, QStringLiteral("h1.local:1"));
        ZmAppConfig::instance().setStartupOptions(saved);
        ZmAppConfig::instance().setUserInfo(savedUser);
        removeConfigValue("acceUrl");
    }

    // The window's pages, the recordings folder and a screenshot of each page.
    void windowPages()
    {
        ZmMaterialWidget window(nullptr, options());
        const WindowParts form(&window);
        QCOMPARE(window.size(), QSize(708, 497));
        QCOMPARE(window.page(), 0);
        QCOMPARE(form.labelTitle->text(), QStringLiteral("Material"));
        QVERIFY(form.btnCourseware->isChecked());
        QCOMPARE(form.stakedWidget->currentWidget(), form.coursewarePage);

        // Placed before the window is shown, because the page lists what it finds on the disk at
        // that time.
        const QString placed = placeRecording(m_small, QString::number(kLessonId), "2026-12-01-10-00-00");
        QVERIFY(!placed.isEmpty());
        window.show();
        QVERIFY(!form.btnClearCaches->isHidden());
        form.btnVideo->click();
        QCOMPARE(window.page(), 1);
        QCOMPARE(form.labelTitle->text(), QStringLiteral("Video"));
        QVERIFY(form.btnVideo->isChecked() && !form.btnCourseware->isChecked());
        QVERIFY(form.btnClearCaches->isHidden());
        QCOMPARE(form.listWidget->count(), 1);
        form.btnVideo->click(); // the checked page button keeps its page
        QVERIFY(form.btnVideo->isChecked());
        QVERIFY(window.grab().save(artefactDir() + "/materials-recordings.png"));

        // The view button hands the recording to the video viewer.
        QStringList played;
        // Replaces the viewer by a function that notes what it was given, so no player opens. The
        // recording must arrive as a list of one absolute path.
        window.setVideoPlayer([&](const QStringList &videos) { played = videos; });
        QVERIFY(recordRow(&window, placed));
        recordRow(&window, placed)->form()->btnViewVideo->click();
        QCOMPARE(played, QStringList{QFileInfo(placed).absoluteFilePath()});

        // The recordings folder opens as a file URL.
        UrlCatcher catcher;
        // Qt now passes file URLs to the catcher and not to the desktop, so the click opens no
        // file manager.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        form.btnFile->click();
        // Removed before the checks below. One of them failing would leave the function and
        // destroy the catcher while Qt still pointed to it.
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls.size(), 1);
        QVERIFY(catcher.urls.at(0).isLocalFile());
        QCOMPARE(catcher.urls.at(0).toLocalFile(), getRecordPath());

        // Hidden and shown again: the list is rebuilt from the disk.
        form.btnClose->click();
        QVERIFY(!window.isVisible());
        // Placed while the window is hidden and in another lesson's folder. The count of 2 after
        // the next show() therefore proves a new scan over several folders.
        QVERIFY(!placeRecording(m_small, "5002", "2026-12-02-10-00-00").isEmpty());
        window.show();
        QCOMPARE(form.listWidget->count(), 2);
        form.btnCourseware->click();
        QCOMPARE(form.labelTitle->text(), QStringLiteral("Material"));
        QVERIFY(!form.btnClearCaches->isHidden());
    }

    // The scan: empty files go, trial recordings first, then the oldest.
    // "exp" marks a trial recording anywhere in its path (here a lesson
    // folder), not only in its name.
    void scanAndOrder()
    {
        // A recordings path that itself contained "exp" would make each recording a trial one, and
        // the order checked below would mean nothing.
        QVERIFY2(!getRecordPath().contains("exp"), qPrintable(getRecordPath()));
        const QString folder = lessonFolder("1234");
        QVERIFY(writeFile(folder + "/b.mp4", QByteArray()));
        // The recordings are placed more than a second apart, in the order of the stamps in their
        // names, so that file times and names give the same order.
        const QString older = placeRecording(m_small, "1234", "2026-11-01-10-00-00");
        QTest::qWait(1100); // file times have a resolution of a second on some file systems
        const QString newer = placeRecording(m_small, "1235", "2026-11-02-10-00-00");
        QTest::qWait(1100);
        const QString trial = placeRecording(m_small, "1236", "2026-11-03-10-00-00", true);
        QTest::qWait(1100);
        // "exp" only in its folder's name.
        const QString trialFolder = lessonFolder("exp-1237") + "/2026-11-04-10-00-00-1237.mp4";
        QVERIFY(QDir().mkpath(lessonFolder("exp-1237")) && QFile::copy(m_small, trialFolder));
        // Neither this file nor the empty b.mp4 may be listed, which leaves four of the six files
        // for the count below.
        QVERIFY(writeFile(getRecordPath() + "/tch_999/1/other.mp4", "x")); // another teacher's

        ZmMaterialWidget window(nullptr, options());
        window.show();
        QVERIFY(!QFile::exists(folder + "/b.mp4"));
        const QStringList names = recordNames(&window);
        QCOMPARE(names.size(), 4);
        const auto name = [](const QString &path) { return QFileInfo(path).fileName(); };
        // The two trial recordings in either order, then the others oldest first.
        QCOMPARE((QSet<QString>{names.at(0), names.at(1)}), (QSet<QString>{name(trial), name(trialFolder)}));
        QCOMPARE(names.mid(2), (QStringList{name(older), name(newer)}));
        QCOMPARE(rowStatus(recordRow(&window, older)), QStringLiteral("waiting"));
    }

    // A recording goes to storage, is registered, can be fetched back as the
    // lesson's video, and only then leaves the disk.
    void uploadRegisterAndDelete()
    {
        const QString path = placeRecording(m_large, QString::number(kLessonId), "2026-12-03-09-00-00");
        // Read now because the file is gone by the time the stored object is compared with it.
        const QByteArray bytes = readAll(path);
        QVERIFY(!bytes.isEmpty());
        // For this recording the key is zemiko-record/video/5001/2026-12-03-09-00-00-5001.mp4: the
        // folder gives the lesson id, and the file keeps its name.
        const QString key = QStringLiteral("zemiko-record/video/%1/%2").arg(kLessonId).arg(QFileInfo(path).fileName());

        ZmMaterialWidget window(nullptr, options());
        window.show();
        QCOMPARE(WindowParts(&window).nodeCombox->currentText(), QStringLiteral("China (Shanghai)"));
        // The row is deleted once the upload is registered. A QPointer then turns null, and
        // rowStatus() can still be asked about it.
        const QPointer<ZmMaterialItem> row = recordRow(&window, path);
        QVERIFY(row);

        // The registration reply is held: the object is stored and the school
        // has it, but until the client has the reply the file stays.
        DevSchoolFault stall;
        stall.kind = DevSchoolFault::Stall;
        stall.path = "/api/serve/course/video/upload.json";
        m_school.faults().add(stall);
        // Forgets earlier requests, so that the "initiate" looked for below can come from this
        // upload alone.
        storage().clearRequests();
        WindowParts(&window).btnUpload->click();
        QCOMPARE(rowStatus(row), QStringLiteral("uploading"));
        // A held registration marks the moment between the two steps: the transfer is over, but
        // the client knows nothing of the school's answer. The object and the file must both exist
        // here.
        QTRY_VERIFY(m_school.faults().heldCount() >= 1);
        QVERIFY(storage().hasObject(DevSchoolStorage::demoBucket(), key));
        QVERIFY(QFile::exists(path));
        // Waited for, since the last progress report may reach the row a little later than the
        // registration reaches the school.
        QTRY_COMPARE(row->form()->labelProgress->text(), QStringLiteral("100.00%"));
        QCOMPARE(row->progressStrip()->value(), 1.0f);
        WindowParts(&window).btnVideo->click();
        QVERIFY(window.grab().save(artefactDir() + "/materials-recordings-uploading.png"));
        bool multipart = false; // the large file takes the multipart road
        for (const auto &r : storage().requests())
            multipart = multipart || r.operation == "initiate";
        QVERIFY(multipart);
        m_school.faults().releaseStalls();

        // Registered: the row goes, and the file with it.
        QTRY_COMPARE(WindowParts(&window).listWidget->count(), 0);
        m_school.faults().clear();
        QVERIFY(!QFile::exists(path));
        // The lesson's folder held just this recording and has to go with it, so that no empty
        // folders pile up.
        QVERIFY(!QDir(lessonFolder(QString::number(kLessonId))).exists());
        // The multipart upload must have been put together in the right order and without gaps, so
        // the whole contents are compared and not merely the size.
        QCOMPARE(storage().object(DevSchoolStorage::demoBucket(), key), bytes);

        // The school lists it with the lesson; its address gives the same bytes.
        const QString url = webUrl() + "/" + key;
        const QJsonArray videos = lessonVideos();
        QStringList urls;
        for (const QJsonValue &v : videos)
            urls << v.toObject()["wareUrl"].toString();
        QVERIFY2(urls.contains(url), qPrintable(urls.join(" ")));
        QVERIFY(fetch(url) == bytes);
    }

    // The registration request as sent, and replies that do not accept.
    void registrationRefused()
    {
        // A lesson that is not this teacher's: the school answers status "0".
        const QString path = placeRecording(m_small, "777777", "2026-12-04-09-00-00");
        ZmVideoRecordDelegate::Options o = options();
        // An hour's pause. With a short one the retry could send a second registration and spoil
        // the count of one below.
        o.retryDelayMs = 3600000; // the retry never comes within the test
        ZmMaterialWidget window(nullptr, o);
        window.show();
        const QPointer<ZmMaterialItem> row = recordRow(&window, path);
        QVERIFY(row);
        // The school keeps its requests across tests, so they are cleared before the upload whose
        // single registration is read back.
        m_school.state().clearRequests();
        WindowParts(&window).btnUpload->click();
        // The file that failed is not sent again at once: the retry waits.
        QTRY_COMPARE(rowStatus(row), QStringLiteral("failed"));
        cancelWaitingRetry(&window);
        // The checks within cancelWaitingRetry() return to this point when they fail, so the test
        // has to stop here by itself.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::exists(path));
        // The row must be the same object as before the upload: a failure updates it and does not
        // rebuild the list.
        QCOMPARE(recordRows(&window), QVector<ZmMaterialItem *>{row.data()});
        QCOMPARE(rowStatus(row), QStringLiteral("failed"));
        const QList<DevSchoolRequest> sent = m_school.state().requests("/api/serve/course/video/upload.json");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(sent.at(0).body).object();
        // The url starts with a slash and the object's key does not. Joined to the host below it
        // gives the full address, with one slash between the two.
        QCOMPARE(body["url"].toString(), "/zemiko-record/video/777777/" + QFileInfo(path).fileName());
        QCOMPARE(body["fileName"].toString(), QFileInfo(path).fileName());
        QCOMPARE(body["host"].toString(), webUrl());
        QCOMPARE(body["teacherLessonId"].toString(), QStringLiteral("777777"));
        // JSON numbers are read as doubles, so the size is turned back into a whole number before
        // it is compared.
        QCOMPARE(qint64(body["fileSize"].toDouble()), QFileInfo(path).size());
        // The transfer itself succeeded, and the object stays in storage although the school
        // refused to register it.
        QVERIFY(storage().hasObject(DevSchoolStorage::demoBucket(), "zemiko-record/video/777777/" + QFileInfo(path).fileName()));

        QVERIFY(!ZmVideoRecordUploader::isAccepted(R"({"status":"0","msg":"no"})"));
        QVERIFY(!ZmVideoRecordUploader::isAccepted(R"({"msg":"success"})"));
        // Guards against a match on the first character: "10" begins with 1 but is not an
        // accepting status.
        QVERIFY(!ZmVideoRecordUploader::isAccepted(R"({"status":"10"})"));
        QVERIFY(!ZmVideoRecordUploader::isAccepted("not json"));
        // An array holding the same words is no acceptance; the status has to be a member of an
        // object.
        QVERIFY(!ZmVideoRecordUploader::isAccepted(R"(["status","1"])"));
        QVERIFY(ZmVideoRecordUploader::isAccepted(R"({"status":"1"})"));
        // The status may come as text or as a number, and both forms of 1 are accepted.
        QVERIFY(ZmVideoRecordUploader::isAccepted(R"({"status":1})"));
    }

    // A reply whose body says "status" 0 on an accepted HTTP exchange keeps the file.
    void registrationReplyNotOne()
    {
        const QString path = placeRecording(m_small, QString::number(kLessonId), "2026-12-05-09-00-00");
        DevSchoolFault refuse;
        // This fault replaces the body of the reply. The lesson does belong to the teacher, so the
        // refusal can come from nothing but the body.
        refuse.kind = DevSchoolFault::Body;
        refuse.path = "/api/serve/course/video/upload.json";
        refuse.body = R"({"status":"0","msg":"storage quota exceeded"})";
        m_school.faults().add(refuse);
        ZmVideoRecordDelegate::Options o = options();
        o.retryDelayMs = 3600000; // the retry never comes within the test
        ZmMaterialWidget window(nullptr, o);
        window.show();
        const QPointer<ZmMaterialItem> row = recordRow(&window, path);
        QVERIFY(row);
        m_school.state().clearRequests();
        WindowParts(&window).btnUpload->click();
        // Still uploading in spirit, but waiting out the pause: no second attempt.
        QTRY_COMPARE(rowStatus(row), QStringLiteral("failed"));
        QVERIFY(QFile::exists(path));
        cancelWaitingRetry(&window);
        if (QTest::currentTestFailed())
            return;
        // One request after the failure and the cancel: neither started a second attempt.
        QCOMPARE(m_school.state().requests("/api/serve/course/video/upload.json").size(), 1);
    }

    // Vanished, empty and unplayable recordings are skipped with a log line.
    void skipBadRecordings()
    {
        const QString gone = placeRecording(m_small, "4001", "2026-12-06-09-00-00");
        const QString cut = lessonFolder("4002") + "/2026-12-06-10-00-00-4002.mp4";
        // An ordinary MP4 made this way has its index at the end, so the first half has picture
        // data but nothing that says how to read it.
        QByteArray half = readAll(m_small);
        half.truncate(half.size() / 2);
        QVERIFY(writeFile(cut, half));
        // The check is tried directly on a cut, a whole and a missing file, so that a later
        // failure of the upload can be told from a failure of the check.
        QVERIFY(!libmedia_is_playable_record(cut.toUtf8().constData()));
        QVERIFY(libmedia_is_playable_record(m_small.toUtf8().constData()));
        QVERIFY(!libmedia_is_playable_record(QString(ZmTest::sandboxPath() + "/missing.mp4").toUtf8().constData()));

        // It has to hold data at the time of the scan, which deletes empty files. It is emptied
        // afterwards to reach the check made at upload.
        const QString emptied = placeRecording(m_small, "4003", "2026-12-06-11-00-00");

        ZmMaterialWidget window(nullptr, options());
        window.show();
        QCOMPARE(recordRows(&window).size(), 3);
        QVERIFY(QFile::remove(gone));
        QVERIFY(writeFile(emptied, QByteArray())); // emptied after the scan
        // Capturing starts after the scan and before the click, so the counts below cover the
        // upload's own messages.
        ZmLogCapture log;
        storage().clearRequests();
        WindowParts(&window).btnUpload->click();
        QVERIFY(!recordStatuses(&window).contains(QStringLiteral("uploading")));
        QCOMPARE(log.containing("recording gone, skipped").size(), 1);
        // Two lines, for the cut file and the emptied one. The vanished one is counted by its own
        // message, and with nothing left to send the queue reports itself empty once.
        QCOMPARE(log.containing("not playable, skipped").size(), 2);
        QCOMPARE(log.containing("upload queue is Empty !").size(), 1);
        // The vanished one left the page; the others wait for the next scan.
        QCOMPARE(recordNames(&window), (QStringList{QFileInfo(cut).fileName(), QFileInfo(emptied).fileName()}));
        QCOMPARE(recordStatuses(&window), (QStringList{"waiting", "waiting"}));
        QVERIFY(QFile::exists(cut));
        // The recordings are checked before the storage is contacted, so not even the start of an
        // upload may show up there.
        QVERIFY(storage().requests().isEmpty());
    }

    // A fragmented recording whose recorder was stopped in its third and
    // last fragment: the two whole fragments decode, so it is uploaded as it
    // is, and leaves the disk once registered.
    void tornRecordingUploaded()
    {
        const QString whole = ZmTest::sandboxPath() + "/fragmented.mp4";
        // 90 pictures, a key picture and so a fragment every 30, as the recorder writes them.
        QVERIFY(makeMp4(whole, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-frames:v", "90", "-c:v",
                                "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-movflags",
                                "frag_keyframe+empty_moov+default_base_moof"}));
        const QByteArray bytes = readAll(whole);
        // The top-level boxes, to tear the file inside its third "moof".
        QVector<qint64> moofs;
        // Walks the file box by box. A box starts with four bytes of size, highest byte first, and
        // four bytes of type; the loop needs those eight bytes to be there before it reads them.
        for (qint64 pos = 0; pos + 8 <= bytes.size();) {
            const qint64 boxSize = qFromBigEndian<quint32>(bytes.constData() + pos);
            if (bytes.mid(int(pos) + 4, 4) == "moof")
                moofs << pos;
            // A size below 8 can't cover the box's own header. Going on with a size of 0 would
            // keep the loop at the same place for ever.
            if (boxSize < 8)
                break;
            pos += boxSize;
        }
        QCOMPARE(moofs.size(), 3);
        // Keeps the third moof's eight header bytes and four bytes of its contents. What lies
        // before it is the start of the file and two whole fragments of 30 pictures each.
        const QByteArray torn = bytes.left(int(moofs.at(2) + 12));
        QVERIFY(torn.size() > bytes.size() / 2);

        const QString path = lessonFolder(QString::number(kLessonId)) + "/2026-12-05-10-00-00-5001.mp4";
        QVERIFY(writeFile(path, torn));
        QProcess probe;
        // Has ffprobe decode the video and count its pictures. The 60 expected below are 2 * 30,
        // which proves that the cut fell where it was meant to before the window sees the file.
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", path});
        QVERIFY(probe.waitForFinished(120000));
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("60"));
        QVERIFY(libmedia_is_playable_record(path.toUtf8().constData()));
        QVERIFY(libmedia_is_playable_record(whole.toUtf8().constData()));

        ZmMaterialWidget window(nullptr, options());
        window.show();
        WindowParts(&window).btnUpload->click();
        QTRY_COMPARE(WindowParts(&window).listWidget->count(), 0);
        QVERIFY(!QFile::exists(path));
        const QString key = QStringLiteral("zemiko-record/video/%1/%2").arg(kLessonId).arg(QFileInfo(path).fileName());
        // The object must equal the torn bytes, so the client has neither repaired nor shortened
        // the recording on its way.
        QCOMPARE(storage().object(DevSchoolStorage::demoBucket(), key), torn);
    }

    // Switching the node during an upload asks first; no keeps everything.
    void nodeSwitch()
    {
        const QString path = placeRecording(m_small, QString::number(kLessonId), "2026-12-07-09-00-00");
        // A stored node whose name is not in the node file. Building the window must replace it
        // with the first node, in the setting as well as in the combo box.
        setConfigValue("uploadNode", "upyun");
        ZmMaterialWidget window(nullptr, options());
        QCOMPARE(getConfigValue("uploadNode").toString(), QStringLiteral("China (Shanghai)"));
        window.show();
        const QPointer<ZmMaterialItem> row = recordRow(&window, path);
        QVERIFY(row);
        QComboBox *combo = WindowParts(&window).nodeCombox;
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), QStringLiteral("China (Shanghai)"));

        // Idle: no question.
        combo->setCurrentIndex(1);
        QVERIFY(m_questions.isEmpty());
        QCOMPARE(getConfigValue("uploadNode").toString(), QStringLiteral("Second"));
        combo->setCurrentIndex(0);

        // Holds the put in the storage, which keeps the upload in progress for as long as the
        // questions are tested. The small file is used because it goes out in a single put.
        storage().holdRequests("put", true);
        WindowParts(&window).btnUpload->click();
        QTRY_VERIFY(storage().heldRequests() == 1);
        m_answer = false;
        combo->setCurrentIndex(1);
        QCOMPARE(m_questions, QStringList{"do you want to switch the upload node ? it will cancel the uploading if switched."});
        QCOMPARE(rowStatus(row), QStringLiteral("uploading"));
        // The held request is still there after the no, so the transfer was neither cancelled nor
        // started again.
        QCOMPARE(storage().heldRequests(), 1);
        QCOMPARE(getConfigValue("uploadNode").toString(), QStringLiteral("China (Shanghai)"));

        // Yes: the upload stops, the file stays, and a switch after asks nothing.
        m_answer = true;
        combo->setCurrentIndex(0);
        combo->setCurrentIndex(1);
        // One question after the no and one more over the two changes above: once the yes has
        // stopped the upload, changing the node asks nothing.
        QCOMPARE(m_questions.size(), 2);
        QCOMPARE(getConfigValue("uploadNode").toString(), QStringLiteral("Second"));
        // Lets the held put go, so that the stopped transfer can come to its end and the row can
        // turn to failed.
        storage().releaseHeld();
        QTRY_COMPARE(rowStatus(row), QStringLiteral("failed"));
        QVERIFY(QFile::exists(path));

        // The next upload goes to the node chosen.
        storage().holdRequests("put", false);
        WindowParts(&window).btnUpload->click();
        QTRY_COMPARE(WindowParts(&window).listWidget->count(), 0);
        QCOMPARE(m_questions.size(), 2);
        const QString key = QStringLiteral("zemiko-record/video/%1/%2").arg(kLessonId).arg(QFileInfo(path).fileName());
        // The object lies in the second node's bucket, so the choice made after the stop was used
        // and not the node of the first attempt.
        QVERIFY(storage().hasObject("records2", key));
        removeConfigValue("uploadNode");
    }

    // The window goes away during a transfer and during a registration: the
    // upload is stopped and released, the file stays.
    void destroyedDuringUpload()
    {
        const QString path = placeRecording(m_large, QString::number(kLessonId), "2026-12-08-09-00-00");
        storage().clearRequests();
        // Holds the parts of the large file, so the window is destroyed in the middle of a
        // multipart transfer.
        storage().holdRequests("uploadPart", true);
        {
            // Leaving the block destroys the window while at least one part is held. Its
            // destructor has to stop the upload without waiting for the storage to answer that
            // part.
            auto window = std::make_unique<ZmMaterialWidget>(nullptr, options());
            window->show();
            WindowParts(window.get()).btnUpload->click();
            QTRY_VERIFY(storage().heldRequests() >= 1);
        }
        storage().releaseHeld();
        storage().holdRequests("uploadPart", false);
        QTRY_VERIFY(storage().heldRequests() == 0);
        QTest::qWait(500); // a transfer left running would go on to complete meanwhile
        QVERIFY(QFile::exists(path));
        // A multipart object exists once its "complete" request is handled. None may have been
        // sent, and hasObject() below checks the same from the storage's side.
        for (const auto &r : storage().requests())
            QVERIFY2(r.operation != "complete", qPrintable(r.key));
        QVERIFY(!storage().hasObject(DevSchoolStorage::demoBucket(),
                                     QStringLiteral("zemiko-record/video/%1/%2").arg(kLessonId).arg(QFileInfo(path).fileName())));

        DevSchoolFault stall;
        stall.kind = DevSchoolFault::Stall;
        stall.path = "/api/serve/course/video/upload.json";
        // The second half lets the transfer finish and holds the registration, so this window is
        // destroyed while its HTTP request is still open.
        m_school.faults().add(stall);
        {
            ZmMaterialWidget window(nullptr, options());
            window.show();
            WindowParts(&window).btnUpload->click();
            QTRY_VERIFY(m_school.faults().heldCount() >= 1);
        }
        m_school.faults().clear();
        // The request must be released although its window is gone. The count falls back to 0
        // after a while and not at once, so it is waited for.
        QTRY_VERIFY(ZmHttpRequest::liveCount() == 0);
        QVERIFY(QFile::exists(path));
    }

    // The storage's staged parts are out of every client's reach: a request
    // naming the staging folder as a bucket cannot replace another upload's part.
    void storageStagingIsolated()
    {
        QNetworkAccessManager nam;
        // The query "uploads" starts a multipart upload, whose id comes back in the reply as JSON.
        std::unique_ptr<QNetworkReply> init(ossRequest(nam, "POST", DevSchoolStorage::demoBucket(), "staged.bin", "uploads", {}));
        QVERIFY(finish(init.get()));
        QCOMPARE(init->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QString id = QJsonDocument::fromJson(init->readAll()).object()["uploadId"].toString();
        QVERIFY(!id.isEmpty());
        std::unique_ptr<QNetworkReply> part(ossRequest(nam, "PUT", DevSchoolStorage::demoBucket(), "staged.bin",
                                                       "partNumber=1&uploadId=" + id, "the real part"));
        QVERIFY(finish(part.get()));
        QCOMPARE(part->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The tag of the stored part has to be handed back when the upload is completed, so it is
        // kept from this reply.
        const QByteArray etag = part->rawHeader("ETag");

        // Tries two bucket names that begin with a dot, with a key made of the upload's id and
        // part number. Both must be refused with 400, whether such a folder exists or not.
        for (const QString &bucket : {QStringLiteral(".uploads"), QStringLiteral(".hidden")}) {
            std::unique_ptr<QNetworkReply> evil(ossRequest(nam, "PUT", bucket, id + "/1", {}, "written by another"));
            QVERIFY(finish(evil.get()));
            QCOMPARE(evil->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        }

        const QByteArray parts = QJsonDocument(QJsonObject{{"parts", QJsonArray{QJsonObject{
                                                               {"partNumber", 1}, {"etag", QString::fromLatin1(etag)}}}}})
                                     .toJson(QJsonDocument::Compact);
        std::unique_ptr<QNetworkReply> done(ossRequest(nam, "POST", DevSchoolStorage::demoBucket(), "staged.bin",
                                                       "uploadId=" + id, parts));
        QVERIFY(finish(done.get()));
        QCOMPARE(done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // Completing the upload reads the staged part, so the contents show that the part is still
        // the one sent first.
        QCOMPARE(storage().object(DevSchoolStorage::demoBucket(), "staged.bin"), QByteArray("the real part"));
    }

    // The deletion dialog's percentage.
    void deletePercent_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("none yet") << 0 << 10 << "0 %";
        QTest::newRow("half") << 5 << 10 << "50 %";
        // 1 of 8 is 12.5 percent, and the half goes up to 13.
        QTest::newRow("rounds half up") << 1 << 8 << "13 %";
        QTest::newRow("all") << 3 << 3 << "100 %";
        // The result is not capped: 4 of 3 is 133.3 percent and shows as 133 %.
        QTest::newRow("above the total") << 4 << 3 << "133 %";
        // A total of 0 can't be divided by. It counts as done when something was deleted and as
        // not begun when nothing was.
        QTest::newRow("zero total, deleted") << 2 << 0 << "100 %";
        QTest::newRow("zero total, none") << 0 << 0 << "0 %";
    }
    void deletePercent()
    {
        QFETCH(int, deleted);
        QFETCH(int, total);
        QFETCH(QString, text);
        QCOMPARE(ZmFileDeleteWidget::percentText(deleted, total), text);
    }

    // Clearing the caches: declined changes nothing; accepted deletes both
    // folders through the dialog and makes the manager forget everything.
    void clearCaches()
    {
        const QString ware = getCoursewarePath();
        const QString cache = getRecordCachePath();
        QVERIFY(writeFile(ware + "/material/81/template.html", "x"));
        // The marker makes material 81 ready, so the manager reports 5 below. The change to 0 at
        // the end then shows that it forgot a state it really held.
        QVERIFY(writeFile(ware + "/material/81/" + ZmUnzipThread::completeMarkerName(), "complete\n"));
        QVERIFY(writeFile(ware + "/download/81.zip", "zip"));
        QVERIFY(writeFile(cache + "/a.png", "png"));
        QVERIFY(writeFile(cache + "/noext", "n")); // not counted, deleted all the same
        const QString recording = placeRecording(m_small, "6001", "2026-12-09-09-00-00");
        ZmMaterialManager *manager = ZmMaterialManager::instance();
        QCOMPARE(manager->getMaterialInfo(81).status, 5);

        ZmMaterialWidget window(nullptr, options());
        window.show();
        // The spy starts before the declined attempt, so the same count covers both: 0 after the
        // no and 1 after the yes.
        QSignalSpy cleared(manager, &ZmMaterialManager::onMaterialClear);
        m_answer = false;
        WindowParts(&window).btnClearCaches->click();
        QCOMPARE(m_questions, QStringList{"Do you want to delete all ppt caches ?"});
        QVERIFY(QFile::exists(ware + "/material/81/template.html"));
        QCOMPARE(cleared.count(), 0);

        m_answer = true;
        WindowParts(&window).btnClearCaches->click(); // returns when the dialog closed itself
        QCOMPARE(cleared.count(), 1);
        QVERIFY(!QFile::exists(ware + "/material/81/template.html"));
        QVERIFY(!QFile::exists(ware + "/download/81.zip"));
        QVERIFY(!QFile::exists(cache + "/a.png"));
        QVERIFY(!QFile::exists(cache + "/noext"));
        QVERIFY(QFile::exists(recording)); // recordings are not caches
        // The lookup after the clearing finds neither an old state nor files on the disk and
        // starts again at 0, which is "waiting".
        QCOMPARE(manager->getMaterialInfo(81).status, 0);
    }

    // The dialog itself: counts, the closing and a picture of it.
    void deleteDialog()
    {
        const QString dir = ZmTest::sandboxPath() + "/todelete";
        // Spreads 20 files over three folders by the remainder of their number: 0, 3 and 6 go to
        // sub0, 1 and 4 to sub1. The deletion must therefore go into subfolders.
        for (int i = 0; i < 20; ++i)
            QVERIFY(writeFile(QStringLiteral("%1/sub%2/f%3.txt").arg(dir).arg(i % 3).arg(i), "data"));
        ZmFileDeleteWidget dialog;
        QCOMPARE(dialog.size(), QSize(80, 80));
        QCOMPARE(part<QLabel>(&dialog, "labelProgress")->text(), QStringLiteral("0 %"));
        // Shown for the picture and hidden again, so that exec() below starts from a hidden
        // dialog.
        dialog.show();
        QVERIFY(dialog.grab().save(artefactDir() + "/delete-dialog.png"));
        dialog.hide();
        // The deletion is requested first, and exec() then runs the event loop until the dialog
        // closes itself. A dialog that failed to close would hold the test here.
        dialog.deleteDirs({dir});
        dialog.exec();
        QVERIFY(dialog.isHidden()); // it closed itself
        QCOMPARE(part<QLabel>(&dialog, "labelProgress")->text(), QStringLiteral("100 %"));
        QVERIFY(!QDir(dir).exists());

        // Nothing to delete: the total is 0 and the dialog still closes.
        ZmFileDeleteWidget empty;
        // The folder does not exist, so nothing is counted or deleted. The text stays at 0 %, the
        // same as percentText(0, 0) gives.
        empty.deleteDirs({ZmTest::sandboxPath() + "/nothing-here"});
        empty.exec();
        QVERIFY(empty.isHidden()); // it closed itself
        QCOMPARE(part<QLabel>(&empty, "labelProgress")->text(), QStringLiteral("0 %"));
    }
};

// The include below brings in the meta-object code. It is needed here because UrlCatcher and the
// test class declare Q_OBJECT in a source file and not in a header.
ZM_TEST_MAIN(TestMaterialWindow)
#include "tst_zmmaterialwindow.moc"
