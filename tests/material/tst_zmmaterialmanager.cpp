// The material manager against the local school services: from a material id
// to a ready courseware folder, its failures, its queue and its cancelling.
#include "zmfaketool.h"
#include "zmtestmain.h"
#include "zmtestschool.h"
#include "zmtestzip.h"

#include "devschoolapi.h"
#include "utils/zmcommon.h"
#include "utils/zmunzipthread.h"
#include "view/main/material/zmmaterialmanager.h"

#include <quazip/quazip.h>

#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <memory>
#include <signal.h>

namespace {

// One announced state of a material, copied by value so that later changes of the same record
// cannot alter it. Its place in Changes::list gives the order across all materials, not just
// within one id.
struct Change
{
    int id;
    int status;
    float progress;
};

// Every onMaterialInfoChanged with the record as it was then.
struct Changes
{
    // In the order of announcement, with the materials mixed. Nothing is merged, so a status
    // announced twice stands here twice.
    QVector<Change> list;
    // The lambda keeps this object's address, but the connection lives as long as the manager. The
    // object must therefore not be copied or moved, and it must still exist whenever the manager
    // announces a change. The record is read inside the signal because the signal carries the id
    // alone; read later, it would show only the newest status.
    explicit Changes(ZmMaterialManager *m)
    {
        QObject::connect(m, &ZmMaterialManager::onMaterialInfoChanged, m, [this, m](int id) {
            const ZmMaterialInfo info = m->getMaterialInfo(id);
            list.append({id, info.status, info.progress});
        });
    }
    // The statuses announced for one material, oldest first and with repeats kept, such as 2, 2,
    // 4, 5. Without an announcement the result is empty, so a caller that takes last() needs at
    // least one change.
    QVector<int> statuses(int id) const
    {
        QVector<int> out;
        for (const Change &c : list)
            if (c.id == id)
                out.append(c.status);
        return out;
    }
    // The index is a place in the common list, so it can be compared with last() of another
    // material to see which came first. A material that was never announced gives -1.
    int first(int id) const
    {
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i).id == id)
                return i;
        return -1;
    }
    // Searches from the end, so the first hit is the latest change. Like first(), it gives a place
    // in the common list, or -1.
    int last(int id) const
    {
        for (int i = list.size() - 1; i >= 0; --i)
            if (list.at(i).id == id)
                return i;
        return -1;
    }
};

// The three states in which a material no longer moves by itself. New is not among them: a
// material that is only queued, or whose record was removed, counts as still running.
bool isEnded(int status)
{
    return status == ZmMaterialInfo::Ready || status == ZmMaterialInfo::Failed
           || status == ZmMaterialInfo::InfoFailed;
}

// The folder of support files beside the test program, which the manager lays over an unpacked
// package. It is removed before each test, so a test that needs support files writes them itself.
QString htmlDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/html");
}

// A file that cannot be opened gives "<missing>" rather than an empty array. A failed comparison
// then tells a missing file from an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The final place of an unpacked package: material 77 lies in the folder "77" below the material
// path. While it is being unpacked, the files are in a hidden folder beside this one.
QString materialFolder(int id)
{
    return getMaterialPath() + QLatin1Char('/') + QString::number(id);
}

// The smallest package that passes through every step: a page, a plugin index, a folder entry and
// one video. The single video is why soundOfThePackageVideosIsExtracted expects exactly one run of
// the tool.
const ZmTestZipEntries kGoodPackage{
    {QStringLiteral("template.html"), "<html>lesson</html>"},
    {QStringLiteral("plugins/index.json"), "{\"data\":[]}"},
    {QStringLiteral("data/pres/"), QByteArray(), ZmTestZipEntry::Folder},
    {QStringLiteral("data/pres/intro.mp4"), "video"},
};

} // namespace

// The school and the fake tool serve all tests, while each test gets a new manager and an empty
// courseware folder. Materials described to the school stay there from test to test, so a test
// that reuses an id must write its package anew, as servePackage and serveBytes do.
class TestZmMaterialManager : public QObject
{
    Q_OBJECT

    ZmTestSchool m_school;
    // Replaced before every test. A test that needs its own options replaces it once more, and has
    // to do so before it connects to signals or starts a download, because connections to the old
    // manager go with it.
    std::unique_ptr<ZmMaterialManager> m_manager;

    DevSchoolApi *api() { return m_school.school->module<DevSchoolApi>(); }
    QString filesDir() { return m_school.school->dataDir() + QStringLiteral("/files"); }
    // Used both as the request path, for faults and counts, and below the school's data folder as
    // the place of the file. It has to match the folder that addMaterial describes: "pkg/301"
    // there, "/files/pkg/301.zip" here.
    static QString packagePath(int id) { return QStringLiteral("/files/pkg/%1.zip").arg(id); }

