#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// What the single-instance step needs of the system. The default works on
// /proc and sees only processes of the current user; tests put in their own.
class ZmProcessSystem
{
public:
    virtual ~ZmProcessSystem();

    // One entry per process in ascending id order: "processName" (the file
    // name of its program) and "processId" (decimal text).
    virtual QList<QVariantMap> listProcesses() const;
    virtual qint64 currentProcessId() const;
    // The program file of the process; empty when it cannot be read.
    virtual QString processFilePath(qint64 pid) const;
    // Ends the process; false when that was refused.
    virtual bool terminateProcess(qint64 pid);

    // The system in use (the /proc one unless a test set another). The
    // caller keeps ownership of what it sets; nullptr restores the default.
    static ZmProcessSystem *instance();
    static void setInstance(ZmProcessSystem *system);
};

namespace ZmSingleInstance {

// Ends an earlier running copy of this program: only the first other process
// of the same name is examined, and it is ended only when it runs the same
// program file (ownFilePath). Returns the id of the ended process, or 0.
qint64 killPreviousInstance(ZmProcessSystem &system, const QString &ownFilePath);

} // namespace ZmSingleInstance
