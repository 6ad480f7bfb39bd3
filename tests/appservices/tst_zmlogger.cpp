/*
 * Checks the logger's folders, line format, rotation and behaviour under threads inside the test
 * process, and its crash reports in child processes. The program plays both parts: CrashRun starts
 * it again with --crash-child, main() hands over to crashChild(), which sets up logging and then
 * dies, and CrashRun reads the log and report left behind. The logger is one object for the whole
 * process, so init() and cleanup() give it a fixed clock and shut it down around each test.
 * StderrCapture redirects descriptor 2 for the whole process, so that debug output can be compared
 * with app.log.
 */
#include "zmtestmain.h"

#include "utils/zmlogger.h"

#include <crashreport.h>

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/syscall.h>

#include <unistd.h>

namespace {

// Must be a string literal from the build, as QStringLiteral takes nothing else. Folder names and
// the header line are checked against it.
const QString kVersion = QStringLiteral(ZM_APP_VERSION);

// The day is fixed, so expected folder names can be written out: at(9, 41) belongs to the folder
// ending in 2020-03-13-09.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2020, 3, 13), QTime(hour, minute));
}

// A file that cannot be opened gives an empty list, the same as an empty file. Tests that use
// last() or at() on the result check for lines first where the file might be missing.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline at the end leaves an empty piece after the split: "a\nb\n" gives "a", "b" and
    // "", and the last is dropped. Blank lines inside the file are kept.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The kernel's id of the calling thread: what log lines and crash reports
// name it by.
QString threadIdText()
{
    // This is not QThread::currentThreadId(), which on Linux is a pthread handle and never matches
    // the number the kernel shows.
    return QString::number(qint64(::gettid()));
}

