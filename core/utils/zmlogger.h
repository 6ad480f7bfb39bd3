#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <string>

// The process-wide logger: every Qt message goes through its handler, to
// standard error and, once the log folder of this start is set up, to its
// "app.log". It also installs the crash reporter into that folder.
class ZmLogUploader;

class ZmLogger : public QObject
{
    Q_OBJECT
public:
    static ZmLogger *instance();

    // "app.log" is cut into files of this size: the newest lines in
    // "app.log", the ones before in "app.1.log" ... "app.<MaxLogFiles>.log";
    // older lines go.
    static constexpr std::size_t DefaultMaxLogFileBytes = 10 * 1024 * 1024;
    static constexpr std::size_t MaxLogFiles = 3;
    // A longer log line is cut to this many characters and marked.
    static constexpr int MaxLineChars = 8192;
    // Before setLogDir: another size of the files (the default is kept
    // otherwise).
    void setMaxLogFileBytes(std::size_t bytes) { m_maxLogFileBytes = bytes; }

    // Stores the folder of all log folders and sets up the one of this start.
    void setLogDir(const QString &root);
    // The live engine's log file of this start; empty before setLogDir.
    QString agoraLogPath() const;
    // Stops file logging and removes the crash reporter.
    void uninit();

    // The current log folder; empty before setLogDir and after uninit.
    QString currentLogDir() const;

    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static QString levelName(QtMsgType type);

    // Clock used by setLogDir to name the log folder of the hour and date the
    // header. An empty function restores the local clock.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Log upload: the signed-in user names the upload keys; the log folders
    // of earlier starts go after sign-in, the current one on request.
    void setUserId(const QString &id);
    void setUserName(const QString &name);
    void uploadHistoryLogs();
    void uploadCurrentLog(int classId);
    void stopUpload();
    ZmLogUploader *logUploader() const { return m_uploader; }

signals:
    // The current log folder was uploaded; url is its public address.
    void onCurLogUploaded(QString url, int classID);

public slots:
    void onLogFolderUploaded(QString fileName, QString url);

private:
    ZmLogger();
    ~ZmLogger() override;

    void initLog();
    void installCrashHandler();
    // Writes the file line of the handler; safe on every thread.
    void writeFileLine(const QString &line) const;

    QString m_logRoot;
    QString m_curLogDir;
    QString m_agoraLogFile;
    QString m_appLogFile;
    QString m_userName;
    QString m_userId;
    bool m_crashHandlerInstalled = false;
    std::string m_loggerName;
    ZmLogUploader *m_uploader = nullptr;
    std::size_t m_maxLogFileBytes = DefaultMaxLogFileBytes;
    int m_classId = 0;
    QString m_pendingCurLogDir;
    std::function<QDateTime()> m_clock;

    // Guards the path fields and m_loggerName against the handler, which reads
    // them on every thread while the GUI thread rewrites them.
    mutable QMutex m_pathLock;
};

// Removes the crash reporter without touching the log.
void uninstallCrashHandler();