    // A package that the services describe and serve as material `id`.
    void addMaterial(int id)
    {
        // Held over the search and the append, so that no other thread sees the list between them.
        // A std::mutex cannot be locked twice by one thread, so callers must not hold it already.
        std::lock_guard<std::mutex> lock(api()->data().mutex());
        // Data rows call this again with the same id; a second entry for the same material would
        // be added without this check.
        if (api()->data().findMaterial(id))
            return;
        DevSchoolMaterial m;
        m.id = id;
        m.fileName = QStringLiteral("pkg-%1.zip").arg(id);
        m.folder = QStringLiteral("pkg/%1").arg(id);
        api()->data().materials().append(m);
    }
    void servePackage(int id, const ZmTestZipEntries &entries)
    {
        addMaterial(id);
        const QString path = m_school.school->dataDir() + packagePath(id);
        // The rows of a data-driven test share one id. The archive of the previous row goes first,
        // so that it cannot be served if writing the new one fails.
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).path());
        // A failure here ends only this helper, not the test that called it. The test is still
        // reported as failed, but its next lines run.
        QVERIFY(zmWriteTestZip(path, entries));
    }
    // Serves the bytes just as given, for archives that the entry list of servePackage does not
    // describe: plain damage, or an archive built by hand.
    void serveBytes(int id, const QByteArray &bytes)
    {
        addMaterial(id);
        QVERIFY(zmWriteFile(m_school.school->dataDir() + packagePath(id), bytes));
    }
    // The fault stays in force until it is cleared, at the latest before the next test. A Body
    // fault passes 0, 0 for the two numbers in order to reach its last argument.
    void addFault(DevSchoolFault::Kind kind, const QString &path, int status = 0, qint64 afterBytes = 0,
                  const QByteArray &body = QByteArray())
    {
        DevSchoolFault f = zmFault(kind, path);
        f.status = status;
        f.afterBytes = afterBytes;
        f.body = body;
        m_school.faults().add(f);
    }
    // Counts since the last clearRequests(), which runs before every test, so a test sees its own
    // requests only.
    int requestCount(const QString &path) { return m_school.state().requests(path).size(); }

    ZmMaterialManager &manager() { return *m_manager; }
    // Runs the event loop while it polls, which the manager needs to receive its replies. It
    // returns at once for a material that has already ended, and false on time-out. Polling a
    // removed material cannot succeed: asking for it only makes a New record again.
    bool waitEnded(int id, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return isEnded(manager().getMaterialInfo(id).status); }, timeoutMs);
    }

    // The video of material `id` whose held run of the tool has started, or
    // an empty text. The sound is extracted while the package is unpacked,
    // so the video lies in the staging folder beside the material folder.
    static QString heldVideo(int id, const QString &name)
    {
        const QDir materials(getMaterialPath());
        // The names start with a dot, so QDir lists them only with the Hidden filter. The part
        // after "unpack-" differs from run to run and is matched by the wildcard: for material 801
        // the pattern is ".801.unpack-*".
        const QStringList staging =
            materials.entryList({QStringLiteral(".%1.unpack-*").arg(id)}, QDir::Dirs | QDir::Hidden);
        for (const QString &folder : staging) {
            const QString video = materials.filePath(folder) + QStringLiteral("/data/pres/") + name;
            // The held tool leaves its process number in a ".pid" file beside its input, so this
            // file, and not the video alone, shows that the run has started. A ".release" file in
            // the same place lets the tool go on.
            if (QFile::exists(video + QStringLiteral(".pid")))
                return video;
        }
        return QString();
    }

    // Everything below the test's home that is named `name`.
    static QStringList findInSandbox(const QString &name)
    {
        // Hidden entries are needed to look into the staging folders, and System entries to list
        // broken links. The iterator does not walk through linked folders, but a file written
        // through a link is found at its real place if that is below the sandbox.
        QStringList found;
        QDirIterator it(ZmTest::sandboxPath(), {name}, QDir::AllEntries | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

private slots:
    void initTestCase()
    {
        // The fake tool has to be in place before the first material is unpacked, because every
        // package with a video starts it.
        QVERIFY(ZmFakeTool::install());
        QVERIFY(m_school.start());
        DevSchoolSession teacher;
        teacher.userType = QStringLiteral("teacher");
        teacher.id = 25;
        teacher.uid = 200;
        // The session is opened directly in the school's state, without a login request. The token
        // has to be set before the first download, as the material's information is asked for with
        // it.
        setApiToken(m_school.state().openSession(teacher));
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        options.insert(QStringLiteral("materialHost"), QUrl(m_school.school->httpsBaseUrl()).authority());
        ZmAppConfig::instance().setStartupOptions(options);
        // A held download is not ended by the stall check while a test looks.
        ZmHttpManager::Options http = ZmHttpManager::instance()->options();
        // Ten minutes, well beyond the 60 seconds that these tests wait for a held request.
        http.downloads.stallWindowMs = 600000;
        ZmHttpManager::instance()->setOptions(http);
    }
    void cleanupTestCase()
    {
        ZmFakeTool::uninstall();
        removeDir(htmlDir());
    }

    void init()
    {
        m_school.faults().clear();
        m_school.state().clearRequests();
        ZmFakeTool::clearLog();
        removeDir(htmlDir());
        removeDir(getCoursewarePath());
        // archiveAddress stores this value in the configuration, where it outlives the test. Its
        // rows without an acceUrl, and all later tests, rely on its absence.
        removeConfigValue(QStringLiteral("acceUrl"));
        // Made last, once disk and configuration are empty: the manager keeps what it first finds
        // for a material, so a folder left by an earlier test could count as ready.
        m_manager.reset(new ZmMaterialManager);
    }
    void cleanup()
    {
        // The manager goes before the faults do. Clearing the faults lets held requests go on, and
        // their answers must not start further steps for a test that is over.
        m_manager.reset();
        m_school.faults().clear();
    }

    void readyFromDiskWithoutAnyRequest()
    {
        QVERIFY(zmWriteFile(materialFolder(77) + QStringLiteral("/template.html"), "<html/>"));
        QVERIFY(zmWriteFile(materialFolder(77) + QLatin1Char('/') + ZmUnzipThread::completeMarkerName(), "complete\n"));
        // Set up before the first question about the material, to show that a record read from
        // disk is not announced as a change.
        QSignalSpy changed(&manager(), &ZmMaterialManager::onMaterialInfoChanged);
        const ZmMaterialInfo info = manager().getMaterialInfo(77);
        QCOMPARE(info.status, int(ZmMaterialInfo::Ready));
        QCOMPARE(info.materialId, 77);
        QCOMPARE(info.templatePath, materialFolder(77) + QStringLiteral("/template.html"));
        QCOMPARE(info.zipPath, getCoursewareDownloadPath() + QStringLiteral("/77.zip"));
        QVERIFY(info.url.isEmpty() && info.zipUrl.isEmpty() && info.fileName.isEmpty());
        manager().download(77); // ready: nothing to do
        QVERIFY(manager().queue().isEmpty());
        QCOMPARE(changed.count(), 0);

        // Nothing on disk: a default record, kept, and queued by a download.
        const ZmMaterialInfo unknown = manager().getMaterialInfo(78);
        QCOMPARE(unknown.status, int(ZmMaterialInfo::New));
        // A default record does not even carry the id it was asked for. A caller has to keep the
        // id itself and cannot take it from a record that is still New.
        QCOMPARE(unknown.materialId, 0);
        QVERIFY(manager().hasRecord(78));
        QCOMPARE(requestCount(QStringLiteral("/api/serve/course/file/getmaterial.json")), 0);

        // A page without the completion marker (a folder cut short, or one
        // an earlier version wrote), or a marker that is not a file: not ready.
        QVERIFY(zmWriteFile(materialFolder(79) + QStringLiteral("/template.html"), "<html/>"));
        QVERIFY(zmWriteFile(materialFolder(80) + QStringLiteral("/template.html"), "<html/>"));
        QVERIFY(QDir().mkpath(materialFolder(80) + QLatin1Char('/') + ZmUnzipThread::completeMarkerName()));
        // The opposite case, a marker without a page. Both files are required, so this material is
        // not ready either.
        QVERIFY(zmWriteFile(materialFolder(81) + QLatin1Char('/') + ZmUnzipThread::completeMarkerName(), "complete\n"));
        for (int id : {79, 80, 81})
            QCOMPARE(manager().getMaterialInfo(id).status, int(ZmMaterialInfo::New));
    }

    // A material folder from an earlier version (no completion marker) is
    // fetched and unpacked again once, replacing the old folder; then it is
    // ready with the marker, and ready from disk from then on.
    void olderFolderUnpackedAgain()
    {
        const int id = 411;
        servePackage(id, kGoodPackage);
        QVERIFY(zmWriteFile(materialFolder(id) + QStringLiteral("/template.html"), "<html>old</html>"));
        QVERIFY(zmWriteFile(materialFolder(id) + QStringLiteral("/stale.txt"), "old"));
        // Asking first makes the manager keep a New record for the old folder. The download below
        // starts from that record.
        QCOMPARE(manager().getMaterialInfo(id).status, int(ZmMaterialInfo::New));
        manager().download(id);
        QVERIFY(waitEnded(id));
        QCOMPARE(manager().getMaterialInfo(id).status, int(ZmMaterialInfo::Ready));
        QCOMPARE(requestCount(packagePath(id)), 1);
        QFile page(materialFolder(id) + QStringLiteral("/template.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QCOMPARE(page.readAll(), QByteArray("<html>lesson</html>"));
        // The new package has no such file, so its absence shows that the whole folder was
        // replaced and not merely written over.
        QVERIFY(!QFile::exists(materialFolder(id) + QStringLiteral("/stale.txt")));
        QVERIFY(ZmUnzipThread::isComplete(materialFolder(id)));

        // A second manager has no records yet, so its answer can come from the disk only.
        ZmMaterialManager later;
        QCOMPARE(later.getMaterialInfo(id).status, int(ZmMaterialInfo::Ready));
    }

    void demoLessonMaterialBecomesReady()
    {
        int materialId = 0;
        {
            // The block ends the lock before the download starts. The services use the same data,
            // and a lock still held here could keep them from answering while this thread waits
            // for them.
            std::lock_guard<std::mutex> lock(api()->data().mutex());
            QVERIFY(!api()->data().lessons().isEmpty());
            materialId = api()->data().lessons().first().materialId;
        }
        // The program's support files, laid over the unpacked package.
        QVERIFY(zmWriteFile(htmlDir() + QStringLiteral("/bridge.js"), "bridge"));
        QVERIFY(zmWriteFile(htmlDir() + QStringLiteral("/lib/channel.js"), "channel"));
        // The package brings a page of this name too. Different content shows below which of the
        // two copies won.
        QVERIFY(zmWriteFile(htmlDir() + QStringLiteral("/template.html"), "ours"));

        Changes changes(&manager());
        QSignalSpy unzip(&manager(), &ZmMaterialManager::onMaterialUnzip);
        manager().download(materialId);
        // Checked before any event is handled: download() changes the status within the call when
        // nothing else is running.
        QCOMPARE(manager().getMaterialInfo(materialId).status, int(ZmMaterialInfo::InfoRequested));
        QVERIFY(changes.list.isEmpty()); // the request itself is not announced
        QVERIFY(waitEnded(materialId));

        const ZmMaterialInfo info = manager().getMaterialInfo(materialId);
        QCOMPARE(info.status, int(ZmMaterialInfo::Ready));
        QVERIFY(info.zipUrl.startsWith(QStringLiteral("https://127.0.0.1:")));
        QVERIFY(info.zipUrl.endsWith(QStringLiteral("/files/courseware/demo.zip")));
        QVERIFY(info.url.startsWith(QStringLiteral("https://127.0.0.1:")));
        QVERIFY(!info.fileName.isEmpty() && !info.fileName.contains(QLatin1Char('.')));
        QCOMPARE(info.templatePath, materialFolder(materialId) + QStringLiteral("/template.html"));
        QVERIFY(QFile::exists(info.zipPath));
        QCOMPARE(info.progress, 1.0f);

        // 2 twice (reply, continue), then download progress as 4, then 5.
        const QVector<int> statuses = changes.statuses(materialId);
        // The shortest possible course is 2, 2, 4, 5: two announcements about the information, at
        // least one about the progress, and the end.
        QVERIFY(statuses.size() >= 4);
        QCOMPARE(statuses.mid(0, 2), (QVector<int>{2, 2}));
        QCOMPARE(statuses.last(), 5);
        // Covers the places between the first two and the last. With 2, 2, 4, 4, 5 it checks
        // indexes 2 and 3.
        for (int i = 2; i < statuses.size() - 1; ++i)
            QCOMPARE(statuses.at(i), 4);

        // Unpacking counted each file written, in order; folder entries do not count.
        QuaZip zip(info.zipPath);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        int files = 0;
        // The expected number comes from the downloaded archive itself, so the demo package can
        // change without this test. A name that ends in a slash is a folder entry.
        for (const QString &name : zip.getFileNameList())
            files += name.endsWith(QLatin1Char('/')) ? 0 : 1;
        QCOMPARE(unzip.size(), files);
        for (int i = 0; i < unzip.size(); ++i) {
            QCOMPARE(unzip.at(i).at(0).toInt(), materialId);
            // The second argument is a running count, not a total: three files give 1, 2, 3. The
            // support files copied in afterwards add nothing to it, or the sizes compared above
            // would differ.
            QCOMPARE(unzip.at(i).at(1).toInt(), i + 1);
        }
        // The support files lie over the package, replacing its files.
        QCOMPARE(readAll(materialFolder(materialId) + QStringLiteral("/bridge.js")), QByteArray("bridge"));
        QCOMPARE(readAll(materialFolder(materialId) + QStringLiteral("/lib/channel.js")), QByteArray("channel"));
        QCOMPARE(readAll(info.templatePath), QByteArray("ours"));

        // Fetched over HTTPS with a Range request.
        const QList<DevSchoolRequest> gets = m_school.state().requests(QStringLiteral("/files/courseware/demo.zip"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().headers.value(QStringLiteral("range")), QStringLiteral("bytes=0-"));

        // A later run knows it from disk alone.
        m_school.state().clearRequests();
        ZmMaterialManager later;
        QCOMPARE(later.getMaterialInfo(materialId).status, int(ZmMaterialInfo::Ready));
        later.download(materialId);
        QCOMPARE(requestCount(QStringLiteral("/api/serve/course/file/getmaterial.json")), 0);
    }

    // The demo package's videos through the system's ffmpeg tool under the
    // name the program starts.
    void demoLessonSoundWithTheRealTool()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY2(!ffmpeg.isEmpty(), "scripts/install-deps.sh installs the ffmpeg tool");
        // The fake tool has to make way first, because the link to the real one takes the very
        // path that the program starts.
        ZmFakeTool::uninstall();
        QVERIFY(QFile::link(ffmpeg, ZmFakeTool::path()));
        manager().download(1);
        // The result is kept instead of being checked here. A failed check would leave the test at
        // once, with the real tool still in place for the tests that follow; the fake one is put
        // back first.
        const bool ended = waitEnded(1, 240000);
        QVERIFY(ZmFakeTool::install());
        QVERIFY(ended);
        QCOMPARE(manager().getMaterialInfo(1).status, int(ZmMaterialInfo::Ready));
        const QString pres = materialFolder(1) + QStringLiteral("/data/pres/");
        const QStringList videos = QDir(pres, QStringLiteral("*.mp4")).entryList();
        QVERIFY(!videos.isEmpty());
        for (const QString &video : videos) {
            // baseName() ends at the first dot, so "intro.mp4" becomes "intro.mp3".
            const QString mp3 = pres + QFileInfo(video).baseName() + QStringLiteral(".mp3");
            const QByteArray sound = readAll(mp3);
            // This also covers a missing file, since readAll then gives "<missing>", which does
            // not start with "ID3".
            QVERIFY2(sound.startsWith("ID3"), qPrintable(mp3)); // written by the tool
            // Not the package's own copy of that file, if it has one.
            const QString packaged = filesDir() + QStringLiteral("/courseware/demo/data/pres/") + QFileInfo(mp3).fileName();
            if (QFile::exists(packaged))
                QVERIFY(sound != readAll(packaged));
        }
    }

    // Videos of a hostile package through the real tool: a playlist under a
    // video's name names a file outside the material, or a playlist or a
    // concat script repeats one video for days. The tool reads the
    // material's own files only, as media containers: such a "video" gets no
    // sound (and the outside file's sound lands nowhere), while a real video
    // of the same package does. A playlist is refused outright, so the run
    // ends soon by construction.
    void hostileVideosThroughTheRealTool_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("playlist naming a file outside") << "hls outside";
        QTest::newRow("playlist repeating one segment") << "hls repeat";
        QTest::newRow("concat script repeating the package's own video") << "concat repeat";
    }
    void hostileVideosThroughTheRealTool()
    {
        QFETCH(QString, kind);
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY2(!ffmpeg.isEmpty(), "scripts/install-deps.sh installs the ffmpeg tool");
        // Somebody else's video with sound, outside every material.
        const QString secret = ZmTest::sandboxPath() + QStringLiteral("/elsewhere/somebody-else.mp4");
        QVERIFY(QDir().mkpath(QFileInfo(secret).path()));
        // The file is made once and stays in the sandbox for the other rows.
        if (!QFileInfo::exists(secret)) {
            QProcess make;
            make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Two seconds of a tone with a plain red picture. The sound matters: without it, a
            // missing mp3 at the end would prove nothing.
            make.start(ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                "-f", "lavfi", "-i", "color=c=red:s=64x64:d=2", "-shortest", "-c:a", "aac",
                                "-c:v", "mpeg4", "-y", secret});
            QVERIFY(make.waitForFinished(120000));
            QCOMPARE(make.exitCode(), 0);
        }
        QFile secretFile(secret);
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        const QByteArray realVideo = secretFile.readAll();

        QByteArray intro;
        if (kind == QLatin1String("hls outside")) {
            // The playlist lies in the package under a video's name, but its only segment is the
            // file outside.
            intro = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nfile://" + secret.toUtf8() + "\n#EXT-X-ENDLIST\n";
        } else if (kind == QLatin1String("hls repeat")) {
            intro = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
            // 300000 segments of 10 seconds add up to 3,000,000 seconds, about 34 days of sound
            // from a small package. The concat script below repeats the two-second video as often,
            // which makes 600,000 seconds, almost 7 days.
            for (int i = 0; i < 300000; ++i)
                intro += "#EXTINF:10,\nown.mp4\n";
            intro += "#EXT-X-ENDLIST\n";
        } else {
            intro = "ffconcat version 1.0\n";
            for (int i = 0; i < 300000; ++i)
                intro += "file own.mp4\n";
        }
        const int id = 311;
        servePackage(id, {{QStringLiteral("template.html"), "<html/>"},
                          {QStringLiteral("data/pres/intro.mp4"), intro},
                          {QStringLiteral("data/pres/own.mp4"), realVideo}});

        ZmFakeTool::uninstall();
        QVERIFY(QFile::link(ffmpeg, ZmFakeTool::path()));
        manager().download(id);
        const bool ended = waitEnded(id, 240000);
        QVERIFY(ZmFakeTool::install());
        QVERIFY(ended);
        // A video that yields no sound does not make the material fail; the rest of the package is
        // still usable.
        QCOMPARE(manager().getMaterialInfo(id).status, int(ZmMaterialInfo::Ready));
        const QString pres = materialFolder(id) + QStringLiteral("/data/pres/");
        QVERIFY(!QFileInfo::exists(pres + QStringLiteral("intro.mp3")));
        QVERIFY(readAll(pres + QStringLiteral("own.mp3")).startsWith("ID3")); // the tool did run
        // The tool's output is named after its input, so sound taken from the outside file would
        // carry this name wherever in the sandbox it landed.
        QCOMPARE(findInSandbox(QStringLiteral("somebody-else.mp3")), QStringList());
    }

    void soundOfThePackageVideosIsExtracted()
    {
        servePackage(301, kGoodPackage);
        manager().download(301);
        QVERIFY(waitEnded(301));
        QCOMPARE(manager().getMaterialInfo(301).status, int(ZmMaterialInfo::Ready));
        const QString pres = materialFolder(301) + QStringLiteral("/data/pres/");
        // The log was emptied before the test, so the one run belongs to the package's only video.
        QCOMPARE(ZmFakeTool::runs().size(), 1);
        // Run on the video in the staging folder, before it moved into place.
        const QString input = ZmFakeTool::inputOf(ZmFakeTool::runs().first());
        // The path is escaped because it may contain characters with a meaning in a pattern. The
        // folder name is matched loosely, as its last part changes with every run.
        QVERIFY2(QRegularExpression(QRegularExpression::escape(getMaterialPath())
                                    + QStringLiteral("/\\.301\\.unpack-[0-9a-z]+/data/pres/intro\\.mp4"))
                     .match(input)
                     .hasMatch(),
                 qPrintable(input));
        QCOMPARE(ZmFakeTool::outputOf(ZmFakeTool::runs().first()),
                 QFileInfo(input).path() + QStringLiteral("/intro.mp3"));
        // The tool wrote into the staging folder, so finding the sound here shows that it moved
        // into place together with the package.
        QVERIFY(QFile::exists(pres + QStringLiteral("intro.mp3")));
    }

    void archiveAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("zipUrl");
        QTest::addColumn<QString>("acceUrl");
        QTest::addColumn<QString>("expected");
        const QString host = QStringLiteral("127.0.0.1:4001");
        // The last part of the page's address is cut off and ".zip" put in its place:
        // /c/abc/index.html gives /c/abc.zip. The acceUrl is set here but has no effect on a
        // derived address.
        QTest::newRow("derived from url") << "https://" + host + "/c/abc/index.html" << "" << "127.0.0.1:4002"
                                          << "https://" + host + "/c/abc.zip";
        QTest::newRow("url without slash") << "abc" << "" << "" << "abc.zip";
        // Each occurrence of the default host is replaced, the one in the query included, so both
        // turn from port 4001 into 4002.
        QTest::newRow("given, default host, acceUrl set")
            << "https://x/a/t.html" << "https://" + host + "/a.zip?h=" + host << "127.0.0.1:4002"
            << "https://127.0.0.1:4002/a.zip?h=127.0.0.1:4002";
        QTest::newRow("given, default host, no acceUrl")
            << "https://x/a/t.html" << "https://" + host + "/a.zip" << "" << "https://" + host + "/a.zip";
        // Port 4003 is not the configured material host, so the address stays as given although an
        // acceUrl is set.
        QTest::newRow("given, other host, acceUrl set")
            << "https://x/a/t.html" << "https://127.0.0.1:4003/a.zip" << "127.0.0.1:4002"
            << "https://127.0.0.1:4003/a.zip";
    }
    void archiveAddress()
    {
        QFETCH(QString, url);
        QFETCH(QString, zipUrl);
        QFETCH(QString, acceUrl);
        QFETCH(QString, expected);
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        // Put back right after the wait and before the first check on the result, so that a
        // failing row does not leave its host to later tests.
        const QJsonObject saved = options;
        options.insert(QStringLiteral("materialHost"), QStringLiteral("127.0.0.1:4001"));
        ZmAppConfig::instance().setStartupOptions(options);
        if (!acceUrl.isEmpty())
            setConfigValue(QStringLiteral("acceUrl"), acceUrl);
        QJsonObject data{{"url", url}, {"fileName", "dir/Unit 1.v2.zip"}};
        if (!zipUrl.isEmpty())
            data.insert(QStringLiteral("zipUrl"), zipUrl);
        addFault(DevSchoolFault::Body, QStringLiteral("/api/serve/course/file/getmaterial.json"), 0, 0,
                 QJsonDocument(QJsonObject{{"status", "1"}, {"data", data}}).toJson(QJsonDocument::Compact));
        // The page is on disk, so only the sound extraction follows.
        QVERIFY(zmWriteFile(materialFolder(401) + QStringLiteral("/template.html"), "<html/>"));
        QVERIFY(zmWriteFile(materialFolder(401) + QLatin1Char('/') + ZmUnzipThread::completeMarkerName(), "complete\n"));
        // The record is deliberately not read before this call. Reading it would make the material
        // Ready from disk, and download() would then do nothing, as readyFromDiskWithoutAnyRequest
        // shows, leaving the addresses empty.
        manager().download(401);
        const bool ended = waitEnded(401);
        ZmAppConfig::instance().setStartupOptions(saved);
        QVERIFY(ended);
        const ZmMaterialInfo info = manager().getMaterialInfo(401);
        QCOMPARE(info.status, int(ZmMaterialInfo::Ready));
        QCOMPARE(info.zipUrl, expected);
        QCOMPARE(info.url, url);
        // The folder part is dropped and the name ends at its first dot: "dir/Unit 1.v2.zip"
        // becomes "Unit 1".
        QCOMPARE(info.fileName, QStringLiteral("Unit 1"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        // The status in which the material ends: 5 is ready, 3 and 6 are failures. Two rows end in
        // 5, because a bad archive on disk can be replaced from the server and a missing html
        // folder is no error.
        QTest::addColumn<int>("status");
        QTest::newRow("information request fails") << "info" << 3;
        QTest::newRow("download fails") << "download" << 6;
        QTest::newRow("not a web address") << "scheme" << 6;
        QTest::newRow("corrupt archive on disk, fetched again") << "corrupt on disk" << 5;
        QTest::newRow("corrupt archive on disk and on the server") << "corrupt everywhere" << 6;
        QTest::newRow("entry leaving the folder") << "zip slip" << 6;
        QTest::newRow("absolute entry") << "absolute" << 6;
        QTest::newRow("symbolic link entry") << "symlink" << 6;
        QTest::newRow("damaged entry") << "damaged" << 6;
        QTest::newRow("more entries than a package holds") << "many entries" << 6;
        QTest::newRow("html folder cannot be copied") << "html copy" << 3;
        QTest::newRow("no html folder") << "no html" << 5;
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        // The material with the trouble. The sound one, b, waits behind it in every row and shows
        // that the queue goes on.
        const int a = 501;
        const int b = 502;
        servePackage(b, kGoodPackage);
        const QString zipPath = getCoursewareDownloadPath() + QStringLiteral("/501.zip");
        // Built from the row's name, with hyphens for spaces, such as zm-evil-absolute-entry.txt.
        // A file left by one row can therefore not be taken for another row's.
        const QString evil = QStringLiteral("zm-evil-%1.txt").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(zmWriteFile(htmlDir() + QStringLiteral("/bridge.js"), "bridge"));

        if (kind == QLatin1String("info")) {
            servePackage(a, kGoodPackage);
            addFault(DevSchoolFault::Status, QStringLiteral("/api/serve/course/file/getmaterial.json"), 500);
        } else if (kind == QLatin1String("download")) {
            servePackage(a, kGoodPackage);
            addFault(DevSchoolFault::Status, packagePath(a), 404);
        } else if (kind == QLatin1String("scheme")) {
            addFault(DevSchoolFault::Body, QStringLiteral("/api/serve/course/file/getmaterial.json"), 0, 0,
                     QJsonDocument(QJsonObject{{"status", "1"},
                                           {"data", QJsonObject{{"url", "x"}, {"zipUrl", "file:///etc/passwd"}}}})
                         .toJson(QJsonDocument::Compact));
        } else if (kind == QLatin1String("corrupt on disk")) {
            servePackage(a, kGoodPackage);
            // The archive lies where the manager keeps its downloads, so it is tried first; only
            // after it fails is the good one fetched.
            QVERIFY(zmWriteFile(zipPath, "PK\x03\x04 not really a zip"));
        } else if (kind == QLatin1String("corrupt everywhere")) {
            serveBytes(a, "PK\x03\x04 damaged on the server too");
            QVERIFY(zmWriteFile(zipPath, "PK\x03\x04 not really a zip"));
        } else if (kind == QLatin1String("zip slip")) {
            servePackage(a, {{QStringLiteral("template.html"), "<html/>"}, {"../../" + evil, "evil"}});
        } else if (kind == QLatin1String("absolute")) {
            servePackage(a, {{QStringLiteral("template.html"), "<html/>"},
                             {ZmTest::sandboxPath() + QLatin1Char('/') + evil, "evil"}});
        } else if (kind == QLatin1String("symlink")) {
            // The first entry is a link named "data" that points to the sandbox, and the next one
            // is a file below "data". If the link were created, that file would be written through
            // it, outside the material folder.
            servePackage(a, {{QStringLiteral("template.html"), "<html/>"},
                             {QStringLiteral("data"), ZmTest::sandboxPath().toUtf8(), ZmTestZipEntry::Symlink},
                             {"data/" + evil, "evil"}});
        } else if (kind == QLatin1String("damaged")) {
            servePackage(a, {{QStringLiteral("a.txt"), "fine"}, {QStringLiteral("template.html"), "<html/>", ZmTestZipEntry::BadCrc}});
        } else if (kind == QLatin1String("many entries")) {
            // One past the bound, mostly empty files (as a packer makes in
            // zip64 form): refused before the first file is written.
            ZmRawZipEntries entries;
            for (const QByteArray &name : {QByteArray("template.html"), evil.toUtf8()}) {
                ZmRawZipEntry e;
                e.name = name;
                e.content = "<html/>";
                entries << e;
            }
            // With the two entries above this makes 100001, one more than the 100000 that are
            // accepted.
            for (int i = 0; i < 99999; ++i) {
                ZmRawZipEntry e;
                e.name = "e/" + QByteArray::number(i);
                e.method = 0;
                entries << e;
            }
            serveBytes(a, zmBuildRawZip(entries, {}, true).bytes);
        } else if (kind == QLatin1String("html copy")) {
            // The support files hold a folder where the package has a file.
            servePackage(a, {{QStringLiteral("template.html"), "<html/>"}, {QStringLiteral("lib"), "a file"}});
            // The package has put a file where this needs a folder, so the copy of the support
            // files cannot create "lib".
            QVERIFY(zmWriteFile(htmlDir() + QStringLiteral("/lib/channel.js"), "channel"));
        } else if (kind == QLatin1String("no html")) {
            servePackage(a, kGoodPackage);
            QVERIFY(removeDir(htmlDir()));
        }

        Changes changes(&manager());
        manager().download(a);
        manager().download(b);
        QVERIFY(waitEnded(a));
        QCOMPARE(manager().getMaterialInfo(a).status, status);
        QCOMPARE(changes.statuses(a).last(), status); // announced
        // Whatever became of it, the next queued material went on.
        QVERIFY(waitEnded(b));
        QCOMPARE(manager().getMaterialInfo(b).status, int(ZmMaterialInfo::Ready));

        // The first attempt used the archive on disk and made no request. The one request is the
        // second attempt, and a second failure does not lead to a third.
        if (kind.startsWith(QLatin1String("corrupt")))
            QCOMPARE(requestCount(packagePath(a)), 1); // fetched again once
        QCOMPARE(findInSandbox(evil), QStringList());
        if (kind == QLatin1String("many entries")) {
            QVERIFY(!QFileInfo::exists(materialFolder(a)));
            QCOMPARE(findInSandbox(QStringLiteral(".501.unpack-*")), QStringList());
        }
    }

    void materialsTakeTheirTurnsOneAfterAnother()
    {
        servePackage(601, kGoodPackage);
        servePackage(603, kGoodPackage);
        // Described to the services without a package file; the fault below answers the download.
        addMaterial(602);
        addFault(DevSchoolFault::Status, packagePath(602), 404);
        Changes changes(&manager());
        QSignalSpy requests(&manager(), &ZmMaterialManager::onMaterialInfoChanged);
        manager().download(601);
        manager().download(602);
        manager().download(603);
        // Nothing was running when 601 was asked for, so it started at once and never appears in
        // the queue.
        QCOMPARE(manager().queue(), (QVector<int>{602, 603}));
        QVERIFY(waitEnded(603));
        QCOMPARE(manager().getMaterialInfo(601).status, 5);
        QCOMPARE(manager().getMaterialInfo(602).status, 6);
        QCOMPARE(manager().getMaterialInfo(603).status, 5);
        // Each one's first change comes after the previous one's last.
        QVERIFY(changes.first(602) > changes.last(601));
        QVERIFY(changes.first(603) > changes.last(602));
        const QList<DevSchoolRequest> infos = m_school.state().requests(QStringLiteral("/api/serve/course/file/getmaterial.json"));
        QCOMPARE(infos.size(), 3);
        QCOMPARE(infos.at(0).body, QByteArray("{\"id\":601}"));
        QCOMPARE(infos.at(1).body, QByteArray("{\"id\":602}"));
        QCOMPARE(infos.at(2).body, QByteArray("{\"id\":603}"));
    }

    void aMaterialIsQueuedOnce()
    {
        servePackage(701, kGoodPackage);
        servePackage(702, kGoodPackage);
        // Holds 701 in its first step, so that the following calls certainly meet a material in
        // work.
        addFault(DevSchoolFault::Stall, QStringLiteral("/api/serve/course/file/getmaterial.json"));
        manager().download(701);
        QTRY_VERIFY_WITH_TIMEOUT(m_school.faults().heldCount() >= 1, 60000);
        QCOMPARE(manager().getMaterialInfo(701).status, 1);
        manager().download(702);
        manager().download(702);
        manager().download(701); // in work: not queued
        QCOMPARE(manager().queue(), QVector<int>{702});
        m_school.faults().releaseStalls();
        QVERIFY(waitEnded(701));
        QVERIFY(waitEnded(702));
        QCOMPARE(manager().getMaterialInfo(702).status, 5);
        const int requests = requestCount(QStringLiteral("/api/serve/course/file/getmaterial.json"));
        QCOMPARE(requests, 2);
        manager().download(701); // ready: nothing happens
        manager().download(702);
        QVERIFY(manager().queue().isEmpty());
        // Lets events run for a moment. A request started by mistake would otherwise not have
        // reached the services when they are counted again.
        QTest::qWait(100);
        QCOMPARE(requestCount(QStringLiteral("/api/serve/course/file/getmaterial.json")), requests);
    }

    // A package that fails part-way (an entry the reader refuses, a cancel,
    // a name nested 32000 folders deep) never leaves a material that counts
    // as ready: not now, and not for a manager that finds the disk later.
    void brokenPackageIsNeverReady_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("refused entry after the page") << "bzip2";
        QTest::newRow("cancelled after the page") << "cancel";
        QTest::newRow("32000 nested folders") << "deep";
    }
    void brokenPackageIsNeverReady()
    {
        QFETCH(QString, kind);
        const int a = 901;
        QVERIFY(zmWriteFile(htmlDir() + QStringLiteral("/bridge.js"), "bridge"));
        // A good page comes first in every row, so it is already written when the second entry
        // fails. A page alone must not make the material ready.
        ZmRawZipEntry page;
        page.name = "template.html";
        page.content = "<html>lesson</html>";
        ZmRawZipEntry second;
        if (kind == QLatin1String("bzip2")) {
            second.name = "data/x.bz2";
            second.content = "BZh91AY&SY";
            second.method = 12;
        } else if (kind == QLatin1String("cancel")) {
            second.name = "data/zeros.bin";
            second.content = QByteArray(8 << 20, '\0');
        } else {
            // 32000 times "a/" is 64000 bytes, and with "f.txt" 64005. That still fits the 65535
            // bytes a zip entry's name can have, so the depth is tested and not an invalid name.
            second.name = QByteArray("a/").repeated(32000) + "f.txt";
            second.content = "deep";
        }
        serveBytes(a, zmBuildRawZip({page, second}).bytes);

        // The cancel comes once the page is written, while the next entry
        // waits for it.
        static QSemaphore cancelled;
        static std::atomic<int> chunks;
        // Static values keep their content from row to row, so the count starts again here.
        chunks = 0;
        if (kind == QLatin1String("cancel")) {
            ZmMaterialManager::Options options;
            options.unzipChunkHook = [](ZmUnzipThread *) {
                // The first call belongs to the page, the second to the large entry. The
                // extraction waits there until the cancel has been made.
                if (++chunks == 2)
                    cancelled.acquire();
            };
            m_manager.reset(new ZmMaterialManager(nullptr, options));
            connect(&manager(), &ZmMaterialManager::onMaterialUnzip, this, [this](int, int n) {
                if (n == 1) {
                    // Cancelling comes before the release. The other way round, the extraction
                    // could finish the second entry before it learns of the cancel.
                    manager().cancelAll();
                    cancelled.release();
                }
            });
        }
        manager().download(a);
        QVERIFY(waitEnded(a));
        disconnect(&manager(), &ZmMaterialManager::onMaterialUnzip, this, nullptr);
        QCOMPARE(manager().getMaterialInfo(a).status, int(ZmMaterialInfo::Failed));
        QVERIFY(!QFileInfo::exists(materialFolder(a)));
        // No staging folder stays behind once the extraction has ended.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(getMaterialPath()).entryList({QStringLiteral(".901.*")},
                                                                   QDir::AllEntries | QDir::Hidden).isEmpty(),
                                 30000);
        // The first manager remembers the failure. A new one judges by the disk alone and would
        // report Ready if a complete-looking folder had been left.
        ZmMaterialManager fresh;
        QCOMPARE(fresh.getMaterialInfo(a).status, int(ZmMaterialInfo::New));
    }

    void cancelAllIgnoresLateReports_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("status");
        QTest::newRow("information request") << "info" << 3;
        QTest::newRow("download") << "download" << 6;
        QTest::newRow("sound extraction") << "extraction" << 6;
    }
    void cancelAllIgnoresLateReports()
    {
        QFETCH(QString, step);
        QFETCH(int, status);
        // The three roles: a is cancelled at work, b is waiting in the queue at that moment, and c
        // is asked for afterwards to show that the manager still works.
        const int a = 801;
        const int b = 802;
        const int c = 803;
        servePackage(b, kGoodPackage);
        servePackage(c, kGoodPackage);
        const QString pres = materialFolder(a) + QStringLiteral("/data/pres/");
        if (step == QLatin1String("extraction")) {
            // Two videos, so that one is still to be done, or is running beside the first, when
            // the cancel comes.
            servePackage(a, {{QStringLiteral("template.html"), "<html/>"},
                             {QStringLiteral("data/pres/a-hold.mp4"), "video"},
                             {QStringLiteral("data/pres/b-hold.mp4"), "video"}});
        } else {
            servePackage(a, kGoodPackage);
            if (step == QLatin1String("info"))
                addFault(DevSchoolFault::Stall, QStringLiteral("/api/serve/course/file/getmaterial.json"));
            else
                addFault(DevSchoolFault::Stall, packagePath(a), 0, 100);
        }
        manager().download(a);
        manager().download(b);
        QString held;
        if (step == QLatin1String("extraction"))
            QTRY_VERIFY_WITH_TIMEOUT(!(held = heldVideo(a, QStringLiteral("a-hold.mp4"))).isEmpty(), 60000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(m_school.faults().heldCount() >= 1, 60000);

        // Recording starts only now, with the job held, so the list begins with what the cancel
        // announces. The earlier steps would otherwise have to be told apart from it.
        Changes changes(&manager());
        manager().cancelAll();
        // Checked without running events: cancelAll() has set and announced the final status by
        // the time it returns.
        QCOMPARE(manager().getMaterialInfo(a).status, status);
        QCOMPARE(changes.statuses(a), QVector<int>{status});
        QVERIFY(manager().queue().isEmpty());
        QCOMPARE(manager().getMaterialInfo(b).status, 0); // dropped from the queue, as it was

        // Let the cancelled job end, then run another material through.
        m_school.faults().releaseStalls();
        if (!held.isEmpty())
            zmWriteFile(held + QStringLiteral(".release"), ""); // its folder may be gone already
        // A whole run of c also gives the cancelled job time to report. A late report that was
        // taken for valid would show as a second status of a below.
        manager().download(c);
        QVERIFY(waitEnded(c));
        QCOMPARE(manager().getMaterialInfo(c).status, 5);
        QCOMPARE(changes.statuses(a), QVector<int>{status});
        QCOMPARE(manager().getMaterialInfo(a).status, status);
        if (step == QLatin1String("extraction"))
            // Stopped: the other video was not started, or its tool (side by
            // side with the first one) was killed too.
            QVERIFY(!QFile::exists(pres + QStringLiteral("b-hold.mp3"))
                        && !QFile::exists(QFileInfo(held).path() + QStringLiteral("/b-hold.mp3")));
    }

    void clearAndRemove()
    {
        servePackage(901, kGoodPackage);
        manager().download(901);
        QVERIFY(waitEnded(901));
        // Asking is enough to create a record, without any download, which gives clear() an idle
        // material to forget.
        manager().getMaterialInfo(902);
        // Nothing else is running, so this one is in work when clear() is called.
        manager().download(903);
        QSignalSpy removed(&manager(), &ZmMaterialManager::onMaterialRemoved);
        QSignalSpy cleared(&manager(), &ZmMaterialManager::onMaterialClear);

        manager().remove(999); // no record: nothing
        QCOMPARE(removed.count(), 0);
        manager().remove(901);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(0).toInt(), 901);
        QVERIFY(!manager().hasRecord(901));
        QVERIFY(manager().hasRecord(902));

        manager().clear();
        QCOMPARE(cleared.count(), 1);
        QVERIFY(!manager().hasRecord(902));
        QVERIFY(!manager().hasRecord(903));
        QVERIFY(manager().queue().isEmpty());
        // The files stay: the page on disk makes it ready again.
        QCOMPARE(manager().getMaterialInfo(901).status, 5);
    }

    void removedMaterialStillLetsTheNextStart_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("unpacking succeeds") << "unzip success";
        QTest::newRow("unpacking fails") << "unzip failure";
        QTest::newRow("sound extraction ends") << "extraction";
    }
    void removedMaterialStillLetsTheNextStart()
    {
        QFETCH(QString, step);
        const int a = 1001;
        const int b = 1002;
        servePackage(b, kGoodPackage);
        if (step == QLatin1String("unzip success"))
            servePackage(a, kGoodPackage);
        else if (step == QLatin1String("unzip failure"))
            servePackage(a, {{QStringLiteral("a.txt"), "fine"}, {QStringLiteral("b.txt"), "bad", ZmTestZipEntry::BadCrc}});
        else
            servePackage(a, {{QStringLiteral("template.html"), "<html/>"}, {QStringLiteral("data/pres/hold.mp4"), "v"}});

        if (step != QLatin1String("extraction")) {
            // The first count comes before the unpacking's end is handled.
            connect(&manager(), &ZmMaterialManager::onMaterialUnzip, &manager(), [this, a](int id, int) {
                // The package has several files, so this slot can run more than once. After the
                // first time there is no record left and remove() does nothing, which is why
                // exactly one removal is expected at the end.
                if (id == a)
                    manager().remove(a);
            });
        }
        QSignalSpy removed(&manager(), &ZmMaterialManager::onMaterialRemoved);
        manager().download(a);
        manager().download(b);
        if (step == QLatin1String("extraction")) {
            QString held;
            QTRY_VERIFY_WITH_TIMEOUT(!(held = heldVideo(a, QStringLiteral("hold.mp4"))).isEmpty(), 60000);
            // Removed while its tool is still held and released afterwards, so the end of the
            // extraction concerns a material without a record.
            manager().remove(a);
            QVERIFY(zmWriteFile(held + QStringLiteral(".release"), ""));
        }
        QVERIFY(waitEnded(b));
        QCOMPARE(manager().getMaterialInfo(b).status, 5);
        QCOMPARE(removed.count(), 1);
        // Asked with hasRecord() because getMaterialInfo() would create the very record that must
        // not exist.
        QVERIFY(!manager().hasRecord(a)); // no record made up for it
    }

    void laterExtractionStopsTheEarlierOne()
    {
        const int a = 1101;
        const int b = 1102;
        servePackage(a, {{QStringLiteral("template.html"), "<html/>"}, {QStringLiteral("data/pres/hold.mp4"), "v"}});
        servePackage(b, kGoodPackage);
        QString held;
        Changes changes(&manager());
        manager().download(a);
        QTRY_VERIFY_WITH_TIMEOUT(!(held = heldVideo(a, QStringLiteral("hold.mp4"))).isEmpty(), 60000);
        // Read while the tool is held, since the staging folder and this file in it may be gone
        // once the extraction is stopped.
        const pid_t pid = pid_t(readAll(held + QStringLiteral(".pid")).trimmed().toLongLong());
        // Asked for while A's sound is extracted: B starts at once. The tool
        // runs on A's video while A's last entries may still be written, and
        // a material asked for meanwhile waits in the queue: B is asked for
        // again until it has left the queue.
        QTRY_VERIFY_WITH_TIMEOUT((manager().download(b), manager().queue().isEmpty()), 60000);
        QVERIFY(waitEnded(b));
        QCOMPARE(manager().getMaterialInfo(b).status, 5);
        QCOMPARE(manager().getMaterialInfo(a).status, 6);
        QCOMPARE(changes.statuses(a).last(), 6);
        // Signal 0 sends nothing and only asks whether the process exists. A killed process still
        // exists until its parent has collected it, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 60000); // A's tool was killed
    }

    // The same material asked for again while a large entry of its package
    // is written: the new extraction starts only once the cancelled one has
    // let go of the folder, so the entry ends up whole.
    void askedAgainDuringALargeEntry()
    {
        const int id = 1201;
        addMaterial(id);
        const QString path = m_school.school->dataDir() + packagePath(id);
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).path());
        // 268,435,456 bytes, or 256 MiB, enough to be written in many pieces.
        constexpr qint64 kSize = qint64(256) << 20;
        QVERIFY(zmWriteTestZipWithZeros(path, QStringLiteral("data/zeros.bin"), kSize, kGoodPackage));
        const QString big = materialFolder(id) + QStringLiteral("/data/zeros.bin");
        // Until it is complete, the package is unpacked in a staging folder
        // beside the material folder.
        static const auto staged = [] {
            const QDir materials(getMaterialPath());
            for (const QString &name :
                 materials.entryList({QStringLiteral(".1201.unpack-*")}, QDir::Dirs | QDir::Hidden)) {
                // A missing file has size 0 as well, so this is true only once some of the entry
                // has been written.
                if (QFileInfo(materials.filePath(name) + QStringLiteral("/data/zeros.bin")).size() > 0)
                    return true;
            }
            return false;
        };
        // The extraction is held once part of the large entry is written, so
        // that the second request comes in the middle of it however fast the
        // machine writes.
        static QSemaphore resume;
        static std::atomic<bool> held;
        held = false;
        ZmMaterialManager::Options options;
        options.unzipChunkHook = [](ZmUnzipThread *) {
            // The hook also runs for the second extraction. As "held" stays true, that one passes
            // without waiting; it would otherwise block for good, since the semaphore is released
            // only once.
            if (!held && staged()) {
                held = true;
                resume.acquire();
            }
        };
        m_manager.reset(new ZmMaterialManager(nullptr, options));
        manager().download(id);
        QTRY_VERIFY_WITH_TIMEOUT(held, 60000);
        // With the extraction stopped in the middle of the entry, nothing may be visible yet at
        // the final place.
        QVERIFY(!QFileInfo::exists(materialFolder(id)));
        manager().downloadNow(id);
        // Released only after the second request, so the cancelled extraction still has the folder
        // when the new one is asked for.
        resume.release();
        // More time than elsewhere, because the large package may have to be unpacked a second
        // time from the start.
        QVERIFY(waitEnded(id, 300000));
        QCOMPARE(manager().getMaterialInfo(id).status, 5);
        QCOMPARE(QFileInfo(big).size(), kSize);
        // The entry takes 256 MiB of disk and is not needed by any other test.
        QFile::remove(big);
    }
};

ZM_TEST_MAIN(TestZmMaterialManager)
#include "tst_zmmaterialmanager.moc"
