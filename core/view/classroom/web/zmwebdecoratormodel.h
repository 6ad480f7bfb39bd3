#pragma once

#include "zmwebiteminfo.h"

#include <QString>
#include <QVector>

// The overlay list of a courseware package ("<folder>/plugins/index.json"):
// the native media overlays of every page and step.
class ZmWebDecoratorModel
{
public:
    // Reads the list that belongs to the page file `url` (a local path).
    // A missing or damaged list, or an empty path, leaves no records.
    void load(const QString &url);
    // The whole file as text in the local encoding; empty when it cannot be
    // read (or is larger than the list can be).
    QString readTextFromFile(const QString &path);
    // The file of an overlay whose "data" is `data`: inside `folder`, or
    // empty when it would lead out of it.
    static QString overlayPath(const QString &folder, const QString &data);
    // Copies of the records of that page and step, in file order.
    QVector<ZmWebItemInfo> items(int page, int frame) const;

    QString url() const { return m_url; }
    QString folder() const { return m_folder; }
    QString pluginsFolder() const { return m_pluginsFolder; }
    QString indexPath() const { return m_indexPath; }
    QVector<ZmWebItemInfo> records() const { return m_records; }

    // Largest overlay list read.
    static constexpr qint64 kMaxIndexBytes = 8 * 1024 * 1024;

private:
    QString m_url;
    QString m_folder;
    QString m_pluginsFolder;
    QString m_indexPath;
    QVector<ZmWebItemInfo> m_records;
};
