/*
 * Turns each server operation into one HTTP request: the function builds a JSON body with the
 * server's field names, joins a fixed path to the base address and passes both to the shared
 * ZmHttpManager. The caller receives the request object the manager returned; no answer is read
 * here. setApiBaseUrl() has to come before the first call that uses a path, because the address is
 * read while the request is being built. Calls that take a whole URL, and apiUpyunNode(), do not
 * depend on it.
 */
#include "zmhttpapi.h"

#include "zmhttpmanager.h"
#include "utils/zmappconfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QSysInfo>

namespace {

const int kApiTimeoutMs = 30000;

// Returned by reference so that setApiBaseUrl() can assign to it. The string is built on first
// use, which makes it usable even from another file's static initialiser.
QString &baseUrl()
{
    static QString url;
    return url;
}

QString compact(const QJsonObject &body)
{
    // QJsonObject keeps its keys sorted, so the text follows the alphabet and not the order in
    // which a caller lists the fields.
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ZmHttpRequest *postPath(const char *path, const QJsonObject &body)
{
    return ZmHttpManager::instance()->post(apiUrl(QLatin1String(path)), compact(body), kApiTimeoutMs);
}

// Sends no body text at all, which differs from compact() of an empty object: that would send
// "{}".
ZmHttpRequest *postEmpty(const char *path)
{
    return ZmHttpManager::instance()->post(apiUrl(QLatin1String(path)), QString(), kApiTimeoutMs);
}

} // namespace

void setApiBaseUrl(const QString &url)
{
    baseUrl() = url;
}

QString apiBaseUrl()
{
    return baseUrl();
}

QString apiUrl(const QString &path)
{
    // Nothing is put between the two parts, and the paths here start without a slash, so the base
    // has to end in one: a base ending in "/api" would give "/apiauth/login.json". Passing both
    // values to one arg() call keeps a percent sequence inside the base from being taken for a
    // placeholder.
    return QStringLiteral("%1%2").arg(baseUrl(), path);
}

void setApiToken(const QString &token)
{
    ZmHttpManager::instance()->setToken(token);
}

QString md5Hex(const QString &text)
{
    // Hashes the UTF-8 bytes and yields 32 lower-case hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Takes a complete URL and leaves the base address out; a path has to go through apiUrl() first.
ZmHttpRequest *apiPost(const QString &url, const QJsonObject &body)
{
    return ZmHttpManager::instance()->post(url, compact(body), kApiTimeoutMs);
}

ZmHttpRequest *apiGet(const QString &url)
{
    return ZmHttpManager::instance()->get(url, kApiTimeoutMs);
}

// The caller chooses the time limit here, whereas the other requests all use kApiTimeoutMs.
ZmHttpFileRequest *apiDownload(const QString &url, const QString &localPath, int timeoutMs)
{
    return ZmHttpManager::instance()->download(url, localPath, timeoutMs);
}

// Expects the password as typed: it is hashed here, so a digest passed in would be hashed a second
// time. The platform and language are fixed strings, while osVer is read from the running system.
ZmHttpRequest *apiAuthLogin(const QString &account, const QString &password, const QString &appKey,
                            const QString &userType, const QString &macId)
{
    // Never the clear password: only its digest leaves the program.
    return postPath("auth/login.json", QJsonObject{{"account", account},
                                                   {"password", md5Hex(password)},
                                                   {"channelCode", "official"},
                                                   {"platform", "windows"},
                                                   {"language", "zh"},
                                                   {"macId", macId},
                                                   {"appKey", appKey},
                                                   {"userType", userType},
                                                   {"osVer", QSysInfo::productVersion()}});
}

ZmHttpRequest *apiServeAgoraSign(int account)
{
    return postPath("serve/agora/sign.json", QJsonObject{{"account", account}});
}

ZmHttpRequest *apiTeacherInfo()
{
    return postEmpty("teacher/info.json");
}

ZmHttpRequest *apiStudentInfo()
{
    return postEmpty("student/info.json");
}

ZmHttpRequest *apiStudentEdit(const QJsonObject &body)
{
    return postPath("student/edit.json", body);
}

ZmHttpRequest *apiServeSendCode(const QString &phoneNum, bool isRegister)
{
    return postPath("serve/sendcode.json",
                    QJsonObject{{"phoneNum", phoneNum}, {"type", isRegister ? "register" : "findpass"}});
}

ZmHttpRequest *apiServeStudentFindPass(const QString &phoneNum, const QString &password, const QString &checkCode)
{
    return postPath("serve/student/findpass.json",
                    QJsonObject{{"phoneNum", phoneNum}, {"password", password}, {"checkCode", checkCode}});
}

ZmHttpRequest *apiServeNowTime()
{
    return postEmpty("serve/nowtime.json");
}

ZmHttpRequest *apiStudentDateLessonList(qint64 date)
{
    // The page is fixed, so a caller can get at most the first 100 entries it asks for. The date
    // goes in as a double, which holds whole numbers exactly up to 2^53.
    return postPath("student/date/lesson/list.json",
                    QJsonObject{{"date", double(date)}, {"currentPage", 0}, {"pageSize", 100}});
}

ZmHttpRequest *apiTeacherLessonList(qint64 startTime, qint64 endTime)
{
    return postPath("teacher/lesson/list.json",
                    QJsonObject{{"startTime", double(startTime)}, {"endTime", double(endTime)}});
}

ZmHttpRequest *apiCourseEmployeeCourseList(int currentPage, int pageSize)
{
    return postPath("course/employee/courselist.json",
                    QJsonObject{{"currentPage", currentPage}, {"pageSize", pageSize}});
}

ZmHttpRequest *apiCourseLessonDetail(int id)
{
    return postPath("course/lesson/detail.json", QJsonObject{{"id", id}});
}

ZmHttpRequest *apiCourseLessonAgoraEnter(int id, int uid)
{
    return postPath("course/lesson/agoraEnter.json", QJsonObject{{"id", id}, {"uid", uid}});
}

// The id is text here but a number in apiCourseLessonAgoraEnter(), so lesson 12 is sent as "12" on
// leaving and as 12 on entering.
ZmHttpRequest *apiCourseLessonAgoraLeave(int uid, const QString &id)
{
    return postPath("course/lesson/agoraLeave.json", QJsonObject{{"uid", uid}, {"id", id}});
}

ZmHttpRequest *apiServeCourseFileGetMaterial(int id)
{
    return postPath("serve/course/file/getmaterial.json", QJsonObject{{"id", id}});
}

ZmHttpRequest *apiServeCourseVideoUpload(const QString &url, const QString &fileName, const QString &host,
                                         const QString &teacherLessonId, qint64 fileSize)
{
    return postPath("serve/course/video/upload.json", QJsonObject{{"url", url},
                                                                  {"fileName", fileName},
                                                                  {"host", host},
                                                                  {"teacherLessonId", teacherLessonId},
                                                                  {"fileSize", double(fileSize)}});
}

ZmHttpRequest *apiServeCourseAudioUpload(const QString &url, const QString &fileName, const QString &host,
                                         const QString &teacherLessonId, qint64 fileSize, int tchVideoId)
{
    return postPath("serve/course/audio/upload.json", QJsonObject{{"url", url},
                                                                  {"fileName", fileName},
                                                                  {"host", host},
                                                                  {"teacherLessonId", teacherLessonId},
                                                                  {"fileSize", double(fileSize)},
                                                                  {"tchVideoId", tchVideoId}});
}

ZmHttpRequest *apiServeDebugLogReport(const QString &userType, int lessonId, const QString &logUrl)
{
    return postPath("serve/debugLog/report.json",
                    QJsonObject{{"userType", userType}, {"lessonId", lessonId}, {"logUrl", logUrl}});
}

ZmHttpRequest *apiUpyunNode()
{
    const QString base = ZmAppConfig::instance().startupOption(QStringLiteral("upyunNodeUrl"));
    // The option must not contain a query of its own, since "?" is added here. The seconds in t
    // make the URL change over time, so a cache keyed by URL does not repeat an old answer. arg()
    // applies to the literal alone and leaves percent signs in the base untouched.
    const QString url = base + QStringLiteral("?_upnode&t=%1").arg(QDateTime::currentSecsSinceEpoch());
    return ZmHttpManager::instance()->get(url, kApiTimeoutMs);
}
