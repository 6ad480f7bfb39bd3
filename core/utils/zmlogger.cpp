#include "zmlogger.h"

#include "zmcommon.h"
#include "uploader/zmloguploader.h"

#include <crashreport.h>

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QTime>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets fmt (and so spdlog) format a QString, as UTF-8.
template <>
struct fmt::formatter<QString> : fmt::formatter<fmt::string_view>
{
    template <typename FormatContext>
    auto format(const QString &text, FormatContext &ctx) const -> decltype(ctx.out())
    {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(utf8.constData(), size_t(utf8.size())), ctx);
    }
};

Q_LOGGING_CATEGORY(lcLogger, "zm.logger")

namespace {

const char kAppVersion[] = ZM_APP_VERSION;

// Set once the logger is fully built; the handler may run before that.
std::atomic<ZmLogger *> g_logger{nullptr};

// Stands in for the debugger output: one write per line, so lines of
// different threads do not interleave.
void writeDebugOutput(const QString &line)
{
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

ZmLogger *ZmLogger::instance()
{
    // Lives until the process ends.
    static ZmLogger *logger = new ZmLogger;
    return logger;
}

ZmLogger::ZmLogger()
    : QObject(nullptr)
{
    qInstallMessageHandler(&ZmLogger::messageHandler);
    m_uploader = new ZmLogUploader(this);
    connect(m_uploader, &ZmLogUploader::onLogUploaded, this, &ZmLogger::onLogFolderUploaded);
    g_logger.store(this);
}

ZmLogger::~ZmLogger()
{
    g_logger.store(nullptr);
}

QString ZmLogger::levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("D");
    case QtWarningMsg: return QStringLiteral("W");
    case QtCriticalMsg: return QStringLiteral("E");
    case QtFatalMsg: return QStringLiteral("FATAL");
    case QtInfoMsg: return QStringLiteral("I");
    }
    return QStringLiteral("unknown");
}

void ZmLogger::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &rawMessage)
{
    QString message = rawMessage;
    if (message.size() > MaxLineChars) {
        const int total = message.size();
        message.truncate(MaxLineChars);
        if (message.at(MaxLineChars - 1).isHighSurrogate())
            message.chop(1);
        message += QStringLiteral(" [line cut, %1 characters]").arg(total);
    }
    const QString line = QStringLiteral("%1  %2  %3 [ %4 : %5] %6")
                             .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")),
                                  levelName(type),
                                  QString::number(qint64(::gettid())), // as crash reports name threads
                                  context.function ? QString::fromUtf8(context.function) : QString(),
                                  QString::number(context.line),
                                  message);
    writeDebugOutput(line);
    if (ZmLogger *logger = g_logger.load())
        logger->writeFileLine(line);
}

void ZmLogger::writeFileLine(const QString &line) const
{
    std::string name;
    {
        QMutexLocker locker(&m_pathLock);
        if (m_curLogDir.isEmpty() || m_appLogFile.isEmpty() || m_agoraLogFile.isEmpty())
            return;
        name = m_loggerName;
    }
    // The registry hands out a shared pointer: uninit() may drop the logger
    // meanwhile without pulling it from under this write.
    if (const std::shared_ptr<spdlog::logger> fileLogger = spdlog::get(name))
        fileLogger->info("{}", line);
}

void ZmLogger::setLogDir(const QString &root)
{
    m_logRoot = root;
    initLog();
}

QString ZmLogger::agoraLogPath() const
{
    QMutexLocker locker(&m_pathLock);
    return m_agoraLogFile;
}

QString ZmLogger::currentLogDir() const
{
    QMutexLocker locker(&m_pathLock);
    return m_curLogDir;
}