// Sends standard error into a file for the life of the object.
class StderrCapture
{
public:
    StderrCapture()
    {
        // Opening gives the temporary file its name and its descriptor, both needed below.
        m_file.open();
        // Text still buffered from before belongs to the old target, so it is flushed before the
        // switch.
        std::fflush(stderr);
        // The duplicate keeps the original target open, because dup2() closes descriptor 2 before
        // it reuses it.
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture as well as reading it: later output goes to the real standard error, and a
    // second call returns the same lines.
    QStringList lines()
    {
        restore();
        return readLines(m_file.fileName());
    }

private:
    void restore()
    {
        // Both lines() and the destructor come here, so a second call must do nothing; -1 marks
        // the capture as already ended.
        if (m_saved < 0)
            return;
        // Flushed while descriptor 2 still leads to the file, otherwise buffered text would miss
        // the capture.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// "hh:mm:ss:zzz  L  thread [ function : line] message"
const QRegularExpression kLinePattern(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d  (D|I|W|E|FATAL)  \\d+ \\[ .* : \\d+\\] .*$"));

void log(const QMessageLogger &logger, QtMsgType type, const QString &message)
{
    // Held in a local because constData() points into it. The message goes in as an argument of
    // "%s", so percent signs in it are not taken as format codes.
    const QByteArray text = message.toUtf8();
    switch (type) {
    case QtDebugMsg: logger.debug("%s", text.constData()); break;
    case QtInfoMsg: logger.info("%s", text.constData()); break;
    case QtWarningMsg: logger.warning("%s", text.constData()); break;
    // QtFatalMsg would land here too and be logged as critical; fatal() itself ends the process.
    default: logger.critical("%s", text.constData()); break;
    }
}

// An address nothing is mapped at, read at run time so that the optimiser
// neither warns about nor removes the write to it.
volatile std::uintptr_t g_unmapped = 8;

// The child process of the crash test.
Q_NEVER_INLINE void crashOnPurpose(int sig)
{
    switch (sig) {
    // Writes to an address that is not mapped, so the fault comes from a real instruction in this
    // function and not from a signal that was sent.
    case SIGSEGV:
        *reinterpret_cast<volatile int *>(g_unmapped) = 1;
        break;
    case SIGABRT:
        std::abort();
    // Signals without a case of their own, such as SIGFPE, are sent to the calling thread.
    default:
        std::raise(sig);
    }
    // Not a tail call: this function stays on the stack the report shows.
    g_unmapped = g_unmapped + 0;
}

// Volatile, so the compiler can neither assume that the recursion stops nor that it goes on for
// ever.
volatile bool g_deeper = true;

Q_NEVER_INLINE int overflow(int depth)
{
    // Each call needs at least these 512 bytes, so a stack of 8 MiB is used up after at most 16384
    // calls. Volatile keeps the array from being optimised away.
    volatile char frame[512];
    frame[0] = char(depth);
    // Adding frame[0] after the call returns keeps the frame in use; as a tail call this could
    // become a loop that never fills the stack.
    return g_deeper ? overflow(depth + 1) + frame[0] : frame[0];
}

// Whether a thread waits on a lock (in the futex system call).
bool waitsOnLock(pid_t tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    // The file starts with the number of the system call the thread is blocked in. The space after
    // it keeps a longer number with the same first digits from matching: on x86-64 futex is 202,
    // and "202 " does not match 2020. A file that cannot be opened counts as not waiting, and the
    // caller asks again.
    return f.open(QIODevice::ReadOnly) && f.readAll().startsWith(QByteArray::number(SYS_futex) + ' ');
}

int crashChild(const char *logRoot, const char *how)
{
    // Set before the log folder is made, because the name starts the folder's name and CrashRun
    // looks for "Student-*".
    QCoreApplication::setApplicationName(QStringLiteral("Student"));
    ZmLogger::instance()->setLogDir(QString::fromLocal8Bit(logRoot));
    if (qstrcmp(how, "lock") == 0) {
        // Another thread holds the library's list of open files (waiting for
        // stdout, which this thread holds) when this thread crashes.
        flockfile(stdout);
        // Stays 0 until the helper has started and stored its kernel id, so it serves as the start
        // signal as well.
        std::atomic<pid_t> helper{0};
        std::thread([&helper] {
            helper = ::gettid();
            std::fflush(nullptr);
        }).detach();
        // Waits until the helper is really blocked on stdout. A crash before that could come while
        // the lock is still free, and the test would prove nothing. The check for 0 comes first,
        // so no thread is looked up before its id is known.
        while (helper == 0 || !waitsOnLock(helper))
            QThread::msleep(5);
        qWarning("about to crash");
        crashOnPurpose(SIGSEGV);
    } else if (qstrcmp(how, "overflow") == 0) {
        // The overflow happens on a second thread, whose stack and kernel id differ from the main
        // thread's. The join keeps the process alive until the worker brings it down.
        std::thread([] {
            qWarning("worker about to overflow");
            overflow(0);
        }).join();
    } else {
        qWarning("about to crash");
        // The signal comes as decimal text, for example "11" for SIGSEGV on Linux.
        crashOnPurpose(std::atoi(how));
    }
    // Reached only if the crash did not end the process. The parent then sees a normal exit, and
    // run() returns false.
    return 0;
}

// Runs this program as a crashing child; the folder of its log.
struct CrashRun
{
    // Deleted together with this object, which is why the log and the report are copied into
    // strings. Declared before the process, so it is also destroyed after it.
    QTemporaryDir root;
    QProcess child;
    // Stored while the child runs, since QProcess gives 0 for the id once the process has ended.
    qint64 pid = 0;
    QDir folder;
    // Stays empty unless the child left exactly one report, so checks on its text fail both for
    // none and for several.
    QString report;
    QStringList logLines;

    // True only if the child started, ended within the time limit, left exactly one log folder and
    // was ended by a signal. Each extra variable is given as NAME=value.
    bool run(const QString &how, const QStringList &extraEnv = {})
    {
        // Lets what the child writes to standard error, such as its log lines, show up in this
        // test's own output.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Splits at the first "=" only, since the value may hold more of them:
        // ASAN_OPTIONS=use_sigaltstack=0 gives the name ASAN_OPTIONS and the value
        // use_sigaltstack=0.
        for (const QString &e : extraEnv)
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        child.setProcessEnvironment(env);
        // Three arguments and the program name make the argc of 4 that main() asks for before it
        // takes the child's path.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), root.path(), how});
        if (!child.waitForStarted(20000))
            return false;
        pid = child.processId();
        if (!child.waitForFinished(90000)) {
            child.kill(); // it hung: that is the fault
            child.waitForFinished(10000);
            return false;
        }
        const QStringList folders = QDir(root.path()).entryList({QStringLiteral("Student-*")}, QDir::Dirs);
        if (folders.size() != 1)
            return false;
        folder = QDir(root.path() + QLatin1Char('/') + folders.first());
        logLines = readLines(folder.filePath(QStringLiteral("app.log")));
        const QStringList reports = folder.entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
        if (reports.size() == 1)
            report = readLines(folder.filePath(reports.first())).join(QLatin1Char('\n'));
        // Comes last, so the log and report are already filled in when the exit was a normal one
        // and the caller wants to print them.
        return child.exitStatus() == QProcess::CrashExit;
    }
};

} // namespace

class TestZmLogger : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Teacher"));
        // Folder names carry the hour, so a real clock would make them unpredictable and could
        // change them in the middle of a test.
        ZmLogger::instance()->setClock([] { return at(9, 41); });
    }
    void cleanup()
    {
        // Qt Test calls cleanup() after a failed check too, so no test inherits an open log or a
        // fixed clock from the one before.
        ZmLogger::instance()->uninit();
        ZmLogger::instance()->setClock({});
    }

    // Must run first: the crash reporter is installed once per process.
    void crashReporterInstalledOnce()
    {
        QTemporaryDir root;
        QVERIFY(!crashReportInstalled());
        ZmLogger::instance()->setLogDir(root.path());
        QVERIFY(crashReportInstalled());
        ZmLogger::instance()->uninit();
        QVERIFY(!crashReportInstalled());
        ZmLogger::instance()->setLogDir(root.path());
        // Setting a log folder again does not bring the reporter back. Later tests in this process
        // run without it, and the crash tests need a fresh process for this reason as well as for
        // the crash.
        QVERIFY(!crashReportInstalled());
    }

    void logFolderOfTheHour()
    {
        QTemporaryDir root;
        ZmLogger *logger = ZmLogger::instance();
        QVERIFY(logger->agoraLogPath().isEmpty());

        logger->setLogDir(root.path() + QStringLiteral("/log"));
        // The parts are application name, version, date and hour; 09:41 gives 09, and the minutes
        // do not appear.
        const QString folder = root.path() + QStringLiteral("/log/Teacher-") + kVersion + QStringLiteral("-2020-03-13-09");
        QCOMPARE(logger->currentLogDir(), folder);
        QCOMPARE(logger->agoraLogPath(), folder + QStringLiteral("/agora.log"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/app.log")).isFile());
        qInfo("first start");

        // A second start in the same hour appends to the same file, after a new header.
        ZmLogger::instance()->setClock([] { return at(9, 55); });
        logger->setLogDir(root.path() + QStringLiteral("/log"));
        QCOMPARE(logger->currentLogDir(), folder);
        qInfo("second start");
        const QStringList lines = readLines(folder + QStringLiteral("/app.log"));
        const QString rule(111, QLatin1Char('#'));
        // One rule for each header, so two of them mean that the second start appended to the file
        // and did not replace it.
        QCOMPARE(lines.count(rule), 2);
        const int first = lines.indexOf(QRegularExpression(QStringLiteral(".* first start$")));
        const int second = lines.indexOf(QRegularExpression(QStringLiteral(".* second start$")));
        // Index 0 is the header's rule, and -1 would mean not found; a first message above 0
        // excludes both.
        QVERIFY(first > 0 && second > first);
        // The search starts at 1 to skip the rule on the first line, so it finds the second
        // header, which must stand between the two messages.
        QVERIFY(lines.indexOf(rule, 1) > first && lines.indexOf(rule, 1) < second);

        // The next hour gets a folder of its own.
        ZmLogger::instance()->setClock([] { return at(10, 2); });
        logger->setLogDir(root.path() + QStringLiteral("/log"));
        QCOMPARE(logger->currentLogDir(), root.path() + QStringLiteral("/log/Teacher-") + kVersion + QStringLiteral("-2020-03-13-10"));
    }

    void header()
    {
        QTemporaryDir root;
        ZmLogger::instance()->setLogDir(root.path());
        const QStringList lines = readLines(ZmLogger::instance()->currentLogDir() + QStringLiteral("/app.log"));
        // Guards the three at() calls below, which must not go past the end of the list.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.at(0), QString(111, QLatin1Char('#')));
        QCOMPARE(lines.at(1), QStringLiteral("version : %1 , date : %2 , system : %3")
                                  .arg(kVersion, QDate(2020, 3, 13).toString(Qt::TextDate), QSysInfo::prettyProductName()));
        QCOMPARE(lines.at(2), QString());
    }

    void lineFormat_data()
    {
        // The type travels as an int and is cast back to QtMsgType where the message is logged.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("worker");
        QTest::newRow("warning from a worker") << int(QtWarningMsg) << "W" << "from the worker" << true;
        QTest::newRow("debug") << int(QtDebugMsg) << "D" << "plain debug" << false;
        QTest::newRow("info") << int(QtInfoMsg) << "I" << "some info" << false;
        QTest::newRow("critical") << int(QtCriticalMsg) << "E" << "bad thing" << false;
        QTest::newRow("empty text") << int(QtWarningMsg) << "W" << "" << false;
        // Percent signs and %1 must reach the log as they are, both through the printf-style call
        // and through the building of the line.
        QTest::newRow("placeholders stay") << int(QtInfoMsg) << "I" << "100% %1 %2" << false;
        QTest::newRow("non-ascii") << int(QtInfoMsg) << "I" << QString::fromUtf8("\xe8\xaf\xbe\xe5\xa0\x82 caf\xc3\xa9") << true;
    }
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, level);
        QFETCH(QString, message);
        QFETCH(bool, worker);

        QTemporaryDir root;
        ZmLogger::instance()->setLogDir(root.path());
        const QString appLog = ZmLogger::instance()->currentLogDir() + QStringLiteral("/app.log");

        QString threadId;
        QString function;
        int line = 0;
        auto emitMessage = [&] {
            // Taken inside the lambda so that it names the thread that logs, which is the worker
            // in some rows.
            threadId = threadIdText();
            function = QString::fromUtf8(Q_FUNC_INFO);
            // The log line must carry the number of the next source line, where __LINE__ is used
            // again. The two statements have to stay directly one after the other.
            line = __LINE__ + 1;
            log(QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO), QtMsgType(type), message);
        };
        StderrCapture capture;
        if (worker) {
            QScopedPointer<QThread> thread(QThread::create(emitMessage));
            thread->start();
            // The lambda writes to locals of this function by reference, so they may be read only
            // after the thread has ended.
            QVERIFY(thread->wait(30000));
            QVERIFY(threadId != threadIdText());
        } else {
            emitMessage();
        }
        const QStringList errorLines = capture.lines();

        // One arg() call with all five texts replaces the markers in a single pass. Chained calls
        // would also fill in the %1 and %2 that the message of one row contains.
        const QString tail = QStringLiteral("  %1  %2 [ %3 : %4] %5").arg(level, threadId, function, QString::number(line), message);
        const QStringList fileLines = readLines(appLog);
        QVERIFY(!fileLines.isEmpty());
        const QString fileLine = fileLines.last();
        QVERIFY2(fileLine.endsWith(tail), qPrintable(fileLine));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$")).match(fileLine.left(12)).hasMatch(), qPrintable(fileLine));
        // The time takes 12 characters, as in 09:41:00:000, and the tail follows at once; equal
        // sizes prove that nothing stands between them.
        QCOMPARE(fileLine.size(), 12 + tail.size());
        // The very same line, time included, must have gone to standard error. It is searched for
        // because other output may surround it.
        QVERIFY2(errorLines.contains(fileLine), qPrintable(errorLines.join(QLatin1Char('\n'))));
    }

