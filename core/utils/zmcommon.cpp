/*
 * Gathers helpers for data folders, the settings file, text and web addresses. The folder getters
 * build on one another through subFolder() and makePath(), so asking for a path also creates it:
 * getPptPath() makes the root folder, then download, then ppt. The settings calls each open their
 * own QSettings on the config.ini below that root.
 */
#include "zmcommon.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Hidden and system entries must be listed: one left out would make isDirEmpty() report an empty
// folder and make the last rmdir() of removeDir() fail. Leaving out "." and ".." keeps removeDir()
// from recursing into the folder itself or its parent.
const QDir::Filters kAllEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

QString subFolder(const QString &base, const QString &name)
{
    return makePath(base + QLatin1Char('/') + name);
}

} // namespace

QString getAppDataPath()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return makePath(QDir::fromNativeSeparators(path));
}

QString getAppRootPath()
{
    // The organisation folder: the parent of the application's own folder.
    QString path = QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // A trailing slash would make the last component empty, and the comparison with the
    // application name would fail.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString appName = QCoreApplication::applicationName();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Cuts only when the last component is the application name: /data/Org/App becomes /data/Org
    // for the name App, while any other ending is kept whole.
    if (!appName.isEmpty() && slash > 0 && path.midRef(slash + 1) == appName)
        path.truncate(slash);
    return makePath(path);
}

QString getConfigFilePath()
{
    return subFolder(getAppRootPath(), QStringLiteral("config")) + QStringLiteral("/config.ini");
}

QString getConfigDbPath()
{
    return subFolder(getAppRootPath(), QStringLiteral("config")) + QStringLiteral("/config.db");
}

QString getDownloadPath()
{
    return subFolder(getAppRootPath(), QStringLiteral("download"));
}

QString getPptPath()
{
    return subFolder(getDownloadPath(), QStringLiteral("ppt"));
}

QString getLogPath()
{
    return subFolder(getAppDataPath(), QStringLiteral("log"));
}

QString getCoursewarePath()
{
    return subFolder(getAppDataPath(), QStringLiteral("courseware"));
}

QString getMaterialPath()
{
    return subFolder(getCoursewarePath(), QStringLiteral("material"));
}

QString getCoursewareDownloadPath()
{
    return subFolder(getCoursewarePath(), QStringLiteral("download"));
}

QString getRecordPath()
{
    return subFolder(getAppRootPath(), QStringLiteral("Record"));
}

QString getRecordCachePath()
{
    return subFolder(getAppRootPath(), QStringLiteral("Record-cache"));
}

QString getTempPath()
{
    return subFolder(getAppDataPath(), QStringLiteral("temp"));
}

QVariant getConfigValue(const QString &key)
{
    QSettings settings(getConfigFilePath(), QSettings::IniFormat);
    return settings.value(key);
}

void setConfigValue(const QString &key, const QVariant &value)
{
    QSettings settings(getConfigFilePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void removeConfigValue(const QString &key)
{
    QSettings settings(getConfigFilePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
}

// Climbs by recursion to the nearest existing ancestor, then creates one folder per level on the
// way back. With /a present, /a/b/c makes b first and then c.
QString makePath(const QString &path)
{
    // exists() follows links and is false for a dangling one, so the link test is needed to leave
    // such a link as it is.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // The first part of a relative path, such as "a" in "a/b", ends the recursion here and is made
    // in the current directory.
    if (slash < 0) {
        QDir().mkpath(path);
        return path;
    }
    const QString parent = makePath(path.left(slash));
    const QString name = path.mid(slash + 1);
    if (!parent.isEmpty())
        QDir(parent).mkpath(name);
    return parent + QLatin1Char('/') + name;
}

bool isDirEmpty(const QString &path)
{
    const QDir dir(path);
    if (!dir.exists())
        return true;
    return dir.entryList(kAllEntries).isEmpty();
}

bool removeDir(const QString &folder)
{
    // An empty path must stop here: QDir reads it as the current directory, whose contents would
    // then be deleted.
    if (folder.isEmpty())
        return false;
    // Without a trailing "/": "link/" would resolve the link and empty its target.
    const QString path = QDir::cleanPath(folder);
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    QDir dir(path);
    // A folder that is already gone counts as success.
    if (!dir.exists())
        return true;
    const QFileInfoList entries = dir.entryInfoList(kAllEntries);
    for (const QFileInfo &entry : entries) {
        // isDir() is also true for a link to a folder, so the second test sends links to remove(),
        // which unlinks only the link. Results of single removals are dropped: whatever stays
        // behind makes the final rmdir() fail, and that is what returns false.
        if (entry.isDir() && !entry.isSymLink())
            removeDir(entry.absoluteFilePath());
        else
            entry.dir().remove(entry.fileName());
    }
    // Only the folder itself: its parents stay even when they end up empty.
    return QDir().rmdir(dir.absolutePath());
}

QString getMd5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

float getDevicePixelRatio()
{
    // qGuiApp is null until the application object exists; a scale of 1 is used then.
    if (!qGuiApp)
        return 1.0f;
    return static_cast<float>(qGuiApp->devicePixelRatio());
}

QString displayText(const QString &text, int maxChars)
{
    const int limit = std::max(0, maxChars);
    int n = std::min(int(text.size()), limit);
    // A pair cut in half would leave an invalid character. With "a" plus an emoji (three UTF-16
    // units) and a limit of 2, n drops from 2 to 1 and the result is "a" and the ellipsis.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    QString out = text.left(n);
    for (QChar &c : out) {
        const ushort u = c.unicode();
        // Each character is replaced by exactly one space, so the length stays n.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    // The ellipsis comes on top of the limit: "abcdef" with maxChars 3 gives four characters. Text
    // that fits exactly gets none.
    if (n < text.size())
        out += QChar(0x2026);
    return out;
}

QString logSafe(const QString &text, int maxChars)
{
    QString out;
    // The limit counts characters read, not written, and a negative one counts as 0. Three tabs
    // with maxChars 2 give \t\t...(3 chars).
    const int n = std::min(int(text.size()), std::max(0, maxChars));
    out.reserve(n + 16);
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // The backslash is doubled as well, so text that already holds a backslash and an "n"
        // stays distinct from an escaped line break. Other control characters are padded to four
        // hexadecimal digits.
        if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > n)
        out += QStringLiteral("...(%1 chars)").arg(text.size());
    return out;
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // Validity alone is not enough: a mailto address is valid but names no host, and an ftp
    // address has a host but the wrong scheme.
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool isHttpAddress(const QString &address)
{
    // The default tolerant parsing would encode a stray space and accept the address; strict
    // parsing makes it invalid, so the test fails.
    return isHttpUrl(QUrl(address, QUrl::StrictMode));
}
