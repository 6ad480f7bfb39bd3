#include "zmresumerecords.h"

#include <QFile>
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

} // namespace

QVariant ZmResumeRecords::value(const QString &path, const QString &key)
{
    flush();
    return QSettings(path, QSettings::IniFormat).value(key);
}

void ZmResumeRecords::setValue(const QString &path, const QString &key, const QVariant &value)
{
    writer().start([path, key, value] {
        QSettings record(path, QSettings::IniFormat);
        record.setValue(key, value);
        record.sync();
    });
}

void ZmResumeRecords::remove(const QString &path)
{
    flush();
    QFile::remove(path);
}

void ZmResumeRecords::flush()
{
    writer().waitForDone();
}
