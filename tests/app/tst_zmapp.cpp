/*
 * Runs the application's start, window changes and shutdown, and checks the helpers that the start
 * relies on. A whole run needs a fresh process: runChild starts this same executable with
 * "--scenario=", main hands that to runScenario, and queued steps act on the windows while appExec
 * runs. What they saw comes back as one tagged JSON line, which runChild parses and the test
 * checks. The other tests run in the parent on one shared ZmApp, so they reset the application
 * names, user type or environment they depend on before they act.
 */
#include "zmtestmain.h"

#include "zmapp.h"
#include "zmlessonstage.h"
#include "zmsingleinstance.h"

#include "http/zmhttpapi.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "utils/zmlogger.h"
#include "view/classroom/web/qtavframemanager.h"
#include "view/classroom/web/zmvideomanager.h"
#include "view/main/material/zmaudiomuxer.h"
#include "view/main/zmloginwidget.h"
#include "view/main/zmmainwidget.h"
#include "view/zmcommondialog.h"

#include <qcefwebinstance.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#ifdef QT_DBUS_LIB
#include <QDBusConnection>
#include <QDBusError>
#endif

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Marks the result line on the child's standard output, so that runChild finds it among whatever
// libraries print there. It is plain ASCII, so its length in characters equals its length in bytes
// when runChild cuts it off.
const QString kResultTag = QStringLiteral("ZMRESULT:");

// Stands in for the system's process list, so that a test decides which processes exist and no
// real one is ended. It answers from the fields below and records the requests to terminate.
class FakeProcessSystem : public ZmProcessSystem
{
public:
    // The listing in the order of the add() calls. The order matters, because killPreviousInstance
    // is expected to judge the first namesake it meets.
    QList<QVariantMap> entries;
    qint64 own = 0;
    QMap<qint64, QString> paths;
    QList<qint64> terminated;
    // When true, terminateProcess reports failure, as for a process that may not be ended.
    bool refuseTerminate = false;

    QList<QVariantMap> listProcesses() const override { return entries; }
    qint64 currentProcessId() const override { return own; }
    QString processFilePath(qint64 pid) const override { return paths.value(pid); }
    bool terminateProcess(qint64 pid) override
    {
        // Recorded before the answer, so a refused request shows up in the list as well.
        terminated << pid;
        return !refuseTerminate;
    }

    void add(qint64 pid, const QString &name, const QString &path = QString())
    {
        // The id is stored as text, the form in which the real listing is read in
        // procListSeesOwnProcesses. Without a path nothing goes into the map, and processFilePath
        // then answers with an empty string, which stands for a path that cannot be read.
        entries << QVariantMap{{QStringLiteral("processName"), name}, {QStringLiteral("processId"), QString::number(pid)}};
        if (!path.isEmpty())
            paths.insert(pid, path);
    }
};

// Sends an event with a null payload over the application's event bus. The callers look at the
// windows directly after the call, so they require the handlers to have finished their work by the
// time it returns.
void dispatchNull(const QString &name)
{
    RmEventDispatcher::instance().dispatchEvent(name, RmAny(nullptr));
}

int countMainWidgets()
{
    // Goes through the top-level widgets instead of asking the application for its main window, so
    // a second one that the application no longer points to would be counted too. Hidden windows
    // are among them.
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<ZmMainWidget *>(w) ? 1 : 0;
    return n;
}

// Runs the steps one after the other, each from the event loop.
void runSteps(std::shared_ptr<QList<std::function<void()>>> steps)
{
    // Ends the chain: after the last step the list is empty and no further timer is set.
    if (steps->isEmpty())
        return;
    // The timer fires once the event loop runs, so a call before appExec merely queues the first
    // step. The captured shared pointer keeps the list alive between turns.
    QTimer::singleShot(0, [steps] {
        const auto step = steps->takeFirst();
        // The next step is scheduled after this one has returned. If the step ends the event loop,
        // the following ones do not run, which the stepsRun count in the result reveals.
        step();
        runSteps(steps);
    });
}

// Reads the raw arguments, because the callers need the value before an application object exists.
// The first match wins: with prefix "--scenario=", the argument "--scenario=road" gives "road". A
// missing argument and one without a value both give an empty string.
QString argValue(int argc, char **argv, const char *prefix)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String(prefix)))
            return arg.mid(int(qstrlen(prefix)));
    }
    return QString();
}

