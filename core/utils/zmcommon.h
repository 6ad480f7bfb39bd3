#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

// Data folders. Every getter creates its folder (and the missing folders above
// it) and returns the path with "/" separators. The per-role folders live in
// the application data folder (organisation/application); the shared ones in
// the organisation folder above it.
QString getAppDataPath();
QString getAppRootPath();
QString getConfigFilePath();
QString getConfigDbPath();
QString getDownloadPath();
QString getPptPath();
QString getLogPath();
QString getCoursewarePath();
QString getMaterialPath();
QString getCoursewareDownloadPath();
QString getRecordPath();
QString getRecordCachePath();
QString getTempPath();

// The shared settings file config.ini. Each call opens, uses and closes the
// file, so a written value is on disk when the call returns.
QVariant getConfigValue(const QString &key); // invalid when absent
void setConfigValue(const QString &key, const QVariant &value);
void removeConfigValue(const QString &key);

// Creates the absolute path and every missing folder above it.
QString makePath(const QString &path);
// True when the folder does not exist or holds no entry (hidden ones count).
bool isDirEmpty(const QString &path);
// Deletes the folder tree; symbolic links are removed, never followed.
bool removeDir(const QString &path);
// Lower-case hexadecimal MD5 of the text's UTF-8 bytes.
QString getMd5Hex(const QString &text);
float getDevicePixelRatio();
// True for a valid http or https address that names a host: the only kind
// handed to a browser or fetched on a user's behalf.
bool isHttpUrl(const QUrl &url);
// The same test for an address given as text, read strictly (QUrl::StrictMode).
bool isHttpAddress(const QString &address);

// Text from outside (server replies, error messages, peers) as it may go into
// a log line: line breaks, tabs and other control characters are escaped
// ("\\n", "\\u001b"), so it can never start a forged line, and it is cut
// after maxChars characters.
QString logSafe(const QString &text, int maxChars = 1024);

// Text from outside as one line a label can show: line breaks and other
// control characters become spaces, and it is cut after maxChars
// characters (never inside a surrogate pair) with an ellipsis.
QString displayText(const QString &text, int maxChars);
