#pragma once

#include <QJsonObject>
#include <QString>

class ZmHttpRequest;
class ZmHttpFileRequest;

// The school's API: one function per operation. Each posts its compact JSON
// body to the API base address plus the operation's path with a time-out of
// 30000 ms and returns the request; the caller connects its signals.

// The base address (start-up option "url"); paths are appended without a separator.
void setApiBaseUrl(const QString &url);
QString apiBaseUrl();
QString apiUrl(const QString &path);
// The session token, sent as "Auth-Token" from now on.
void setApiToken(const QString &token);
// Lower-case hexadecimal MD5 of the UTF-8 text.
QString md5Hex(const QString &text);

// Full addresses (no base address in front).
ZmHttpRequest *apiPost(const QString &url, const QJsonObject &body);
ZmHttpRequest *apiGet(const QString &url);
ZmHttpFileRequest *apiDownload(const QString &url, const QString &localPath, int timeoutMs);

ZmHttpRequest *apiAuthLogin(const QString &account, const QString &password, const QString &appKey,
                            const QString &userType, const QString &macId);
ZmHttpRequest *apiServeAgoraSign(int account);
ZmHttpRequest *apiTeacherInfo();
ZmHttpRequest *apiStudentInfo();
ZmHttpRequest *apiStudentEdit(const QJsonObject &body);
ZmHttpRequest *apiServeSendCode(const QString &phoneNum, bool isRegister);
ZmHttpRequest *apiServeStudentFindPass(const QString &phoneNum, const QString &password, const QString &checkCode);
ZmHttpRequest *apiServeNowTime();
ZmHttpRequest *apiStudentDateLessonList(qint64 date);
ZmHttpRequest *apiTeacherLessonList(qint64 startTime, qint64 endTime);
ZmHttpRequest *apiCourseEmployeeCourseList(int currentPage, int pageSize);
ZmHttpRequest *apiCourseLessonDetail(int id);
ZmHttpRequest *apiCourseLessonAgoraEnter(int id, int uid);
ZmHttpRequest *apiCourseLessonAgoraLeave(int uid, const QString &id);
ZmHttpRequest *apiServeCourseFileGetMaterial(int id);
ZmHttpRequest *apiServeCourseVideoUpload(const QString &url, const QString &fileName, const QString &host,
                                         const QString &teacherLessonId, qint64 fileSize);
ZmHttpRequest *apiServeCourseAudioUpload(const QString &url, const QString &fileName, const QString &host,
                                         const QString &teacherLessonId, qint64 fileSize, int tchVideoId);
ZmHttpRequest *apiServeDebugLogReport(const QString &userType, int lessonId, const QString &logUrl);
// GET of the storage vendor's node detection (start-up option "upyunNodeUrl").
ZmHttpRequest *apiUpyunNode();