// The file's inode number; empty when there is no file. A file written
// aside and moved over the old one has a new number.
// Whether a thread of this process carries this name (the kernel's, at most
// 15 characters).
bool hasThreadNamed(const QByteArray &name)
{
    // The kernel lists one folder per thread here, with the thread's name in its "comm" file.
    for (const QFileInfo &task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task.filePath() + QStringLiteral("/comm"));
        // The kernel ends the name with a newline, hence trimmed(). A thread that ends between the
        // listing and this open makes the open fail and is passed over.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

// Used to tell whether a settings file was replaced between two moments. The number travels as
// text because JSON numbers are doubles here and would lose digits above 2^53.
QString fileIdentity(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? QString::number(qulonglong(info.st_ino))
                                                                     : QString();
}

// One start of the application in this child process, as the program's main
// runs it; the observations go to standard output as one JSON line.
[[noreturn]] void runScenario(const QString &scenario, int argc, char **argv)
{
    // Declared before the application, which uses it through a pointer. This process plays id 4242
    // in the invented list.
    FakeProcessSystem processes;
    processes.own = 4242;
    ZmApp::setStartupOptionsPath(argValue(argc, argv, "--options="));

    ZmApp app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // Three entries: an unrelated process, this one, and 5000 as another copy with the same name
    // and path. A main copy is therefore expected to end exactly 5000, while a browser helper must
    // leave it alone.
    processes.add(1, QStringLiteral("init"), QStringLiteral("/sbin/init"));
    processes.add(4242, QFileInfo(self).fileName(), self);
    processes.add(5000, QFileInfo(self).fileName(), self);
    ZmProcessSystem::setInstance(&processes);

    if (scenario == QLatin1String("road")) {
        // A student whose web engine switch was turned off last time.
        QCoreApplication::setOrganizationName(QStringLiteral("X"));
        QCoreApplication::setApplicationName(QStringLiteral("Student"));
        // The two names decide where the settings file lies, so they must match what the options
        // file of this scenario will set. Otherwise the start would read another file and not meet
        // the FALSE written here.
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("FALSE"));
    }

    // The steps capture this object and the variables below by reference. That holds because they
    // run inside appExec, while this frame is alive, and because the function never returns.
    QJsonObject r;
    auto steps = std::make_shared<QList<std::function<void()>>>();
    // QPointer turns null when its object is destroyed. Checked right after a dispatch, it tells a
    // window that was deleted at once from one whose deletion was left to a later turn of the
    // event loop.
    QPointer<ZmLoginWidget> login;
    QPointer<QDialog> mainWidget;
    QPointer<ZmCommonDialog> room;
    int stepsRun = 0;

    steps->append([&] {
        ++stepsRun;
        login = app.loginWidget();
        // The pointer is tested first, so a start without a login window records false instead of
        // crashing.
        r[QStringLiteral("loginShown")] = login && login->isVisible() && login->isWindow();
        r[QStringLiteral("logDirExists")] = !ZmLogger::instance()->currentLogDir().isEmpty()
            && QFileInfo(ZmLogger::instance()->currentLogDir()).isDir();
        r[QStringLiteral("cefStarted")] = QCefWebInstance::instance()->isInitialized();
        r[QStringLiteral("currentDir")] = QDir::currentPath() == QCoreApplication::applicationDirPath();
        // The family that the login window's texts are drawn in, which its
        // style sheet names for all of them.
        const QLabel *version = login ? login->findChild<QLabel *>(QStringLiteral("labelVersion")) : nullptr;
        // QFontInfo gives the family that is really used for drawing, whereas the font itself
        // would just repeat the requested name.
        r[QStringLiteral("loginTextFamily")] = version ? QFontInfo(version->font()).family() : QString();
        r[QStringLiteral("configFileAfterStart")] = fileIdentity(getConfigFilePath());
        // Once the start's side work is done: the session bus connection
        // has a thread of its own, from its first use to the end.
        QThreadPool::globalInstance()->waitForDone(60000);
        // The name is exactly 15 characters long, the most the kernel keeps, so it can be compared
        // whole.
        r[QStringLiteral("sessionBusThread")] = hasThreadNamed("QDBusConnection");
    });
    if (scenario == QLatin1String("road")) {
        steps->append([&] {
            ++stepsRun;
            dispatchNull(QStringLiteral("APP_LOGIN_SUCCESS"));
            // Both conditions count: the window object must be gone and the application must have
            // dropped its own pointer to it.
            r[QStringLiteral("loginDeletedInDispatch")] = login.isNull() && !app.loginWidget();
            mainWidget = app.mainWidget();
            r[QStringLiteral("mainShown")] = mainWidget && mainWidget->isVisible();
        });
        steps->append([&] {
            ++stepsRun;
            // The same event a second time must neither replace the main window nor add another.
            // The pointer comparison below catches a replacement, the count an addition.
            dispatchNull(QStringLiteral("APP_LOGIN_SUCCESS"));
            r[QStringLiteral("sameMainAfterSecond")] = mainWidget && app.mainWidget() == mainWidget.data();
            r[QStringLiteral("mainCount")] = countMainWidgets();
        });
        // The main window hides for another window; that one is closed and
        // the main window comes back only on a later turn of the event loop.
        steps->append([&] {
            ++stepsRun;
            // Hiding this window and showing the other happen in one turn of the loop, so the loop
            // never runs between them without a visible window.
            mainWidget->hide();
            room = new ZmCommonDialog;
            // The dialog deletes itself on closing, so no window of this scenario is left over
            // from it.
            room->setAttribute(Qt::WA_DeleteOnClose);
            room->show();
        });
        steps->append([&] {
            ++stepsRun;
            room->close();
        });
        // An empty turn of the loop while no window is visible. A program that quits when its last
        // window closes would stop here, and fewer than eight steps would be counted.
        steps->append([&] { ++stepsRun; });
        steps->append([&] {
            ++stepsRun;
            mainWidget->show();
        });
        steps->append([&] {
            ++stepsRun;
            dispatchNull(QStringLiteral("CLOSE_APP"));
            // Evaluated in the same step as the dispatch, so both windows have to be gone before
            // control returns to the event loop.
            r[QStringLiteral("windowsDeletedInDispatch")] = mainWidget.isNull() && !app.mainWidget() && !app.loginWidget();
        });
    } else if (scenario == QLatin1String("escape")) {
        steps->append([&] {
            ++stepsRun;
            // The key goes to the login window itself and no event is sent over the bus, so the
            // shutdown has to follow from the window's closing.
            QTest::keyClick(login.data(), Qt::Key_Escape);
        });
    } else if (scenario == QLatin1String("close")) {
        steps->append([&] {
            ++stepsRun;
            dispatchNull(QStringLiteral("CLOSE_APP"));
            r[QStringLiteral("loginDeletedInDispatch")] = login.isNull() && !app.loginWidget();
            r[QStringLiteral("mainCount")] = countMainWidgets();
        });
    }
    // This just queues the first step. If appExec returns without running the event loop, as it
    // does for a browser helper, stepsRun stays 0.
    runSteps(steps);

    if (QCoreApplication::arguments().contains(QStringLiteral("--observe-settings"))) {
        // The switch as an earlier start left it on, in the settings file
        // whose place follows the options' names.
        app.applyStartupOptions(ZmApp::readStartupOptions(ZmApp::startupOptionsPath()));
        // The names have been set by now, so this write goes to the file that the coming start
        // will use. Its identity is noted after the write and again in the first step; equal
        // values mean that the start did not replace the file.
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("TRUE"));
        r[QStringLiteral("configFileBeforeStart")] = fileIdentity(getConfigFilePath());
    }
    // Runs the start, the queued steps and the shutdown. The values collected after this line
    // describe the state that the shutdown left behind.
    const int rc = app.appExec();

    r[QStringLiteral("rc")] = rc;
    r[QStringLiteral("stepsRun")] = stepsRun;
    r[QStringLiteral("userType")] = ZmAppConfig::instance().userInfo().type;
    r[QStringLiteral("applicationName")] = QCoreApplication::applicationName();
    r[QStringLiteral("organizationName")] = QCoreApplication::organizationName();
    r[QStringLiteral("coreMode")] = getConfigValue(QStringLiteral("CoreMode")).toString();
    r[QStringLiteral("translation")] = app.translator().filePath();
    r[QStringLiteral("cefStartedAfter")] = QCefWebInstance::instance()->isInitialized();
    r[QStringLiteral("logDirAfter")] = ZmLogger::instance()->currentLogDir();
    // Tells whether the start has put anything into the log folder. A browser helper is expected
    // to leave it empty.
    r[QStringLiteral("logRootEmpty")] = isDirEmpty(getLogPath());
    QJsonArray terminated;
    for (qint64 pid : processes.terminated)
        terminated.append(double(pid));
    r[QStringLiteral("terminated")] = terminated;
    r[QStringLiteral("login")] = app.loginWidget() != nullptr;
    r[QStringLiteral("apiBase")] = apiBaseUrl();

    // Return value 0 stands for a full run with a shutdown. A browser helper gets 1 and has set up
    // no windows, so the event is not sent there.
    if (rc == 0) {
        // After the shutdown the application no longer listens to the bus.
        dispatchNull(QStringLiteral("APP_LOGIN_SUCCESS"));
        r[QStringLiteral("mainAfterShutdown")] = app.mainWidget() != nullptr;
    }

    const QByteArray line = kResultTag.toUtf8() + QJsonDocument(r).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // _exit does not flush the C streams, so without this call the result line could be lost in
    // the buffer.
    std::fflush(nullptr);
    // Leaves without running destructors of locals or statics. The exit code 0 says merely that
    // the result was written; what appExec returned is in the result as "rc".
    _exit(0);
}

} // namespace

