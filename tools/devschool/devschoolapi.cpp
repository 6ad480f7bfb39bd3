/*
 * Answers the school's JSON calls. The constructor loads or makes the application keys and may
 * seed the demo data; installRoutes() then binds each path to a member function. For every call
 * route() records the request, looks up the session, checks the access level and turns the
 * handler's Reply into the HTTP response. Handlers read and change accounts, lessons and materials
 * in m_data under its mutex, which also covers the sent codes; sessions, tokens and base addresses
 * come from m_state. A session opened by authLogin() carries the user type, id and uid that later
 * handlers compare with the request and the lessons.
 */
#include "devschoolapi.h"
#include "devschooltls.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>

#include <cmath>

namespace {

const char kJson[] = "application/json";

// Makes a random key of 32 lower-case hexadecimal characters: 16 bytes, two digits each. The
// constructor relies on this length when it decides whether a stored key is usable.
QString randomHex32()
{
    QByteArray bytes(16, '\0');
    // bounded(256) yields 0 to 255, so each byte value can occur.
    for (char &b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

// Limits for employeeCourseList(). The largest offset is about 1000000 * 10000 = 10^10, which is
// too big for 32 bits but fits a qint64 easily.
const qint64 kMaxPage = 1000000;
const qint64 kMaxPageSize = 10000;

// Milliseconds travel as JSON numbers, that is as doubles, which hold whole numbers exactly up to
// 2^53. Anything that is not a number, a string included, becomes 0.
qint64 toMs(const QJsonValue &v)
{
    return qint64(v.toDouble());
}

// A whole number from a request, or `fallback` when it is none (too large,
// fractional, not a number).
qint64 toWhole(const QJsonValue &v, qint64 fallback)
{
    // Stays false for null, booleans, arrays, objects and absent values, so these end in the
    // fallback too.
    bool ok = false;
    qint64 n = 0;
    if (v.isString()) {
        // Digits sent as text are accepted: "12" gives 12, while "2.5" or an empty text leaves ok
        // false.
        n = v.toString().toLongLong(&ok);
    } else if (v.isDouble()) {
        const double d = v.toDouble();
        // The range is checked before the cast below, because converting a double that does not
        // fit a qint64 is undefined. Below 1e15 each whole number is exact; 3.0 passes and 2.5
        // does not.
        ok = std::isfinite(d) && std::abs(d) < 1e15 && d == std::floor(d);
        n = ok ? qint64(d) : 0;
    }
    return ok ? n : fallback;
}

// Reads an id sent either as a number or as text, so 42 and "42" both give 42. Text that is no
// number, a fraction or an absent value gives 0, which the callers then look up or compare like
// any other id.
int toInt(const QJsonValue &v)
{
    if (v.isString())
        return v.toString().toInt();
    return v.toInt();
}

// The material's id in the form of a one-element JSON array, as text: 7 becomes "[7]".
QString courseware(int materialId)
{
    return QStringLiteral("[%1]").arg(materialId);
}

} // namespace

// Keeps a reference to the state, which must therefore outlive this object. The keys are settled
// here, before any route can ask for them.
DevSchoolApi::DevSchoolApi(DevSchoolState &state) : m_state(state)
{
    // Application keys: made once per data folder and kept there.
    const QString keyFile = state.dataDir() + QStringLiteral("/appkeys.json");
    QFile f(keyFile);
    // A missing or unparsable file leaves m_appKeys empty, and the loop below then makes all three
    // keys.
    if (f.open(QIODevice::ReadOnly))
        m_appKeys = QJsonDocument::fromJson(f.readAll()).object();
    // Closed so that the same QFile object can be opened again for writing below.
    f.close();
    bool changed = false;
    for (const char *role : {"teacher", "student", "employee"}) {
        // An absent key reads as an empty text of size 0, so one test covers both missing and
        // wrongly sized keys. Keys of the right size stay as they are, and clients that hold them
        // keep working.
        if (m_appKeys.value(QLatin1String(role)).toString().size() != 32) {
            m_appKeys.insert(QLatin1String(role), randomHex32());
            changed = true;
        }
    }
    // Written only when a key was made. If the file cannot be opened, the new keys still serve
    // this run but are made afresh at the next start.
    if (changed && devSchoolOpenPrivateFile(f, keyFile))
        f.write(QJsonDocument(m_appKeys).toJson());
    if (state.seedDemo)
        m_data.seed(state.dataDir(), QDateTime::currentMSecsSinceEpoch(), state.coursewareDir);
}

// There is nothing to start: the handlers run on the server passed to installRoutes().
bool DevSchoolApi::start()
{
    return true;
}

// Gives an empty text for an unknown user type, so a caller must first make sure that the type
// exists, as authLogin() does.
QString DevSchoolApi::appKey(const QString &userType) const
{
    return m_appKeys.value(userType).toString();
}

// ---------------------------------------------------------------------------
// Routes. Each path below "/api/" is one POST handled by a member function.
void DevSchoolApi::installRoutes(httplib::Server &server)
{
    // Sign-in and users
    route(server, "auth/login.json", &DevSchoolApi::authLogin, Access::Anyone);
    // Access::User shuts out only missing and anonymous sessions. Whether the caller is a teacher,
    // a student or an employee is checked by the handlers that depend on it.
    route(server, "teacher/info.json", &DevSchoolApi::teacherInfo, Access::User);
    route(server, "student/info.json", &DevSchoolApi::studentInfo, Access::User);
    route(server, "student/edit.json", &DevSchoolApi::studentEdit, Access::User);
    route(server, "serve/agora/sign.json", &DevSchoolApi::serveAgoraSign, Access::User);
    // These two need just a session, because a user who forgot the password reaches them with the
    // anonymous one from authLogin().
    route(server, "serve/sendcode.json", &DevSchoolApi::serveSendCode, Access::Session);
    route(server, "serve/student/findpass.json", &DevSchoolApi::serveStudentFindPass, Access::Session);
    // Server clock
    route(server, "serve/nowtime.json", &DevSchoolApi::serveNowTime, Access::Anyone);
    // Lessons
    route(server, "student/date/lesson/list.json", &DevSchoolApi::studentDateLessonList, Access::User);
    route(server, "teacher/lesson/list.json", &DevSchoolApi::teacherLessonList, Access::User);
    route(server, "course/employee/courselist.json", &DevSchoolApi::employeeCourseList, Access::User);
    route(server, "course/lesson/detail.json", &DevSchoolApi::lessonDetail, Access::User);
    route(server, "course/lesson/agoraEnter.json", &DevSchoolApi::lessonAgoraEnter, Access::User);
    route(server, "course/lesson/agoraLeave.json", &DevSchoolApi::lessonAgoraLeave, Access::User);
    // Materials and uploads
    route(server, "serve/course/file/getmaterial.json", &DevSchoolApi::getMaterial, Access::User);
    route(server, "serve/course/video/upload.json", &DevSchoolApi::videoUpload, Access::User);
    route(server, "serve/course/audio/upload.json", &DevSchoolApi::audioUpload, Access::User);
    route(server, "serve/debugLog/report.json", &DevSchoolApi::debugLogReport, Access::User);
}

// Registers one POST route and wraps the handler with the steps common to all calls: record,
// parse, find the session, check access, answer. The lambda captures this object, which must exist
// as long as the server can call it.
void DevSchoolApi::route(httplib::Server &server, const char *path, Handler handler, Access access)
{
    const std::string full = std::string("/api/") + path;
    const QString name = QString::fromLatin1(path);
    server.Post(full, [this, name, handler, access](const httplib::Request &req, httplib::Response &res) {
        DevSchoolRequest record;
        record.method = QString::fromStdString(req.method);
        record.path = QString::fromStdString(req.path);
        // HTTP header names ignore case, so they are stored in lower case; the lookup of
        // "auth-token" below depends on that.
        for (const auto &h : req.headers)
            record.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
        record.body = QByteArray::fromStdString(req.body);
        // Recorded before the access check, so that refused calls appear in the record as well.
        m_state.recordRequest(record);

        Call call;
        call.path = name;
        // A body that is not a JSON object becomes an empty one. Handlers then see absent fields
        // and need no parse check of their own.
        call.body = QJsonDocument::fromJson(record.body).object();
        // Without a usable token this session is not valid. Handlers with Access::Anyone run even
        // so and must not rely on it.
        call.session = m_state.session(record.headers.value(QStringLiteral("auth-token")));
        Reply reply;
        // Each level is spelled out, so a call that matches none of the three is turned away.
        const bool allowed = access == Access::Anyone
                             || (access == Access::Session && call.session.isValid())
                             || (access == Access::User && call.session.isValid()
                                 && call.session.userType != QLatin1String("anonymous"));
        if (!allowed) {
            // The one place where the HTTP status differs from 200. The "-1" in the body sets this
            // case apart from the "0" of refuse().
            reply.httpStatus = 401;
            reply.json = QJsonObject{{"status", "-1"}, {"msg", "please sign in again"}};
        } else {
            reply = (this->*handler)(call);
        }
        res.status = reply.httpStatus;
        res.set_content(QJsonDocument(reply.json).toJson(QJsonDocument::Compact).toStdString(), kJson);
    });
}

// Builds a success reply. Called without an argument it gets a null value and leaves "data" out,
// rather than sending "data": null.
DevSchoolApi::Reply DevSchoolApi::ok(const QJsonValue &data)
{
    Reply r;
    r.json = QJsonObject{{"status", "1"}, {"msg", "success"}};
    if (!data.isUndefined() && !data.isNull())
        r.json.insert(QStringLiteral("data"), data);
    return r;
}

// Builds a refusal. The HTTP status stays 200; the client recognises the refusal by "status" "0"
// and reads the reason in "msg".
DevSchoolApi::Reply DevSchoolApi::refuse(const QString &msg)
{
    Reply r;
    r.json = QJsonObject{{"status", "0"}, {"msg", msg}};
    return r;
}

// ---------------------------------------------------------------------------
// Sign-in and users

DevSchoolApi::Reply DevSchoolApi::authLogin(const Call &call)
{
    const QString userType = call.body.value(QStringLiteral("userType")).toString();
    const QString login = call.body.value(QStringLiteral("account")).toString();
    const QString password = call.body.value(QStringLiteral("password")).toString();
    // Must come before the key comparison: for an unknown type appKey() is empty and would equal
    // an absent "appKey" in the request.
    if (!m_appKeys.contains(userType))
        return refuse(QStringLiteral("unknown user type"));
    if (call.body.value(QStringLiteral("appKey")).toString() != appKey(userType))
        return refuse(QStringLiteral("invalid app key"));

    const QJsonObject verDet{{"externalLink", ""}, {"versionDesc", ""}, {"versionName", "3.4.3"}, {"updateStatus", "0"}};
    // Before a password reset the client signs in anonymously as a student.
    if (login.isEmpty() && userType == QLatin1String("student")) {
        // This session has no account behind it. Its type fails the Access::User test in route(),
        // so it opens just the routes that ask for Access::Session.
        DevSchoolSession s;
        s.userType = QStringLiteral("anonymous");
        return ok(QJsonObject{{"token", m_state.openSession(s)}, {"uid", 0}, {"verDet", verDet}});
    }

    // The lock stays held while the account pointer is in use, as other handlers change accounts
    // under the same mutex.
    std::lock_guard<std::mutex> lock(m_data.mutex());
    const DevSchoolAccount *a = m_data.findByLogin(userType, login);
    // The client sends the password already in its stored, hashed form. Lower-casing makes
    // hexadecimal digits of either case match. An unknown login and a wrong password get the same
    // answer.
    if (!a || a->passwordMd5 != password.toLower())
        return refuse(QStringLiteral("account or password error"));
    DevSchoolSession s;
    s.userType = userType;
    // The session keeps two numbers: id finds the account and its lessons, uid is what the
    // signalling and channel calls compare with. The "uid" field of the reply carries the
    // account's id.
    s.id = a->id;
    s.uid = a->uid();
    return ok(QJsonObject{{"token", m_state.openSession(s)}, {"uid", a->id}, {"verDet", verDet}});
}

// Answers with the caller's own profile; the account comes from the session, not from the request.
DevSchoolApi::Reply DevSchoolApi::teacherInfo(const Call &call)
{
    std::lock_guard<std::mutex> lock(m_data.mutex());
    const DevSchoolAccount *a = m_data.findAccount(call.session.userType, call.session.id);
    if (!a || call.session.userType != QLatin1String("teacher"))
        return refuse(QStringLiteral("not a teacher"));
    // A copy, so that adding the id does not change the stored profile.
    QJsonObject data = a->profile;
    data.insert(QStringLiteral("id"), a->id);
    return ok(data);
}

DevSchoolApi::Reply DevSchoolApi::studentInfo(const Call &call)
{
    std::lock_guard<std::mutex> lock(m_data.mutex());
    const DevSchoolAccount *a = m_data.findAccount(call.session.userType, call.session.id);
    if (!a || call.session.userType != QLatin1String("student"))
        return refuse(QStringLiteral("not a student"));
    // A copy again: the id, phone number and class dates below go into the reply and not into the
    // stored profile.
    QJsonObject data = a->profile;
    data.insert(QStringLiteral("id"), a->id);
    data.insert(QStringLiteral("phoneNum"), a->phone);

    // Class dates from two weeks back to two weeks ahead, by local day.
    const QDate today = QDate::currentDate();
    QJsonArray dates;
    // Gives 29 entries, today included, in ascending order.
    for (int d = -14; d <= 14; ++d) {
        const QDate day = today.addDays(d);
        const qint64 from = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
        // The end is the next local midnight and not 24 hours later, since a day on which the
        // clocks change lasts 23 or 25 hours. The end is excluded: a lesson at 00:00 counts for
        // the day that begins then.
        const qint64 to = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
        bool has = false;
        for (const auto &l : m_data.lessons())
            has = has || (l.studentIds.contains(a->id) && l.startTime >= from && l.startTime < to);
        dates.append(QJsonObject{{"date", double(from)}, {"hasClass", has}});
    }
    data.insert(QStringLiteral("classDateList"), dates);
    return ok(data);
}

// Changes the caller's own profile. All checks come before the first insert, so a refused request
// leaves the profile untouched.
DevSchoolApi::Reply DevSchoolApi::studentEdit(const Call &call)
{
    std::lock_guard<std::mutex> lock(m_data.mutex());
    DevSchoolAccount *a = m_data.findAccount(call.session.userType, call.session.id);
    if (!a || call.session.userType != QLatin1String("student"))
        return refuse(QStringLiteral("not a student"));
    // The id is optional, but when it is sent it must be the caller's.
    if (call.body.contains(QStringLiteral("id")) && toInt(call.body.value(QStringLiteral("id"))) != a->id)
        return refuse(QStringLiteral("not your profile"));
    if (call.body.contains(QStringLiteral("profilePictureUrl"))) {
        // No picture, a picture of this school's storage, or a web address.
        const QJsonValue v = call.body.value(QStringLiteral("profilePictureUrl"));
        const QString picture = v.toString();
        const QUrl url(picture, QUrl::StrictMode);
        const bool web = url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            && !url.host().isEmpty();
        // m_storedObject is empty until setStoredObjectCheck() is called, and calling an empty
        // std::function throws. Without a check, a name that has no scheme is refused.
        const bool stored = url.scheme().isEmpty() && m_storedObject && m_storedObject(picture);
        // The type is tested separately because a number or null reads as an empty text and would
        // otherwise pass as "no picture".
        if (!v.isString() || picture.size() > 1024 || (!picture.isEmpty() && !web && !stored))
            return refuse(QStringLiteral("profilePictureUrl must name a picture in this school's storage or be an "
                                         "http(s) address"));
    }
    // Only these fields can be changed here; other keys in the request are ignored. A field that
    // is absent keeps its old value.
    for (const char *key : {"name", "englishName", "sex", "age", "school", "studentLevel", "profilePictureUrl",
                            "birthday", "address", "grade", "provinceCode", "cityCode", "areaCode"}) {
        const QString k = QLatin1String(key);
        if (call.body.contains(k))
            a->profile.insert(k, call.body.value(k));
    }
    return ok();
}

DevSchoolApi::Reply DevSchoolApi::serveAgoraSign(const Call &call)
{
    // Only for the caller's own signalling number.
    const int account = toInt(call.body.value(QStringLiteral("account")));
    if (account != call.session.uid)
        return refuse(QStringLiteral("account does not match the signed-in user"));
    const QString token = m_state.issueSignalToken(QString::number(account));
    return ok(QJsonObject{{"token", token}});
}

// Notes the code that serveStudentFindPass() will expect for this phone number. Asking again
// replaces the entry, so there is at most one code per number.
DevSchoolApi::Reply DevSchoolApi::serveSendCode(const Call &call)
{
    const QString phone = call.body.value(QStringLiteral("phoneNum")).toString();
    std::lock_guard<std::mutex> lock(m_data.mutex());
    if (!m_data.findStudentByPhone(phone))
        return refuse(QStringLiteral("phone number not registered"));
    m_sentCodes.insert(phone, demoCheckCode());
    return ok();
}

// Second step of the password reset: takes the code noted by serveSendCode() and stores the new
// password hash.
DevSchoolApi::Reply DevSchoolApi::serveStudentFindPass(const Call &call)
{
    const QString phone = call.body.value(QStringLiteral("phoneNum")).toString();
    // Lower case, because authLogin() compares the stored hash with a lower-cased one.
    const QString password = call.body.value(QStringLiteral("password")).toString().toLower();
    const QString code = call.body.value(QStringLiteral("checkCode")).toString();
    std::lock_guard<std::mutex> lock(m_data.mutex());
    DevSchoolAccount *a = m_data.findStudentByPhone(phone);
    // The test for an empty code matters: with no code noted, value() is empty and would equal an
    // absent "checkCode".
    if (!a || m_sentCodes.value(phone).isEmpty() || m_sentCodes.value(phone) != code)
        return refuse(QStringLiteral("wrong verification code"));
    // An MD5 hash has 32 hexadecimal digits. Checked after the code but before the code is used
    // up, so the client can try again with the same code.
    if (password.size() != 32)
        return refuse(QStringLiteral("invalid password"));
    // A code works for one successful reset.
    m_sentCodes.remove(phone);
    a->passwordMd5 = password;
    return ok();
}

// Milliseconds since 1970 in UTC. The conversion to double loses nothing, as present values of
// about 1.7e12 are far below 2^53.
DevSchoolApi::Reply DevSchoolApi::serveNowTime(const Call &)
{
    return ok(QJsonObject{{"nowtimems", double(QDateTime::currentMSecsSinceEpoch())}});
}

// ---------------------------------------------------------------------------
// Lessons

QJsonObject DevSchoolApi::memberJson(const DevSchoolAccount *a) const
{
    // A lesson may name an account that is not found; it then appears as an empty object and the
    // rest of the reply still gets built.
    if (!a)
        return QJsonObject();
    // A profile field that does not exist gives an undefined value, which QJsonObject does not
    // insert, so the key is simply missing from the reply.
    QJsonObject o{{"id", a->id}, {"profilePictureUrl", a->profile.value(QStringLiteral("profilePictureUrl"))}};
    if (a->userType == QLatin1String("teacher")) {
        o.insert(QStringLiteral("firstName"), a->profile.value(QStringLiteral("firstName")));
        o.insert(QStringLiteral("lastName"), a->profile.value(QStringLiteral("lastName")));
    } else {
        for (const char *key : {"name", "englishName", "age"})
            o.insert(QLatin1String(key), a->profile.value(QLatin1String(key)));
        o.insert(QStringLiteral("phoneNum"), a->phone);
    }
    return o;
}

// Builds the part that the student, teacher and detail replies share. The values are copied out of
// the lesson, so the result no longer depends on the lock.
QJsonObject DevSchoolApi::lessonJson(const DevSchoolLesson &l) const
{
    QJsonArray videos;
    // Recordings of the demo data are paths on these services.
    for (const QString &url : l.videoUrls)
        videos.append(QJsonObject{{"wareUrl", url.startsWith(QLatin1Char('/')) ? m_state.baseUrl() + url : url}});
    return QJsonObject{{"id", l.lessonId},
                       {"tchLessonId", l.tchLessonId},
                       {"courseware", courseware(l.materialId)},
                       {"name", l.name},
                       {"englishName", l.englishName},
                       {"startTime", double(l.startTime)},
                       {"endTime", double(l.endTime)},
                       {"posterUrl", ""},
                       {"videoFiles", videos}};
}

// Decides who may see a lesson: employees see each one, teachers those they give, students those
// they are listed in. The type is tested before the id, so a teacher with id 5 is not taken for
// the student with id 5. An anonymous session matches nothing.
bool DevSchoolApi::isMember(const DevSchoolLesson &l, const DevSchoolSession &s) const
{
    if (s.userType == QLatin1String("employee"))
        return true;
    if (s.userType == QLatin1String("teacher"))
        return l.teacherId == s.id;
    return s.userType == QLatin1String("student") && l.studentIds.contains(s.id);
}

DevSchoolApi::Reply DevSchoolApi::studentDateLessonList(const Call &call)
{
    const qint64 from = toMs(call.body.value(QStringLiteral("date")));
    // The window covers 86400000 ms from the given moment, with the end excluded.
    const qint64 to = from + 24LL * 3600 * 1000;
    const QString previewHost = m_state.baseUrl().mid(int(qstrlen("http://")));
    std::lock_guard<std::mutex> lock(m_data.mutex());
    // Pointers to the stored lessons, to sort without copying them. They hold only while the data
    // mutex is held, so the reply is built under the same lock.
    QVector<const DevSchoolLesson *> found;
    for (const auto &l : m_data.lessons())
        if (isMember(l, call.session) && l.startTime >= from && l.startTime < to)
            found.append(&l);
    std::sort(found.begin(), found.end(),
              [](const DevSchoolLesson *a, const DevSchoolLesson *b) { return a->startTime < b->startTime; });
    QJsonArray list;
    for (const DevSchoolLesson *l : found) {
        QJsonArray students;
        for (int id : l->studentIds)
            students.append(memberJson(m_data.findAccount(QStringLiteral("student"), id)));
        list.append(QJsonObject{
            {"lesson", lessonJson(*l)},
            {"courseLevel", l->courseLevel},
            {"teacher", memberJson(m_data.findAccount(QStringLiteral("teacher"), l->teacherId))},
            {"studentList", students},
            {"previewDto", QJsonObject{{"fileResource", QJsonObject{{"host", previewHost},
                                                                    {"url", QStringLiteral("/files/preview/%1.html").arg(l->materialId)}}}}}});
    }
    return ok(QJsonObject{{"courseList", list}, {"total", list.size()}});
}

// Lists the caller's lessons from startTime up to, but not including, endTime, grouped by course.
DevSchoolApi::Reply DevSchoolApi::teacherLessonList(const Call &call)
{
    const qint64 from = toMs(call.body.value(QStringLiteral("startTime")));
    const qint64 to = toMs(call.body.value(QStringLiteral("endTime")));
    std::lock_guard<std::mutex> lock(m_data.mutex());
    // One entry per course, each with its lessons in the range.
    QVector<int> courses;
    QHash<int, QJsonObject> courseJson;
    QHash<int, QJsonArray> lessons;
    for (const auto &l : m_data.lessons()) {
        if (!isMember(l, call.session) || l.startTime < from || l.startTime >= to)
            continue;
        if (!courses.contains(l.tchCourseId)) {
            courses.append(l.tchCourseId);
            courseJson.insert(l.tchCourseId, QJsonObject{{"tchCourseId", l.tchCourseId},
                                                         {"courseName", l.courseName},
                                                         {"courseLevel", l.courseLevel},
                                                         {"courseType", l.courseType}});
        }
        // operator[] creates an empty array at a course's first lesson.
        lessons[l.tchCourseId].append(lessonJson(l));
    }
    QJsonArray list;
    for (int id : courses) {
        QJsonObject c = courseJson.value(id);
        c.insert(QStringLiteral("subLessonList"), lessons.value(id));
        list.append(c);
    }
    return ok(QJsonObject{{"courseList", list}});
}

DevSchoolApi::Reply DevSchoolApi::employeeCourseList(const Call &call)
{
    if (call.session.userType != QLatin1String("employee"))
        return refuse(QStringLiteral("not an employee"));
    // Absent or below one: the first page, one per page. Beyond the limits:
    // refused, never a loop over numbers that do not fit.
    const qint64 page = qMax<qint64>(1, toWhole(call.body.value(QStringLiteral("currentPage")), 1));
    const qint64 pageSize = qMax<qint64>(1, toWhole(call.body.value(QStringLiteral("pageSize")), 1));
    if (page > kMaxPage || pageSize > kMaxPageSize)
        return refuse(QStringLiteral("bad paging"));
    // Taken once, so that all rows of a reply are judged at the same moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto statusOf = [now](const DevSchoolLesson &l, int uid, bool teacher) {
        // Presence wins over the clock: someone who enters before the start or stays past the end
        // is "inclass". The clock decides for the others: "wait" before the start, "normal" after
        // the end, and in between a missing teacher is "late" and a missing student
        // "student_absent".
        if (l.present.contains(uid))
            return QStringLiteral("inclass");
        if (now < l.startTime)
            return QStringLiteral("wait");
        if (now > l.endTime)
            return QStringLiteral("normal");
        return teacher ? QStringLiteral("late") : QStringLiteral("student_absent");
    };
    std::lock_guard<std::mutex> lock(m_data.mutex());
    // In the order of their start.
    QVector<const DevSchoolLesson *> lessons;
    for (const auto &l : m_data.lessons())
        lessons.append(&l);
    // Stable, so lessons with the same start keep their stored order and do not change places
    // between the requests for two pages.
    std::stable_sort(lessons.begin(), lessons.end(),
                     [](const DevSchoolLesson *a, const DevSchoolLesson *b) { return a->startTime < b->startTime; });
    // The rows are built for all lessons and cut to the page afterwards, so "total" counts every
    // lesson and not just those of the page.
    QJsonArray all;
    for (const DevSchoolLesson *lp : qAsConst(lessons)) {
        const DevSchoolLesson &l = *lp;
        const DevSchoolAccount *teacher = m_data.findAccount(QStringLiteral("teacher"), l.teacherId);
        QJsonArray students;
        for (int id : l.studentIds) {
            const DevSchoolAccount *s = m_data.findAccount(QStringLiteral("student"), id);
            // A student without an account is left out here, whereas memberJson() would give an
            // empty object.
            if (!s)
                continue;
            students.append(QJsonObject{{"englishName", s->profile.value(QStringLiteral("englishName"))},
                                        {"name", s->profile.value(QStringLiteral("name"))},
                                        {"phoneNum", s->phone},
                                        {"studentStatus", statusOf(l, s->uid(), false)},
                                        {"studyConsultantName", "Lily"}});
        }
        all.append(QJsonObject{
            {"courseLessonName", l.englishName},
            {"courseType", l.courseType},
            {"courseWare", courseware(l.materialId)},
            {"startTime", double(l.startTime)},
            {"endTime", double(l.endTime)},
            {"lessonId", l.tchLessonId},
            {"tchCourseId", l.tchCourseId},
            {"teacherName", teacher ? teacher->profile.value(QStringLiteral("firstName")).toString() : QString()},
            {"teacherStatus", teacher ? statusOf(l, teacher->uid(), true) : QStringLiteral("wait")},
            {"studentList", students}});
    }
    QJsonArray pageItems;
    // Pages count from 1: page 3 with 20 per page starts at index 40 and ends at 59. A page past
    // the end gives an empty list with the same total.
    const qint64 first = (page - 1) * pageSize;
    for (qint64 i = first; i < all.size() && i < first + pageSize; ++i)
        pageItems.append(all.at(int(i)));
    return ok(QJsonObject{{"data", pageItems}, {"total", all.size()}, {"currentPage", double(page)},
                          {"pageSize", double(pageSize)}});
}

DevSchoolApi::Reply DevSchoolApi::lessonDetail(const Call &call)
{
    const int id = toInt(call.body.value(QStringLiteral("id")));
    std::lock_guard<std::mutex> lock(m_data.mutex());
    const DevSchoolLesson *l = m_data.findLesson(id);
    // An unknown lesson and one the caller does not belong to get the same answer.
    if (!l || !isMember(*l, call.session))
        return refuse(QStringLiteral("lesson not found"));
    QJsonArray students;
    for (int sid : l->studentIds)
        students.append(memberJson(m_data.findAccount(QStringLiteral("student"), sid)));
    return ok(QJsonObject{{"type", l->courseType},
                          {"lesson", lessonJson(*l)},
                          {"teacher", memberJson(m_data.findAccount(QStringLiteral("teacher"), l->teacherId))},
                          {"studentList", students}});
}

// Marks the caller as present in the lesson, which employeeCourseList() shows as "inclass", and
// hands out the key for its channel.
DevSchoolApi::Reply DevSchoolApi::lessonAgoraEnter(const Call &call)
{
    const int id = toInt(call.body.value(QStringLiteral("id")));
    const int uid = toInt(call.body.value(QStringLiteral("uid")));
    if (uid != call.session.uid)
        return refuse(QStringLiteral("uid does not match the signed-in user"));
    {
        // The block ends the lock before the key is issued, as that step needs nothing from
        // m_data.
        std::lock_guard<std::mutex> lock(m_data.mutex());
        DevSchoolLesson *l = m_data.findLesson(id);
        if (!l || !isMember(*l, call.session))
            return refuse(QStringLiteral("lesson not found"));
        l->present.insert(uid);
    }
    // The lesson's id in decimal serves as the channel name, so all members who enter the same
    // lesson get keys for the same channel.
    const QString key = m_state.issueChannelKey(QString::number(id), QString::number(uid));
    return ok(QJsonObject{{"channelKey", key}});
}

DevSchoolApi::Reply DevSchoolApi::lessonAgoraLeave(const Call &call)
{
    const int id = toInt(call.body.value(QStringLiteral("id")));
    const int uid = toInt(call.body.value(QStringLiteral("uid")));
    std::lock_guard<std::mutex> lock(m_data.mutex());
    // An unknown lesson has nobody to remove and is answered with success as well.
    if (DevSchoolLesson *l = m_data.findLesson(id))
        l->present.remove(uid);
    return ok();
}

// ---------------------------------------------------------------------------
// Materials and uploads

DevSchoolApi::Reply DevSchoolApi::getMaterial(const Call &call)
{
    const int id = toInt(call.body.value(QStringLiteral("id")));
    // For a folder "unit1" the addresses below end in "/files/unit1/template.html" and
    // "/files/unit1.zip".
    const QString base = m_state.httpsBaseUrl() + QStringLiteral("/files/");
    std::lock_guard<std::mutex> lock(m_data.mutex());
    const DevSchoolMaterial *m = m_data.findMaterial(id);
    if (!m)
        return refuse(QStringLiteral("material not found"));
    // Packages are fetched over HTTPS (with Range): both addresses name the
    // HTTPS server; the package's address is the page folder's with ".zip".
    return ok(QJsonObject{{"id", m->id},
                          {"fileName", m->fileName},
                          {"url", base + m->folder + QStringLiteral("/template.html")},
                          {"zipUrl", base + m->folder + QStringLiteral(".zip")}});
}

DevSchoolApi::Reply DevSchoolApi::videoUpload(const Call &call)
{
    const int id = toInt(call.body.value(QStringLiteral("teacherLessonId")));
    const QString path = call.body.value(QStringLiteral("url")).toString();
    const QString fileName = call.body.value(QStringLiteral("fileName")).toString();
    // With an empty host this is just the path, which lessonJson() later completes with the base
    // address.
    const QString url = call.body.value(QStringLiteral("host")).toString() + path;
    // A recording of one of the caller's own lessons, named by its object key.
    if (!path.startsWith(QLatin1Char('/')) || fileName.isEmpty() || !path.endsWith(QLatin1Char('/') + fileName)
        || call.body.value(QStringLiteral("fileSize")).toDouble() <= 0)
        return refuse(QStringLiteral("bad recording"));
    std::lock_guard<std::mutex> lock(m_data.mutex());
    DevSchoolLesson *l = m_data.findLesson(id);
    // Not isMember(), which would also let in employees and the lesson's students.
    if (!l || call.session.userType != QLatin1String("teacher") || l->teacherId != call.session.id)
        return refuse(QStringLiteral("lesson not found"));
    // A client may report the same recording twice; it is listed once.
    if (!l->videoUrls.contains(url))
        l->videoUrls.append(url);
    return ok();
}

// Only acknowledges the call; the request itself was already recorded by route().
DevSchoolApi::Reply DevSchoolApi::audioUpload(const Call &)
{
    return ok();
}

DevSchoolApi::Reply DevSchoolApi::debugLogReport(const Call &)
{
    return ok();
}

// The module keeps a reference to the state, so the state must outlive it.
std::unique_ptr<DevSchoolModule> makeDevSchoolApi(DevSchoolState &state)
{
    return std::make_unique<DevSchoolApi>(state);
}