void ZmLogger::initLog()
{
    const QDateTime start = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString dateText = start.toString(QStringLiteral("yyyy-MM-dd-hh"));
    const QString dir = QStringLiteral("%1/%2-%3-%4")
                            .arg(m_logRoot, QCoreApplication::applicationName(), QLatin1String(kAppVersion), dateText);
    makePath(dir);
    // Logs are for their user only.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(m_logRoot, ownerOnly);
    QFile::setPermissions(dir, ownerOnly);

    const QString appLogFile = dir + QStringLiteral("/app.log");
    const std::string loggerName = appLogFile.toLocal8Bit().toStdString();
    // Made private before anything is written to it.
    const int fd = ::open(loggerName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    {
        QMutexLocker locker(&m_pathLock);
        m_curLogDir = dir;
        m_agoraLogFile = dir + QStringLiteral("/agora.log");
        m_appLogFile = appLogFile;
        m_loggerName = loggerName;
    }

    spdlog::drop_all();
    try {
        // Set up completely before the handler can find it in the registry,
        // so that no line of another thread goes out in the default pattern
        // or lands inside the header.
        // Cut by size: no flood of lines fills the disk.
        const auto sink =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(loggerName, m_maxLogFileBytes, MaxLogFiles, false);
        const auto fileLogger = std::make_shared<spdlog::logger>(loggerName, sink);
        fileLogger->set_level(spdlog::level::debug);
        fileLogger->set_pattern("%v");
        fileLogger->flush_on(spdlog::level::debug);
        fileLogger->info(std::string(111, '#'));
        fileLogger->info("version : {} , date : {} , system : {}", kAppVersion,
                         start.date().toString(Qt::TextDate), QSysInfo::prettyProductName());
        fileLogger->info("");
        spdlog::register_logger(fileLogger);
    } catch (const spdlog::spdlog_ex &error) {
        // Lines keep going to the debug output only.
        qCWarning(lcLogger) << "cannot open the log file:" << error.what();
    }

    if (!m_crashHandlerInstalled) {
        m_crashHandlerInstalled = true;
        installCrashHandler();
    }
}

void ZmLogger::installCrashHandler()
{
    CrashReportInfo info;
    info.appName = QCoreApplication::applicationName().toStdString();
    info.appVersion = kAppVersion;
    info.reportDir = currentLogDir().toLocal8Bit().toStdString();
    crashReportInstall(info);
}

void ZmLogger::uninit()
{
    spdlog::drop_all();
    {
        QMutexLocker locker(&m_pathLock);
        m_curLogDir.clear();
        m_agoraLogFile.clear();
        m_appLogFile.clear();
    }
    crashReportUninstall();
}

void uninstallCrashHandler()
{
    crashReportUninstall();
}

void ZmLogger::setUserId(const QString &id)
{
    m_userId = id;
    m_uploader->setUserId(id);
}

void ZmLogger::setUserName(const QString &name)
{
    m_userName = name;
    m_uploader->setUserName(name);
}

void ZmLogger::uploadHistoryLogs()
{
    const QString current = QDir::cleanPath(currentLogDir());
    if (!m_logRoot.isEmpty()) {
        // Folder names carry the start's date and hour: name order is oldest first.
        const QFileInfoList entries = QDir(m_logRoot).entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString folder = QDir::cleanPath(entry.absoluteFilePath());
            if (folder != current)
                m_uploader->addFolder(folder);
        }
    }
    m_uploader->uploadNext();
}

void ZmLogger::uploadCurrentLog(int classId)
{
    m_classId = classId;
    const QString current = currentLogDir();
    bool named;
    {
        QMutexLocker locker(&m_pathLock);
        named = !m_loggerName.empty();
    }
    if (!named || current.isEmpty())
        return;
    m_pendingCurLogDir = QDir::cleanPath(current);
    m_uploader->addFolder(m_pendingCurLogDir);
    m_uploader->uploadNext();
}

void ZmLogger::stopUpload()
{
    m_uploader->stop();
}

void ZmLogger::onLogFolderUploaded(QString fileName, QString url)
{
    QFile::remove(fileName);
    // The zip lies beside its folder: only the trailing ".zip" goes.
    QString folder = fileName;
    if (folder.endsWith(QLatin1String(".zip")))
        folder.chop(4);
    if (folder.isEmpty())
        return;
    if (folder == m_pendingCurLogDir)
        emit onCurLogUploaded(url, m_classId); // still being written: it stays
    else
        removeDir(folder);
}