// The slots without a "_data" ending are the tests; a slot with that ending supplies the rows for
// the test of the same name.
class TestZmApp : public QObject
{
    Q_OBJECT
private slots:
    // The media libraries stay quiet from the moment the lesson side, their
    // only user, is loaded; no media object changes that on its own.
    void mediaLibraryLogLevelIsSetOnceByTheLessonSide()
    {
        // This call loads the lesson side, which the next line needs: the quiet level is expected
        // as a result of the loading.
        QVERIFY(ZmLessonStage::api());
        QCOMPARE(av_log_get_level(), AV_LOG_QUIET);
        // A level other than the quiet one is set on purpose. If creating one of the three objects
        // below set the level again, INFO would be gone afterwards.
        av_log_set_level(AV_LOG_INFO);
        QTAVFrameManager::instance();
        { ZmAudioMuxer muxer; }
        ZmVideoManager::instance();
        const int level = av_log_get_level();
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and the later tests would then run with INFO.
        av_log_set_level(AV_LOG_QUIET);
        QCOMPARE(level, AV_LOG_INFO);
    }

    void initTestCase()
    {
        // Qt Test calls this slot before the test functions, wherever it stands in the class, so
        // the name is taken before startupOptions changes it.
        m_defaultAppName = QCoreApplication::applicationName();
    }

    void startupOptions_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("userType");
        QTest::addColumn<QString>("applicationName");
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("url");

