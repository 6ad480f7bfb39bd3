#pragma once

#include "devschool.h"
#include "devschooldata.h"
#include "devschoolstate.h"

#include <QJsonObject>
#include <QJsonValue>

#include <functional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// The school's HTTP API under "/api/": sign-in, user information, lessons,
// materials, the server clock. Replies are JSON objects
// {"status": "1" | "0", "msg": text, "data": ...}; a request without a valid
// "Auth-Token" where one is needed gets HTTP 401.
class DevSchoolApi : public DevSchoolModule
{
public:
    explicit DevSchoolApi(DevSchoolState &state);

    void installRoutes(httplib::Server &server) override;
    bool start() override;

    // The application key that sign-in expects for "teacher", "student" or
    // "employee" (32 lower-case hexadecimal characters, kept in the data folder).
    QString appKey(const QString &userType) const;
    DevSchoolData &data() { return m_data; }
    // Whether a name is an object of the services' own storage: a profile
    // picture is such a name or an http(s) address.
    void setStoredObjectCheck(std::function<bool(const QString &name)> check) { m_storedObject = std::move(check); }
    // The code that the password reset expects after "serve/sendcode.json".
    static QString demoCheckCode() { return QStringLiteral("123456"); }

    // One call as a handler sees it.
    struct Call
    {
        QString path;            // below "/api/"
        QJsonObject body;        // the body parsed as a JSON object (empty when none)
        DevSchoolSession session;
    };
    struct Reply
    {
        int httpStatus = 200;
        QJsonObject json;
    };
    enum class Access { Anyone, Session, User };
    using Handler = Reply (DevSchoolApi::*)(const Call &);

private:
    void route(httplib::Server &server, const char *path, Handler handler, Access access);
    static Reply ok(const QJsonValue &data = QJsonValue());
    static Reply refuse(const QString &msg);

    // Sign-in and users
    Reply authLogin(const Call &call);
    Reply teacherInfo(const Call &call);
    Reply studentInfo(const Call &call);
    Reply studentEdit(const Call &call);
    Reply serveAgoraSign(const Call &call);
    Reply serveSendCode(const Call &call);
    Reply serveStudentFindPass(const Call &call);
    // Server clock
    Reply serveNowTime(const Call &call);
    // Lessons
    Reply studentDateLessonList(const Call &call);
    Reply teacherLessonList(const Call &call);
    Reply employeeCourseList(const Call &call);
    Reply lessonDetail(const Call &call);
    Reply lessonAgoraEnter(const Call &call);
    Reply lessonAgoraLeave(const Call &call);
    // Materials and uploads
    Reply getMaterial(const Call &call);
    Reply videoUpload(const Call &call);
    Reply audioUpload(const Call &call);
    Reply debugLogReport(const Call &call);

    // Helpers (the data mutex held)
    QJsonObject lessonJson(const DevSchoolLesson &l) const;
    QJsonObject memberJson(const DevSchoolAccount *a) const;
    bool isMember(const DevSchoolLesson &l, const DevSchoolSession &s) const;

    DevSchoolState &m_state;
    std::function<bool(const QString &name)> m_storedObject;
    DevSchoolData m_data;
    QJsonObject m_appKeys;
    QHash<QString, QString> m_sentCodes; // phone -> code (under the data mutex)
};
