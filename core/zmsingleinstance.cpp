/*
 * Finds an earlier running copy of the program through /proc and sends it SIGTERM.
 * killPreviousInstance() takes the process list from a ZmProcessSystem, looks up its own name
 * there by its own id, and checks the program file of the first other entry with that name before
 * ending it. The list and the search are tied together by the keys "processName" and "processId",
 * which have to match in both.
 */
#include "zmsingleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "zm.app.instance")

namespace {
ZmProcessSystem *g_system = nullptr;

QString exeLink(qint64 pid)
{
    return QStringLiteral("/proc/%1/exe").arg(pid);
}
} // namespace

ZmProcessSystem::~ZmProcessSystem() = default;

QList<QVariantMap> ZmProcessSystem::listProcesses() const
{
    const uid_t me = getuid();
    QList<qint64> pids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        // Names such as "self" or "sys" do not convert and are dropped, so this process is not
        // listed a second time through the "self" link.
        const qint64 pid = name.toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        struct stat st;
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &st) != 0 || st.st_uid != me)
            continue;
        pids << pid;
    }
    // Numeric order decides which namesake counts as the first; sorted as text, 1000 would come
    // before 999.
    std::sort(pids.begin(), pids.end());

    QList<QVariantMap> entries;
    for (qint64 pid : pids) {
        const QString target = QFileInfo(exeLink(pid)).symLinkTarget();
        if (target.isEmpty())
            continue; // gone, or a kernel thread
        QVariantMap entry;
        entry.insert(QStringLiteral("processName"), QFileInfo(target).fileName());
        entry.insert(QStringLiteral("processId"), QString::number(pid));
        entries << entry;
    }
    return entries;
}

qint64 ZmProcessSystem::currentProcessId() const
{
    return qint64(::getpid());
}

QString ZmProcessSystem::processFilePath(qint64 pid) const
{
    const QString target = QFileInfo(exeLink(pid)).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).filePath();
}

// True means that the signal was accepted, not that the process has already gone.
bool ZmProcessSystem::terminateProcess(qint64 pid)
{
    // Only a process of this user can be signalled at all.
    return ::kill(pid_t(pid), SIGTERM) == 0;
}

ZmProcessSystem *ZmProcessSystem::instance()
{
    static ZmProcessSystem defaultSystem;
    return g_system ? g_system : &defaultSystem;
}

void ZmProcessSystem::setInstance(ZmProcessSystem *system)
{
    g_system = system;
}

namespace ZmSingleInstance {

qint64 killPreviousInstance(ZmProcessSystem &system, const QString &ownFilePath)
{
    const QList<QVariantMap> entries = system.listProcesses();
    const QString own = QString::number(system.currentProcessId());
    const QString nameKey = QStringLiteral("processName");
    const QString idKey = QStringLiteral("processId");

    QString ownName;
    for (const QVariantMap &entry : entries) {
        if (entry.value(idKey).toString() == own) {
            ownName = entry.value(nameKey).toString();
            break;
        }
    }
    // Without an own entry there is no name to compare with, so nothing is ended.
    if (ownName.isEmpty())
        return 0;

    for (const QVariantMap &entry : entries) {
        if (entry.value(nameKey).toString() != ownName || entry.value(idKey).toString() == own)
            continue;
        // Only this first namesake is examined.
        bool ok = false;
        const qint64 pid = entry.value(idKey).toString().toLongLong(&ok);
        if (!ok)
            return 0;
        const QString path = system.processFilePath(pid);
        // The paths are compared as text, with no links resolved, so ownFilePath has to be the
        // absolute, resolved path that /proc gives. The path is empty when the process has ended
        // since it was listed.
        if (path.isEmpty() || QFileInfo(path).filePath() != ownFilePath)
            return 0;
        if (!system.terminateProcess(pid)) {
            qCWarning(lcSingleInstance) << "could not end the earlier copy" << pid;
            return 0;
        }
        return pid;
    }
    return 0;
}

} // namespace ZmSingleInstance