        // A null string, which the test replaces by m_defaultAppName.
        const QString unchanged; // the default name stays
        // The mode and the user type are different numbers: mode "2" gives type 1, mode 1 gives
        // type 0, mode "3" gives type 3. The mode may be written as text or as a number.
        QTest::newRow("student") << QByteArray("{\"appMode\": \"2\", \"organization\": \"X\", \"url\": \"U\"}")
                                 << 1 << QStringLiteral("Student") << QStringLiteral("X") << QStringLiteral("U");
        QTest::newRow("teacher as number") << QByteArray("{\"appMode\": 1}") << 0 << QStringLiteral("Teacher") << QString() << QString();
        QTest::newRow("supervisor") << QByteArray("{\"appMode\": \"3\", \"organization\": \"Org\"}") << 3 << QStringLiteral("employee") << QStringLiteral("Org") << QString();
        // For an unknown mode and for the unreadable files below, the type keeps the -1 set
        // beforehand and the name stays. The organisation does not stay: it becomes empty.
        QTest::newRow("unknown mode") << QByteArray("{\"appMode\": \"4\"}") << -1 << unchanged << QString() << QString();
        QTest::newRow("missing file") << QByteArray() << -1 << unchanged << QString() << QString();
        QTest::newRow("invalid json") << QByteArray("{\"appMode\": \"2\",") << -1 << unchanged << QString() << QString();
        QTest::newRow("not an object") << QByteArray("[\"appMode\", \"2\"]") << -1 << unchanged << QString() << QString();
        QTest::newRow("utf-8 organisation") << QByteArray(u8"{\"appMode\": \"2\", \"organization\": \"学校\"}")
                                            << 1 << QStringLiteral("Student") << QStringLiteral("学校") << QString();
    }

    void startupOptions()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, userType);
        QFETCH(QString, applicationName);
        QFETCH(QString, organization);
        QFETCH(QString, url);

        // Starting values that the options must replace or leave. The type -1 belongs to no role,
        // and "before" is an organisation that none of the rows expects, so a leftover value is
        // noticed.
        ZmAppConfig::instance().userInfo().type = -1;
        QCoreApplication::setApplicationName(m_defaultAppName);
        QCoreApplication::setOrganizationName(QStringLiteral("before"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zemiko.json"));
        // Empty content means that no file is created, which is the "missing file" row.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QVariantMap options = ZmApp::readStartupOptions(path);
        QCOMPARE(options.value(QStringLiteral("url")).toString(), url);

        // The cast holds because main creates a ZmApp as the application object of the test
        // process.
        static_cast<ZmApp *>(qApp)->applyStartupOptions(options);
        QCOMPARE(ZmAppConfig::instance().userInfo().type, userType);
        QCOMPARE(QCoreApplication::applicationName(), applicationName.isNull() ? m_defaultAppName : applicationName);
        QCOMPARE(QCoreApplication::organizationName(), organization);
        QCOMPARE(ZmAppConfig::instance().startupOption(QStringLiteral("url")), url);
    }

    void optionsFileSitsBesideTheProgram()
    {
        // Holds in this process because only the child processes replace the path, through
        // "--options=".
        QCOMPARE(ZmApp::startupOptionsPath(), QCoreApplication::applicationFilePath() + QStringLiteral(".json"));
    }

    void killPreviousInstance_data()
    {
        QTest::addColumn<QStringList>("names");      // per entry, in list order
        QTest::addColumn<QList<qint64>>("pids");
        QTest::addColumn<QStringList>("paths");      // "" = cannot be read; "self" = this program
        QTest::addColumn<bool>("refuse");
        // The id that the call reports as ended, or 0 when it ended none.
        QTest::addColumn<qint64>("ended");

        const QString me = QStringLiteral("zemiko");
        const QString self = QStringLiteral("self");
        const QString other = QStringLiteral("/opt/other/zemiko");
        // The test gives this process the id 30. Here 10 has another name, 20 has the same name
        // and path and is ended, and 30 is skipped as the process itself.
        QTest::newRow("earlier copy") << QStringList{QStringLiteral("bash"), me, me} << QList<qint64>{10, 20, 30}
                                      << QStringList{QString(), self, self} << false << qint64(20);
        QTest::newRow("earlier copy listed after us") << QStringList{me, me} << QList<qint64>{30, 40}
                                                      << QStringList{self, self} << false << qint64(40);
        // Only the first namesake other than this process is examined. It is 20, which runs from
        // another folder, so the search stops there and 25 is left running although its path fits.
        QTest::newRow("first namesake elsewhere") << QStringList{me, me, me} << QList<qint64>{20, 25, 30}
                                                  << QStringList{other, self, self} << false << qint64(0);
        QTest::newRow("path unreadable") << QStringList{me, me} << QList<qint64>{20, 30}
                                         << QStringList{QString(), self} << false << qint64(0);
        // The other process has the same path but another name, so it is not taken for an earlier
        // copy.
        QTest::newRow("alone") << QStringList{QStringLiteral("bash"), me} << QList<qint64>{20, 30}
                               << QStringList{self, self} << false << qint64(0);
        // The list holds a matching copy but not this process itself, id 30, and then nothing is
        // ended.
        QTest::newRow("not in the list") << QStringList{me} << QList<qint64>{20}
                                         << QStringList{self} << false << qint64(0);
        // The request for 20 is made and refused, so 0 is returned although the attempt is
        // recorded.
        QTest::newRow("kill refused") << QStringList{me, me} << QList<qint64>{20, 30}
                                      << QStringList{self, self} << true << qint64(0);
    }

    void killPreviousInstance()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<qint64>, pids);
        QFETCH(QStringList, paths);
        QFETCH(bool, refuse);
        QFETCH(qint64, ended);

        const QString selfPath = QStringLiteral("/usr/lib/zemiko/zemiko");
        // The fake is handed over as an argument, so the process-wide instance stays untouched in
        // this test.
        FakeProcessSystem fake;
        fake.own = 30;
        fake.refuseTerminate = refuse;
        for (int i = 0; i < names.size(); ++i)
            fake.add(pids[i], names[i], paths[i] == QLatin1String("self") ? selfPath : paths[i]);

        QCOMPARE(ZmSingleInstance::killPreviousInstance(fake, selfPath), ended);
        // At most the one examined process is asked to end, and never this one.
        QVERIFY(fake.terminated.size() <= 1);
        // Here 30 is this process's own id from above.
        QVERIFY(!fake.terminated.contains(30));
        if (ended)
            QCOMPARE(fake.terminated, QList<qint64>{ended});
    }

    void procListSeesOwnProcesses()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // Waiting until the start is confirmed makes sure that the child already runs "sleep" and
        // is listed by that name, not as a copy of this program.
        QVERIFY(child.waitForStarted());

        ZmProcessSystem system;
        const QList<QVariantMap> entries = system.listProcesses();
        const QString own = QString::number(QCoreApplication::applicationPid());
        const QString childId = QString::number(child.processId());
        QString ownName, childName;
        // Starting from 0 makes the check in the loop demand positive ids as well, and its strict
        // comparison rules out duplicates.
        qint64 last = 0;
        for (const QVariantMap &e : entries) {
            const qint64 pid = e.value(QStringLiteral("processId")).toString().toLongLong();
            QVERIFY(pid > last); // ascending order
            last = pid;
            if (e.value(QStringLiteral("processId")).toString() == own)
                ownName = e.value(QStringLiteral("processName")).toString();
            if (e.value(QStringLiteral("processId")).toString() == childId)
                childName = e.value(QStringLiteral("processName")).toString();
        }
        QCOMPARE(ownName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(childName, QStringLiteral("sleep"));
        QCOMPARE(system.currentProcessId(), QCoreApplication::applicationPid());
        QCOMPARE(system.processFilePath(QCoreApplication::applicationPid()), QCoreApplication::applicationFilePath());
        // An id that cannot exist gives an empty path, the same answer that stands for an
        // unreadable path in the fake.
        QVERIFY(system.processFilePath(-1).isEmpty());

        QVERIFY(system.terminateProcess(child.processId()));
        QVERIFY(child.waitForFinished(30000));
    }

    void scaleFactor_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<float>("factor");
        QTest::addColumn<QByteArray>("env");
        // The factor is 0.8 times the ratio. Up to a factor of 1.0 the environment variable is not
        // set, so the rows for 100 % and 125 % expect it to be missing.
        QTest::newRow("100 %") << 1.0 << 0.8f << QByteArray();
        QTest::newRow("125 %") << 1.25 << 1.0f << QByteArray();
        QTest::newRow("150 %") << 1.5 << 1.2f << QByteArray("1.2");
        QTest::newRow("200 %") << 2.0 << 1.6f << QByteArray("1.6");
        // 1.754 times 0.8 is 1.4032, which becomes 1.4.
        QTest::newRow("rounded to 1/100") << 1.754 << 1.4f << QByteArray("1.4");
    }

    void scaleFactor()
    {
        QFETCH(double, ratio);
        QFETCH(float, factor);
        QFETCH(QByteArray, env);
        const float f = scaleFactorForRatio(ratio);
        QVERIFY(qAbs(f - factor) < 1e-6f);
        qunsetenv("QT_SCALE_FACTOR");
        setScaleFactor(f);
        QCOMPARE(qgetenv("QT_SCALE_FACTOR"), env);
        // The variable would otherwise pass to the child processes of later tests, some of which
        // expect an unscaled screen.
        qunsetenv("QT_SCALE_FACTOR");
    }

    // What Qt's X11 platform reports (Xvfb at its default 96 dpi and at
    // -dpi 144), from the X screen's size.
    void x11ScreenRatio_data()
    {
        QTest::addColumn<QList<int>>("size");
        QTest::addColumn<double>("ratio");
        // The sizes are width and height in pixels, then in millimetres. Across, 1920 * 25.4 / 488
        // is about 99.93 dpi; down, 1080 * 25.4 / 274 is about 100.12. Their mean, 100.0256, is
        // divided by 96.
        QTest::newRow("default") << QList<int>{1920, 1080, 488, 274} << 100.025607 / 96;
        QTest::newRow("144 dpi") << QList<int>{1920, 1080, 339, 191} << 143.740722 / 96;
        // A screen that reports no physical size gives 0 instead of a division by zero.
        QTest::newRow("size unknown") << QList<int>{1920, 1080, 0, 0} << 0.0;
    }
    void x11ScreenRatio()
    {
        QFETCH(QList<int>, size);
        QFETCH(double, ratio);
        // The leading "::" is needed because this slot has the same name as the function under
        // test and would hide it.
        QVERIFY(qAbs(::x11ScreenRatio(size[0], size[1], size[2], size[3]) - ratio) < 1e-6);
    }

    void roadFromLoginToMainWindowAndClose()
    {
        const QJsonObject r = runChild(QStringLiteral("road"), "{\"appMode\": \"2\", \"organization\": \"X\", \"url\": \"http://127.0.0.1:9/api/\"}");
        QCOMPARE(r.value("rc").toInt(), 0);
        QCOMPARE(r.value("stepsRun").toInt(), 8); // the loop did not end early
        QVERIFY(r.value("loginShown").toBool());
        QVERIFY(r.value("logDirExists").toBool());
        QVERIFY(r.value("currentDir").toBool());
        QVERIFY(r.value("loginDeletedInDispatch").toBool());
        QVERIFY(r.value("mainShown").toBool());
        QVERIFY(r.value("sameMainAfterSecond").toBool());
        QCOMPARE(r.value("mainCount").toInt(), 1);
        // Deletion must happen within the CLOSE_APP dispatch itself, not on some later turn of the
        // loop.
        QVERIFY(r.value("windowsDeletedInDispatch").toBool());
        QCOMPARE(r.value("userType").toInt(), 1);
        QCOMPARE(r.value("applicationName").toString(), QStringLiteral("Student"));
        QCOMPARE(r.value("organizationName").toString(), QStringLiteral("X"));
        // The scenario wrote FALSE before the start, so TRUE shows that a student's start turned
        // the switch on again.
        QCOMPARE(r.value("coreMode").toString(), QStringLiteral("TRUE"));
        QVERIFY(r.value("cefStarted").toBool());
        // The browser library ran while the login window was shown and has been shut down by the
        // time appExec returns.
        QVERIFY(!r.value("cefStartedAfter").toBool());
        QCOMPARE(r.value("translation").toString(), QStringLiteral(":/language_CN.qm"));
        QCOMPARE(r.value("apiBase").toString(), QStringLiteral("http://127.0.0.1:9/api/"));
        QVERIFY(r.value("logDirAfter").toString().isEmpty());
        // The process list of the child holds this second copy under the same path; its own id
        // 4242 must not appear.
        QCOMPARE(r.value("terminated").toArray(), QJsonArray{5000});
        QVERIFY(!r.value("mainAfterShutdown").toBool());
    }

    // The style sheets name one family for every text, which this system
    // may not have: the login window's texts are then drawn in a family the
    // system has, with Chinese writing (a student's texts are Chinese), not
    // in whatever each text's own fallback finds.
    void loginTextsUseAnInstalledFamilyWithChineseWriting()
    {
        const QFontDatabase fonts;
        const QStringList chinese = fonts.families(QFontDatabase::SimplifiedChinese);
        if (chinese.isEmpty())
            QSKIP("no font with Chinese writing on this system (scripts/install-deps.sh installs one)");
        const QJsonObject r = runChild(QStringLiteral("close"), "{\"appMode\": \"2\"}");
        QCOMPARE(r.value("rc").toInt(), 0);
        const QString family = r.value("loginTextFamily").toString();
        // The child draws on the same system, so its family can be looked up in the list made
        // here. An empty family, from a missing label or a failed child, is not in the list and
        // fails as well.
        QVERIFY2(chinese.contains(family), qPrintable(family + QLatin1String(" not among ") + chinese.join(", ")));
    }

    // A student's start turns the browser library's switch on in the
    // settings file; a start that finds it on leaves the file alone (each
    // write waits for the disk on the GUI thread, before the login window).
    void studentStartWritesTheSettingsFileOnlyWhenItChanges()
    {
        const QJsonObject r = runChild(QStringLiteral("close"), "{\"appMode\": \"2\", \"organization\": \"X\"}",
                                       {QStringLiteral("--observe-settings")});
        QCOMPARE(r.value("rc").toInt(), 0);
        QCOMPARE(r.value("coreMode").toString(), QStringLiteral("TRUE"));
        // Without a file before the start both identities would be empty and the comparison below
        // would pass without having shown anything.
        QVERIFY(!r.value("configFileBeforeStart").toString().isEmpty());
        // Rewritten, the file would be a new one (written aside, then moved over).
        QCOMPARE(r.value("configFileAfterStart").toString(), r.value("configFileBeforeStart").toString());
    }

    void styleFontFamily_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("chinese");
        QTest::addColumn<QString>("family");
        const QString yahei = QStringLiteral("\u5fae\u8f6f\u96c5\u9ed1");
        // An empty result means that the style sheets' own family stays in use, so no replacement
        // is needed.
        QTest::newRow("the style's own family") << QStringList{"DejaVu Sans", yahei} << QStringList{yahei} << QString();
        // The installed name is in lower case, so the comparison ignores case. The family need not
        // be in the list of those with Chinese writing.
        QTest::newRow("its English name") << QStringList{"microsoft yahei", "Noto Sans CJK SC"}
                                          << QStringList{"Noto Sans CJK SC"} << QString();
        // The monospace family comes first in the Chinese list, yet the preferred name wins: the
        // order of the list does not decide.
        QTest::newRow("a preferred family")
            << QStringList{"DejaVu Sans", "Noto Sans Mono CJK SC", "Noto Sans CJK SC", "Noto Serif CJK SC"}
            << QStringList{"Noto Sans Mono CJK SC", "Noto Serif CJK SC", "Noto Sans CJK SC"}
            << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("sans before serif and monospace")
            << QStringList{"AR PL Mono", "AR PL Serif", "AR PL Sans"}
            << QStringList{"AR PL Mono", "AR PL Serif", "AR PL Sans"} << QStringLiteral("AR PL Sans");
        QTest::newRow("only serif") << QStringList{"DejaVu Sans", "Noto Serif CJK SC"}
                                    << QStringList{"Noto Serif CJK SC"} << QStringLiteral("Noto Serif CJK SC");
        // A preferred name is passed over unless it is in the Chinese list too; the one family
        // that is there is taken instead.
        QTest::newRow("a preferred name without Chinese writing")
            << QStringList{"Noto Sans CJK SC", "Other Hei"} << QStringList{"Other Hei"} << QStringLiteral("Other Hei");
        QTest::newRow("no Chinese writing") << QStringList{"DejaVu Sans"} << QStringList{} << QString();
    }
    void styleFontFamily()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, chinese);
        QFETCH(QString, family);
        QCOMPARE(styleFontFamilyFor(installed, chinese), family);
    }

    void closeWhileLoginShows()
    {
        const QJsonObject r = runChild(QStringLiteral("close"), "{\"appMode\": 1}");
        QCOMPARE(r.value("rc").toInt(), 0);
        // The observing step and the closing step. The count also shows that a child really ran,
        // since a missing result would read as 0.
        QCOMPARE(r.value("stepsRun").toInt(), 2);
        QVERIFY(r.value("loginShown").toBool());
        QVERIFY(r.value("loginDeletedInDispatch").toBool());
        QCOMPARE(r.value("mainCount").toInt(), 0);
        QCOMPARE(r.value("userType").toInt(), 0);
        QCOMPARE(r.value("applicationName").toString(), QStringLiteral("Teacher"));
        // A teacher on an unscaled screen keeps Qt WebEngine.
        QCOMPARE(r.value("coreMode").toString(), QString());
        // With the switch left unset, the browser library is not started at all for a teacher
        // here, in contrast to the student's run above.
        QVERIFY(!r.value("cefStarted").toBool());
        QCOMPARE(r.value("translation").toString(), QStringLiteral(":/language_EN.qm"));
        QVERIFY(!r.value("mainAfterShutdown").toBool());
        QVERIFY(r.value("logDirAfter").toString().isEmpty());
    }

