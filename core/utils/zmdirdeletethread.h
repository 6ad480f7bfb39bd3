#pragma once

#include <QStringList>
#include <QThread>

// Deletes whole folder trees on its own thread and reports its progress. Used
// once: configure, start, wait for onDeleteComplete(); the object deletes
// itself afterwards.
//
// Symbolic links inside the trees are removed as links; nothing they point to
// is touched. Hidden entries (names starting with a dot) are counted and
// deleted like any other.
class ZmDirDeleteThread : public QThread
{
    Q_OBJECT
public:
    ZmDirDeleteThread();
    ~ZmDirDeleteThread() override;

    void setDirs(const QStringList &dirs);

signals:
    void onEnumFileTotalNums(int nums);
    void onDeleteFileNumsChanged(int nums, int total);
    void onDeleteComplete();

protected:
    void run() override;

private:
    int countFiles(const QString &dir) const;
    void deleteTree(const QString &dir);

    QStringList m_dirs;
    int m_deleteNums = 0;
    int m_totalNums = 0;
};
