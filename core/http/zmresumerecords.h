#pragma once

#include <QString>
#include <QVariant>

// The resume records of downloads: P + ".ini" beside a target P, read and
// written as QSettings INI files. A QSettings write syncs the file to disk,
// which on a busy disk takes tens of milliseconds and would hold up the
// transfer it belongs to; so the writes run one after the other on a thread
// of their own. A read or a removal waits for the writes queued before it,
// and a download waits for them before it reports its outcome: what the
// program reads, and what a download has reported, is on disk.
namespace ZmResumeRecords {

QVariant value(const QString &path, const QString &key);
// Queued; returns at once.
void setValue(const QString &path, const QString &key, const QVariant &value);
void remove(const QString &path);
// Returns once every queued write is done.
void flush();

} // namespace ZmResumeRecords