#ifdef QT_DBUS_LIB
    // The start connects to a session bus ahead of the login window's first
    // control; where the program has named none, no connection is started.
    void sessionBusIsPreparedOnlyWhereOneIsNamed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("connecting");
        // Nothing listens at this address, so the connection fails, but the attempt alone is
        // enough to start the connection's thread. That thread is what the test looks for.
        QTest::newRow("named, not running") << QStringLiteral("unix:path=/nonexistent/zemiko-bus") << true;
        QTest::newRow("none") << QString::fromLatin1(kNoSessionBusAddress) << false;
    }
    void sessionBusIsPreparedOnlyWhereOneIsNamed()
    {
        QFETCH(QString, address);
        QFETCH(bool, connecting);
        const QJsonObject r = runChild(QStringLiteral("close"), "{\"appMode\": 1}", {},
                                       {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address}});
        QCOMPARE(r.value("rc").toInt(), 0);
        QVERIFY(r.value("loginShown").toBool());
        QCOMPARE(r.value("sessionBusThread").toBool(), connecting);
    }
#endif

    void scaledScreenUsesBrowserLibraryForEveryRole()
    {
        // A teacher keeps Qt WebEngine only on an unscaled screen.
        const QJsonObject r = runChild(QStringLiteral("close"), "{\"appMode\": \"1\"}", {},
                                       {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.2")}});
        QCOMPARE(r.value("rc").toInt(), 0);
        QCOMPARE(r.value("userType").toInt(), 0);
        // The scale factor comes from the environment of the child. It turns the switch on
        // although the same role leaves it unset in closeWhileLoginShows.
        QCOMPARE(r.value("coreMode").toString(), QStringLiteral("TRUE"));
        QVERIFY(r.value("cefStarted").toBool());
        QVERIFY(!r.value("cefStartedAfter").toBool());
        QVERIFY(r.value("loginShown").toBool());
        QCOMPARE(r.value("translation").toString(), QStringLiteral(":/language_EN.qm"));
    }

    void escapeOnLoginWindowEndsTheProgram()
    {
        // With no window left the program must not linger: it shuts down.
        const QJsonObject r = runChild(QStringLiteral("escape"), "{\"appMode\": 2}");
        QCOMPARE(r.value("rc").toInt(), 0);
        QCOMPARE(r.value("stepsRun").toInt(), 2);
        QVERIFY(!r.value("login").toBool());
        QVERIFY(r.value("logDirAfter").toString().isEmpty());
    }

    void browserHelperProcessReturnsAtOnce()
    {
        // A helper started by the browser library: same program file, "--type=".
        const QJsonObject r = runChild(QStringLiteral("helper"), "{\"appMode\": \"2\"}", {QStringLiteral("--type=renderer")});
        // The value 1 tells a helper's early return from a complete run. The event loop was not
        // entered, so the queued first step did not run either.
        QCOMPARE(r.value("rc").toInt(), 1);
        QCOMPARE(r.value("stepsRun").toInt(), 0);
        QVERIFY(!r.value("login").toBool());
        QVERIFY(r.value("logRootEmpty").toBool());
        QVERIFY(r.value("logDirAfter").toString().isEmpty());
        // It never ends the main process that started it.
        QCOMPARE(r.value("terminated").toArray(), QJsonArray());
    }

    void programEndsWithExitCodeZero()
    {
        // The real program as a browser helper: it returns at once, and main
        // ends the process with 0 whatever appExec returned.
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/zemiko");
        // Checked first, so that a program that has not been built is reported by its path and not
        // as a failed start.
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        // These variables would take precedence over HOME and lead the program's files out of the
        // temporary folder, where the search at the end would miss them.
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.remove(QLatin1String(var));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")); // scaled: the browser library is used
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.start(program, {QStringLiteral("--type=gpu-process")});
        QVERIFY(proc.waitForFinished(60000));
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 0);
        // A helper must not start the log, so no log file may exist anywhere below the new home
        // folder.
        QDirIterator it(home.path(), {QStringLiteral("app.log")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(!it.hasNext());
    }

    // The libraries the program file loads before anything runs (its linked
    // closure, as the dynamic loader lists it) hold none that only later steps
    // need: those come with the side modules or the lesson module.
    void programLoadsNoLibraryOfLaterSteps()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/zemiko");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With this variable set, the dynamic loader prints the libraries it would load and ends
        // the process without running main.
        env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.start(program, QStringList());
        QVERIFY(proc.waitForFinished(60000));
        QCOMPARE(proc.exitCode(), 0);
        const QString loaded = QString::fromLocal8Bit(proc.readAllStandardOutput());
        QVERIFY2(loaded.contains(QLatin1String("libQt5Widgets")), qPrintable(loaded)); // the list is real
        // These are beginnings of names, so "libav" covers the whole family of media libraries.
        // The dot in "libdw." keeps longer names that start alike from matching.
        for (const char *later : {"libssl", "libcrypto", "libcpp-httplib", "libbrotlienc", "libqt5keychain",
                                  "libdw.", "libelf", "libQt5WebEngine", "libav", "libQt5Network", "libgssapi",
                                  "libkrb5", "libquazip", "libspdlog", "libfmt"}) {
            QVERIFY2(!loaded.contains(QLatin1String(later)), qPrintable(QString::fromLatin1(later) + QLatin1String(" in\n") + loaded));
        }
        // The modules that bring them lie beside the program.
        for (const char *module : {"zemiko-lesson.so", "zemiko-osshttp.so", "zemiko-keychain.so",
                                   "zemiko-crashtrace.so", "zemiko-net.so"}) {
            QVERIFY2(QFileInfo::exists(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(module)),
                     module);
        }
    }

    // The modules take the program's own classes from the program file,
    // which exports every symbol they name (cmake/ZmDynamicList.cmake). The
    // dynamic loader binds them all here at the start, as at the module's load.
    void modulesFindTheirSymbolsInTheProgram_data()
    {
        QTest::addColumn<QString>("module");
        QTest::newRow("network") << QStringLiteral("zemiko-net.so");
        QTest::newRow("lesson side") << QStringLiteral("zemiko-lesson.so");
    }
    void modulesFindTheirSymbolsInTheProgram()
    {
        QFETCH(QString, module);
        const QString dir = QCoreApplication::applicationDirPath();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
        // Together with immediate binding this makes the loader report unresolved symbols,
        // functions as well as data, where it would otherwise just list the libraries.
        env.insert(QStringLiteral("LD_WARN"), QStringLiteral("yes"));
        env.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("yes"));
        // Preloading brings the module into the program's own process image, so its open symbols
        // are looked up in the program file, as they are when the module is loaded at run time.
        env.insert(QStringLiteral("LD_PRELOAD"), dir + QLatin1Char('/') + module);
        QProcess proc;
        proc.setProcessEnvironment(env);
        // The loader's messages may arrive on either channel, so both are read as one text.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(dir + QStringLiteral("/zemiko"), QStringList());
        QVERIFY(proc.waitForFinished(60000));
        QCOMPARE(proc.exitCode(), 0);
        const QString loaded = QString::fromLocal8Bit(proc.readAll());
        QVERIFY2(loaded.contains(module), qPrintable(loaded)); // the module was bound
        QVERIFY2(!loaded.contains(QLatin1String("undefined symbol")), qPrintable(loaded));
    }

    // Asking for the session bus forks the program for dbus-launch only where
    // the environment names no bus and none lies in the runtime folder; where
    // dbus-launch cannot be run either, the address is set to one that fails.
    void sessionBusAutolaunch_data()
    {
        QTest::addColumn<QByteArray>("address"); // "-": not set
        QTest::addColumn<bool>("runtimeBus");
        QTest::addColumn<QString>("launcher"); // beside the others on $PATH: "program", "file" or none
        QTest::addColumn<bool>("avoided");
        QTest::newRow("nothing to start a bus with") << QByteArray("-") << false << QString() << true;
        QTest::newRow("an address") << QByteArray("unix:path=/run/user/1000/bus") << false << QString() << false;
        // An empty value counts as set: it is left as it is and no other address is put in its
        // place.
        QTest::newRow("an empty address") << QByteArray("") << false << QString() << false;
        QTest::newRow("a bus in the runtime folder") << QByteArray("-") << true << QString() << false;
        QTest::newRow("dbus-launch on the path") << QByteArray("-") << false << QStringLiteral("program") << false;
        // The file exists under the right name but has no permission to be executed, so it counts
        // as no launcher.
        QTest::newRow("a dbus-launch that cannot run") << QByteArray("-") << false << QStringLiteral("file") << true;
    }
    void sessionBusAutolaunch()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, runtimeBus);
        QFETCH(QString, launcher);
        QFETCH(bool, avoided);
        // Saves the three variables and puts them back in its destructor. A failing QVERIFY or
        // QCOMPARE returns early from the test, and the destructor still runs then. Variables that
        // were not set are removed again instead of being set to an empty value.
        struct Restore
        {
            QMap<const char *, QByteArray> saved;
            QSet<const char *> unset;
            explicit Restore(std::initializer_list<const char *> names)
            {
                for (const char *name : names) {
                    if (qEnvironmentVariableIsSet(name))
                        saved[name] = qgetenv(name);
                    else
                        unset << name;
                }
            }
            ~Restore()
            {
                for (auto it = saved.begin(); it != saved.end(); ++it)
                    qputenv(it.key(), it.value());
                for (const char *name : unset)
                    qunsetenv(name);
            }
        } restore({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PATH"});

        QTemporaryDir runtime, libraryBin, pathBin, otherBin;
        if (address == "-")
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        if (runtimeBus) {
            QFile bus(runtime.filePath(QStringLiteral("bus")));
            QVERIFY(bus.open(QIODevice::WriteOnly));
        }
        // The double colon makes an empty entry in the middle of the search path. The launcher
        // lies in the folder behind it, so the search has to get past both the first folder and
        // the empty entry.
        qputenv("PATH", QFile::encodeName(otherBin.path() + QLatin1String("::") + pathBin.path()));
        if (!launcher.isEmpty()) {
            QFile program(pathBin.filePath(QStringLiteral("dbus-launch")));
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\nexit 1\n");
            program.close();
            if (launcher == QLatin1String("program"))
                QVERIFY(program.setPermissions(program.permissions() | QFile::ExeOwner | QFile::ExeUser));
        }

        // The folder passed here is empty, so a launcher can be found on the search path alone.
        QCOMPARE(avoidFutileBusAutolaunch(libraryBin.path()), avoided);
        if (!avoided) {
            // Where nothing had to be avoided, the variable must be as set or unset as before the
            // call.
            QCOMPARE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), address != "-");
            return;
        }
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray(kNoSessionBusAddress));
#ifdef QT_DBUS_LIB
        // A fresh process with this environment is refused the bus at once, by
        // the address alone (the D-Bus library reads it once per process).
        QProcess probe;
        // The child inherits the environment changed above, including the new address. Its answer
        // begins with "refused: " followed by the error text, in which the word "address" shows
        // that the address was the cause.
        probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bus-probe")});
        QVERIFY(probe.waitForFinished(60000));
        const QString answer = QString::fromLocal8Bit(probe.readAllStandardOutput());
        QVERIFY2(answer.startsWith(QLatin1String("refused: ")) && answer.contains(QLatin1String("address")),
                 qPrintable(answer));
