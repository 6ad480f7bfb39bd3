#include "zmdirdeletethread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

ZmDirDeleteThread::ZmDirDeleteThread()
    : QThread(nullptr)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ZmDirDeleteThread::~ZmDirDeleteThread() = default;

void ZmDirDeleteThread::setDirs(const QStringList &dirs)
{
    m_dirs = dirs;
}

void ZmDirDeleteThread::run()
{
    m_deleteNums = 0;
    m_totalNums = 0;
    for (const QString &dir : qAsConst(m_dirs))
        m_totalNums += countFiles(dir);
    emit onEnumFileTotalNums(m_totalNums);

    for (const QString &dir : qAsConst(m_dirs))
        deleteTree(dir);

    emit onDeleteComplete();
}

// Files whose names contain a dot, in the whole tree; symbolic links are
// neither counted nor followed.
int ZmDirDeleteThread::countFiles(const QString &dir) const
{
    if (dir.isEmpty() || QFileInfo(dir).isSymLink())
        return 0;
    int count = 0;
    QDirIterator it(dir, QStringList{QStringLiteral("*.*")},
                    QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

void ZmDirDeleteThread::deleteTree(const QString &dir)
{
    if (dir.isEmpty())
        return;
    const QFileInfo top(dir);
    if (top.isSymLink()) {
        // A link given as a folder: remove the link, never what it points to.
        QFile::remove(top.absoluteFilePath());
        return;
    }
    if (!top.isDir())
        return;

    QDir folder(dir);
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            deleteTree(entry.absoluteFilePath());
            continue;
        }
        ++m_deleteNums;
        emit onDeleteFileNumsChanged(m_deleteNums, m_totalNums);
        folder.remove(entry.fileName()); // unlinks a symbolic link itself
    }
    // Only this folder: empty folders above it are not ours to remove.
    QDir().rmdir(top.absoluteFilePath());
}
