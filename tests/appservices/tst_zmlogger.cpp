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

#include <unistd.h>

namespace {

const QString kVersion = QStringLiteral(ZM_APP_VERSION);

QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2020, 3, 13), QTime(hour, minute));
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString threadIdText()
{
    return QString::number(quintptr(QThread::currentThreadId()));
}

// Sends standard error into a file for the life of the object.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    QStringList lines()
    {
        restore();
        return readLines(m_file.fileName());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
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
    const QByteArray text = message.toUtf8();
    switch (type) {
    case QtDebugMsg: logger.debug("%s", text.constData()); break;
    case QtInfoMsg: logger.info("%s", text.constData()); break;
    case QtWarningMsg: logger.warning("%s", text.constData()); break;
    default: logger.critical("%s", text.constData()); break;
    }
}

// The child process of the crash test.
Q_NEVER_INLINE void crashOnPurpose(int sig)
{
    switch (sig) {
    case SIGSEGV:
        *reinterpret_cast<volatile int *>(std::uintptr_t(8)) = 1;
        break;
    case SIGABRT:
        std::abort();
    default:
        std::raise(sig);
    }
}

int crashChild(const char *logRoot, const char *signalNumber)
{
    QCoreApplication::setApplicationName(QStringLiteral("Student"));
    ZmLogger::instance()->setLogDir(QString::fromLocal8Bit(logRoot));
    qWarning("about to crash");
    crashOnPurpose(std::atoi(signalNumber));
    return 0;
}

} // namespace