#endif
    }

    // The organisation names the first folder level: a path or a step out
    // of the data location is refused.
    void organizationMustBeAFolderName_data()
    {
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("kept");
        // A refused name is replaced by an empty one, not by the "before" that the test sets
        // first.
        QTest::newRow("steps out") << QStringLiteral("../../..") << QString();
        QTest::newRow("steps out inside") << QStringLiteral("X/../../Y") << QString();
        QTest::newRow("a path") << QStringLiteral("X/Y") << QString();
        QTest::newRow("an absolute path") << QStringLiteral("/tmp/elsewhere") << QString();
        QTest::newRow("a Windows path") << QStringLiteral("C:\\Users") << QString();
        // Spaces and single dots are allowed; the rows above fail for their separators or for
        // stepping upwards.
        QTest::newRow("a folder name") << QStringLiteral("School 1.2") << QStringLiteral("School 1.2");
    }
    void organizationMustBeAFolderName()
    {
        QFETCH(QString, organization);
        QFETCH(QString, kept);
        QCoreApplication::setOrganizationName(QStringLiteral("before"));
        static_cast<ZmApp *>(qApp)->applyStartupOptions(
            QVariantMap{{QStringLiteral("appMode"), QStringLiteral("2")}, {QStringLiteral("organization"), organization}});
        QCOMPARE(QCoreApplication::organizationName(), kept);
        const QString root = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        // The slash belongs to the comparison: without it a sibling folder whose name merely
        // begins like the data location would pass.
        QVERIFY2(QDir::cleanPath(getAppDataPath()).startsWith(root + QLatin1Char('/')), qPrintable(getAppDataPath()));
    }

    void typeArgumentWithoutBrowserLibraryIsAMainCopy()
    {
        // "--type=" on a teacher's unscaled installation: no helper of the
        // browser library exists, so this is a second main copy and the
        // earlier one is ended as usual.
        const QJsonObject r = runChild(QStringLiteral("close"), "{\"appMode\": \"1\"}", {QStringLiteral("--type=renderer")});
        QCOMPARE(r.value("rc").toInt(), 0);
        QVERIFY(!r.value("cefStarted").toBool());
        QVERIFY(r.value("loginShown").toBool());
        // The same argument on a student's start ends no process, as
        // browserHelperProcessReturnsAtOnce shows. What differs is whether the browser library is
        // in use.
        QCOMPARE(r.value("terminated").toArray(), QJsonArray{5000});
    }