    void nothingWrittenAfterUninit()
    {
        QTemporaryDir root;
        ZmLogger *logger = ZmLogger::instance();
        logger->setLogDir(root.path());
        // Kept now, because currentLogDir() is empty after uninit() and the file could not be
        // found any more.
        const QString appLog = logger->currentLogDir() + QStringLiteral("/app.log");
        qInfo("before uninit");
        logger->uninit();
        QVERIFY(logger->currentLogDir().isEmpty());
        QVERIFY(logger->agoraLogPath().isEmpty());

        StderrCapture capture;
        qInfo("after uninit");
        // Without a log folder a message must still reach standard error, in the usual form with
        // its "]" before the text.
        QVERIFY(capture.lines().last().endsWith(QStringLiteral("] after uninit")));
        const QString text = readLines(appLog).join(QLatin1Char('\n'));
        QVERIFY(text.contains(QStringLiteral("before uninit")));
        QVERIFY(!text.contains(QStringLiteral("after uninit")));
    }

    // No flood of lines fills the disk: app.log is cut into a few files of
    // a set size, and one line never exceeds its bound.
    void logRotatesBySizeAndCutsLongLines()
    {
        QTemporaryDir root;
        ZmLogger *logger = ZmLogger::instance();
        // 65536 bytes for a file, so four files hold at most 262144. The 400 lines of over 1000
        // characters need more than 400000, which forces the oldest ones out.
        const std::size_t size = 64 * 1024;
        logger->setMaxLogFileBytes(size);
        logger->setLogDir(root.path());
        const QString dir = logger->currentLogDir();
        {
            // The block ends the capture before the checks, so that their failure messages appear
            // in the normal output.
            StderrCapture capture; // the same lines go to the debug output
            const QString kilobyte(1000, QLatin1Char('x'));
            for (int i = 0; i < 400; ++i)
                qInfo("%d %s", i, qPrintable(kilobyte));
            qInfo("%s", qPrintable(QString(20000, QLatin1Char('y'))));
        }
        logger->uninit();
        // The limit belongs to the shared logger and cleanup() does not reset it. It is put back
        // before the first check, because a failed check leaves the function at once.
        logger->setMaxLogFileBytes(ZmLogger::DefaultMaxLogFileBytes);

        const QStringList files = QDir(dir).entryList({QStringLiteral("app*.log")}, QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"app.1.log", "app.2.log", "app.3.log", "app.log"}));
        for (const QString &f : files)
            QVERIFY2(QFileInfo(dir + QLatin1Char('/') + f).size() <= qint64(size), qPrintable(f));
        const QStringList last = readLines(dir + QStringLiteral("/app.log"));
        QVERIFY(!last.isEmpty());
        const QString cut = last.last();
        QVERIFY(cut.endsWith(QStringLiteral(" [line cut, 20000 characters]")));
        // The bound applies to the message; the 200 leave room for time, thread, function and the
        // mark about the cut.
        QVERIFY(cut.size() < ZmLogger::MaxLineChars + 200);
        // The newest lines are kept, the oldest went.
        const QString all = (readLines(dir + QStringLiteral("/app.1.log")) + last).join(QLatin1Char('\n'));
        // The "]" that ends the prefix is part of the search, so "] 0 x" matches only message 0
        // and not 10 or 100.
        QVERIFY(all.contains(QStringLiteral("] 399 x")));
        QVERIFY(!all.contains(QStringLiteral("] 0 x")));
    }

    void unwritableFolderKeepsDebugOutput()
    {
        QTemporaryDir root;
        // A file where the log folder should go.
        QFile blocker(root.path() + QStringLiteral("/log"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The folder cannot be created because a file has its name. The call must get through
        // this, and messages must still reach standard error.
        ZmLogger::instance()->setLogDir(root.path() + QStringLiteral("/log"));
        StderrCapture capture;
        qInfo("still reported");
        QVERIFY(capture.lines().last().endsWith(QStringLiteral("] still reported")));
    }

    // Threads keep logging while the log folder is set up and torn down.
    void loggingWhileReconfiguring()
    {
        QTemporaryDir root;
        QAtomicInt stop(0);
        QVector<QThread *> threads;
        StderrCapture capture; // keeps the test output readable
        for (int i = 0; i < 4; ++i) {
            // The flag is shared by reference and the index copied, since the loop changes i while
            // the threads already run.
            threads.append(QThread::create([&stop, i] {
                int n = 0;
                while (!stop.loadAcquire())
                    qDebug("worker %d line %d", i, n++);
            }));
            threads.last()->start();
        }
        // Paths of different lengths, so that every change reallocates them.
        const QStringList roots{root.path() + QStringLiteral("/a"),
                                root.path() + QStringLiteral("/a-much-longer-folder-name-than-the-other-one-by-far")};
        for (int round = 0; round < 40; ++round) {
            ZmLogger::instance()->setLogDir(roots.at(round % 2));
            QThread::usleep(500);
            ZmLogger::instance()->uninit();
        }
        // A folder that none of the rounds used, so the lines read below were written after the
        // last change.
        ZmLogger::instance()->setLogDir(root.path());
        // Gives the workers time to write into the new file; without any message the last check
        // would fail.
        QThread::msleep(5);
        stop.storeRelease(1);
        for (QThread *thread : threads) {
            // The threads use stop, which lives in this function, and may still be writing, so
            // they must have ended before the file is read.
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        const QString appLog = ZmLogger::instance()->currentLogDir() + QStringLiteral("/app.log");
        const QStringList lines = readLines(appLog);
        const QString rule(111, QLatin1Char('#'));
        int messages = 0;
        for (const QString &line : lines) {
            if (line.isEmpty() || line == rule || line.startsWith(QStringLiteral("version : ")))
                continue;
            // Apart from header lines, each line must be complete. Two threads writing into each
            // other, or a line cut off by a change of folder, would break the pattern.
            QVERIFY2(kLinePattern.match(line).hasMatch(), qPrintable(line));
            ++messages;
        }
        QVERIFY(messages > 0);
    }

    void crashLeavesReport_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("segmentation fault") << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("abort") << int(SIGABRT) << "SIGABRT";
        QTest::newRow("floating point") << int(SIGFPE) << "SIGFPE";
    }
    void crashLeavesReport()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        CrashRun crash;
        QVERIFY(crash.run(QString::number(signal)));
        QVERIFY(crash.folder.dirName().startsWith(QStringLiteral("Student-") + kVersion + QLatin1Char('-')));
        QVERIFY(crash.logLines.join(QLatin1Char('\n')).contains(QStringLiteral("] about to crash")));
        const QString &report = crash.report;
        QVERIFY2(report.contains(QStringLiteral("application : Student")), qPrintable(report));
        // The main thread's kernel id is the process id, in the log as here.
        QVERIFY2(report.contains(QStringLiteral("thread : %1\n").arg(crash.pid)), qPrintable(report));
        // The warning is the last line in app.log, which shows that it reached the disk before the
        // process died.
        QVERIFY(crash.logLines.last().contains(QStringLiteral("  W  %1 [").arg(crash.pid)));
        QVERIFY2(report.contains(QStringLiteral("version : ") + kVersion), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("(%1)").arg(name)), qPrintable(report));
        // Symbolised: the function that crashed and this source file are named.
        QVERIFY2(report.contains(QStringLiteral("crashOnPurpose")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("tst_zmlogger.cpp")), qPrintable(report));
    }

    // A crash while another thread holds a lock of the C library: the
    // report is still written and the process still ends by its signal.
    void crashWhileALibraryLockIsHeld()
    {
        CrashRun crash;
        QVERIFY2(crash.run(QStringLiteral("lock")), "the crashed child did not end by its signal");
        QVERIFY2(crash.report.contains(QStringLiteral("(SIGSEGV)")), qPrintable(crash.report));
        QVERIFY2(crash.report.contains(QStringLiteral("thread : %1\n").arg(crash.pid)), qPrintable(crash.report));
        // The stack, by module and offset at least.
        QVERIFY2(crash.report.section(QStringLiteral("\nstack:\n"), 1).count(QStringLiteral("tst_zmlogger(")) >= 2,
                 qPrintable(crash.report));
    }

    // A stack overflow on a worker thread is reported, naming that thread
    // as its log lines do.
    void stackOverflowOnAWorkerThread()
    {
        CrashRun crash;
        // Without the sanitizer's own signal stacks: the program's must do.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        // Appended after a colon so that options already set stay in force: with none it is just
        // use_sigaltstack=0, otherwise it follows the existing text.
        QVERIFY(crash.run(QStringLiteral("overflow"),
                          {QStringLiteral("ASAN_OPTIONS=") + asan + (asan.isEmpty() ? "" : ":") + "use_sigaltstack=0"}));
        QVERIFY2(crash.report.contains(QStringLiteral("(SIGSEGV)")), qPrintable(crash.report));
        // value(0) gives an empty string if no line matches, so the check on tid below fails with
        // a message where first() would read past an empty list.
        const QString line = crash.logLines.filter(QStringLiteral("worker about to overflow")).value(0);
        const QString tid = QRegularExpression(QStringLiteral("^\\S+  W  (\\d+) \\[")).match(line).captured(1);
        // The worker's id must differ from the process id, which is the main thread's, otherwise
        // the next check could not tell which thread the report names.
        QVERIFY2(!tid.isEmpty() && tid != QString::number(crash.pid), qPrintable(line));
        QVERIFY2(crash.report.contains(QStringLiteral("thread : %1\n").arg(tid)), qPrintable(crash.report));
    }

    // Log folders and files are for their user only.
    void logsArePrivate()
    {
        QTemporaryDir root;
        ZmLogger::instance()->setLogDir(root.path());
        const QString dir = ZmLogger::instance()->currentLogDir();
        // Covers the bits of group and others only; what the owner may do is not checked. Each
        // comparison with an empty set demands that none of these bits is on.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(dir).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(root.path()).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(dir + QStringLiteral("/app.log")).permissions() & others, QFileDevice::Permissions());
    }
};

int main(int argc, char *argv[])
{
    // Comes before the environment is isolated and before an application object exists, so the
    // child takes over the parent's environment as it is and logs without a QCoreApplication. The
    // count is tested first, so argv[1] to argv[3] exist when they are read.
    if (argc == 4 && qstrcmp(argv[1], "--crash-child") == 0)
        return crashChild(argv[2], argv[3]);
    ZmTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestZmLogger tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_zmlogger.moc"
