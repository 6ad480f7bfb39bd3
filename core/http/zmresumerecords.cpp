#include "zmresumerecords.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QRunnable>
#include <QSettings>
#include <QThreadPool>

namespace {

// One thread, so that the writes keep their order.
QThreadPool &writer()
{
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(once)
    return pool;
}

QMutex g_mutex;

class WriteJob;
// Per record, the write that has not started yet: later values join it.
QHash<QString, WriteJob *> g_waiting;

class WriteJob : public QRunnable
{
public:
    explicit WriteJob(const QString &path) : m_path(path) {}

    void add(const QString &key, const QVariant &value) { m_values.append(qMakePair(key, value)); }

    void run() override
    {
        QList<QPair<QString, QVariant>> values;
        {
            QMutexLocker lock(&g_mutex);
            if (g_waiting.value(m_path) == this)
                g_waiting.remove(m_path);
            values = m_values;
        }
        QSettings record(m_path, QSettings::IniFormat);
        for (const auto &v : values)
            record.setValue(v.first, v.second);
        record.sync();
    }

private:
    const QString m_path;
    QList<QPair<QString, QVariant>> m_values; // guarded by g_mutex until run
};

} // namespace

QVariant ZmResumeRecords::value(const QString &path, const QString &key)
{
    flush();
    return QSettings(path, QSettings::IniFormat).value(key);
}

void ZmResumeRecords::setValue(const QString &path, const QString &key, const QVariant &value)
{
    QMutexLocker lock(&g_mutex);
    if (WriteJob *job = g_waiting.value(path)) {
        job->add(key, value);
        return;
    }
    auto *job = new WriteJob(path);
    job->add(key, value);
    g_waiting.insert(path, job);
    writer().start(job);
}

void ZmResumeRecords::remove(const QString &path)
{
    {
        // A write that has not started yet is dropped: the record goes anyway.
        QMutexLocker lock(&g_mutex);
        WriteJob *job = g_waiting.take(path);
        if (job && writer().tryTake(job))
            delete job;
    }
    flush();
    QFile::remove(path);
}

void ZmResumeRecords::flush()
{
    writer().waitForDone();
}