private:
    // Runs one scenario in a new process and returns what it observed. After a failure the object
    // is empty, and missing keys read as 0, false or empty text. A test therefore has to check
    // something other than such a value, since "rc" equal to 0 alone would not prove that the
    // child ran.
    QJsonObject runChild(const QString &scenario, const char *options, const QStringList &extraArgs = {},
                         const QMap<QString, QString> &extraEnv = {})
    {
        // Holds the options file and is removed when the function returns, by which time the child
        // has ended.
        QTemporaryDir dir;
        const QString optionsPath = dir.filePath(QStringLiteral("options.json"));
        QFile file(optionsPath);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(options);
        // Closing writes the buffered text to the file before the child reads it.
        file.close();

        QProcess proc;
        // The child's messages appear in the output of this test, while its standard output stays
        // separate for the result line.
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!extraEnv.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
                env.insert(it.key(), it.value());
            proc.setProcessEnvironment(env);
        }
        proc.start(QCoreApplication::applicationFilePath(),
                   QStringList{QStringLiteral("--scenario=") + scenario, QStringLiteral("--options=") + optionsPath} + extraArgs);
        // After two minutes the child counts as stuck. It is killed and waited for, so that it
        // does not outlive the test.
        if (!proc.waitForFinished(120000)) {
            proc.kill();
            proc.waitForFinished();
            qWarning() << "scenario" << scenario << "did not end";
            return {};
        }
        if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
            qWarning() << "scenario" << scenario << "ended with" << proc.exitCode();
            return {};
        }
        const QList<QByteArray> lines = proc.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            // The first tagged line is taken and other output is passed over.
            if (line.startsWith(kResultTag.toUtf8()))
                return QJsonDocument::fromJson(line.mid(kResultTag.size())).object();
        }
        qWarning() << "scenario" << scenario << "gave no result";
        return {};
    }

    // The application name before any options were applied, expected wherever a row leaves the
    // name unchanged.
    QString m_defaultAppName;
};

int main(int argc, char *argv[])
{
#ifdef QT_DBUS_LIB
    // Handled before the environment is isolated, so that the probe sees the bus address just as
    // its parent set it. A plain QCoreApplication is enough, and the tests do not run.
    if (argc == 2 && qstrcmp(argv[1], "--bus-probe") == 0) {
        QCoreApplication app(argc, argv);
        const QDBusConnection bus = QDBusConnection::sessionBus();
        std::printf("%s: %s\n", bus.isConnected() ? "connected" : "refused", qPrintable(bus.lastError().message()));
        return 0;
    }
#endif
    ZmTest::isolateEnvironment();
    const QString scenario = argValue(argc, argv, "--scenario=");
    // Does not return, so a child process creates its ZmApp in runScenario and never reaches the
    // one below.
    if (!scenario.isEmpty())
        runScenario(scenario, argc, argv);

    // The one application object of the test process. Its appExec is not called here; complete
    // starts happen in the children.
    ZmApp app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestZmApp tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_zmapp.moc"