class TestZmLogger : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Teacher"));
        ZmLogger::setClock([] { return at(9, 41); });
    }
    void cleanup()
    {
        ZmLogger::instance()->uninit();
        ZmLogger::setClock({});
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
        QVERIFY(!crashReportInstalled());
    }

    void logFolderOfTheHour()
    {
        QTemporaryDir root;
        ZmLogger *logger = ZmLogger::instance();
        QVERIFY(logger->agoraLogPath().isEmpty());

        logger->setLogDir(root.path() + QStringLiteral("/log"));
        const QString folder = root.path() + QStringLiteral("/log/Teacher-") + kVersion + QStringLiteral("-2020-03-13-09");
        QCOMPARE(logger->currentLogDir(), folder);
        QCOMPARE(logger->agoraLogPath(), folder + QStringLiteral("/agora.log"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/app.log")).isFile());
        qInfo("first start");

        // A second start in the same hour appends to the same file, after a new header.
        ZmLogger::setClock([] { return at(9, 55); });
        logger->setLogDir(root.path() + QStringLiteral("/log"));
        QCOMPARE(logger->currentLogDir(), folder);
        qInfo("second start");
        const QStringList lines = readLines(folder + QStringLiteral("/app.log"));
        const QString rule(111, QLatin1Char('#'));
        QCOMPARE(lines.count(rule), 2);
        const int first = lines.indexOf(QRegularExpression(QStringLiteral(".* first start$")));
        const int second = lines.indexOf(QRegularExpression(QStringLiteral(".* second start$")));
        QVERIFY(first > 0 && second > first);
        QVERIFY(lines.indexOf(rule, 1) > first && lines.indexOf(rule, 1) < second);

        // The next hour gets a folder of its own.
        ZmLogger::setClock([] { return at(10, 2); });
        logger->setLogDir(root.path() + QStringLiteral("/log"));
        QCOMPARE(logger->currentLogDir(), root.path() + QStringLiteral("/log/Teacher-") + kVersion + QStringLiteral("-2020-03-13-10"));
    }

    void header()
    {
        QTemporaryDir root;
        ZmLogger::instance()->setLogDir(root.path());
        const QStringList lines = readLines(ZmLogger::instance()->currentLogDir() + QStringLiteral("/app.log"));
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.at(0), QString(111, QLatin1Char('#')));
        QCOMPARE(lines.at(1), QStringLiteral("version : %1 , date : %2 , system : %3")
                                  .arg(kVersion, QDate(2020, 3, 13).toString(Qt::TextDate), QSysInfo::prettyProductName()));
        QCOMPARE(lines.at(2), QString());
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("worker");
        QTest::newRow("warning from a worker") << int(QtWarningMsg) << "W" << "from the worker" << true;
        QTest::newRow("debug") << int(QtDebugMsg) << "D" << "plain debug" << false;
        QTest::newRow("info") << int(QtInfoMsg) << "I" << "some info" << false;
        QTest::newRow("critical") << int(QtCriticalMsg) << "E" << "bad thing" << false;
        QTest::newRow("empty text") << int(QtWarningMsg) << "W" << "" << false;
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
            threadId = threadIdText();
            function = QString::fromUtf8(Q_FUNC_INFO);
            line = __LINE__ + 1;
            log(QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO), QtMsgType(type), message);
        };
        StderrCapture capture;
        if (worker) {
            QScopedPointer<QThread> thread(QThread::create(emitMessage));
            thread->start();
            QVERIFY(thread->wait(30000));
            QVERIFY(threadId != threadIdText());
        } else {
            emitMessage();
        }
        const QStringList errorLines = capture.lines();

        const QString tail = QStringLiteral("  %1  %2 [ %3 : %4] %5").arg(level, threadId, function, QString::number(line), message);
        const QStringList fileLines = readLines(appLog);
        QVERIFY(!fileLines.isEmpty());
        const QString fileLine = fileLines.last();
        QVERIFY2(fileLine.endsWith(tail), qPrintable(fileLine));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$")).match(fileLine.left(12)).hasMatch(), qPrintable(fileLine));
        QCOMPARE(fileLine.size(), 12 + tail.size());
        QVERIFY2(errorLines.contains(fileLine), qPrintable(errorLines.join(QLatin1Char('\n'))));
    }

    void nothingWrittenAfterUninit()
    {
        QTemporaryDir root;
        ZmLogger *logger = ZmLogger::instance();
        logger->setLogDir(root.path());
        const QString appLog = logger->currentLogDir() + QStringLiteral("/app.log");
        qInfo("before uninit");
        logger->uninit();
        QVERIFY(logger->currentLogDir().isEmpty());
        QVERIFY(logger->agoraLogPath().isEmpty());

        StderrCapture capture;
        qInfo("after uninit");
        QVERIFY(capture.lines().last().endsWith(QStringLiteral("] after uninit")));
        const QString text = readLines(appLog).join(QLatin1Char('\n'));
        QVERIFY(text.contains(QStringLiteral("before uninit")));
        QVERIFY(!text.contains(QStringLiteral("after uninit")));
    }

    void unwritableFolderKeepsDebugOutput()
    {
        QTemporaryDir root;
        // A file where the log folder should go.
        QFile blocker(root.path() + QStringLiteral("/log"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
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
        ZmLogger::instance()->setLogDir(root.path());
        QThread::msleep(5);
        stop.storeRelease(1);
        for (QThread *thread : threads) {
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
        QTemporaryDir root;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash-child"), root.path(), QString::number(signal)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QStringList folders = QDir(root.path()).entryList({QStringLiteral("Student-") + kVersion + QStringLiteral("-*")}, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        const QDir folder(root.path() + QLatin1Char('/') + folders.first());
        QVERIFY(readLines(folder.filePath(QStringLiteral("app.log"))).join(QLatin1Char('\n')).contains(QStringLiteral("] about to crash")));

        const QStringList reports = folder.entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        const QString report = readLines(folder.filePath(reports.first())).join(QLatin1Char('\n'));
        QVERIFY2(report.contains(QStringLiteral("application : Student")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("version : ") + kVersion), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("(%1)").arg(name)), qPrintable(report));
        // Symbolised: the function that crashed and this source file are named.
        QVERIFY2(report.contains(QStringLiteral("crashOnPurpose")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("tst_zmlogger.cpp")), qPrintable(report));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--crash-child") == 0)
        return crashChild(argv[2], argv[3]);
    ZmTest::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestZmLogger tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_zmlogger.moc"
