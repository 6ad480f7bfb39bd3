/*
 * Keeps the teachers' evaluations of students in two maps and serves them over HTTP. Reads go
 * through query() and submissions through store(); both record the request, let allowed() check
 * teacher, lesson and student, and only then take m_mutex. The maps are loaded once in the
 * constructor, and each accepted submission writes the whole file again before it is answered.
 * allowed() releases the data mutex before m_mutex is taken, so the two are never held together
 * here.
 */
#include "devschool.h"
#include "devschooldata.h"
#include "devschoolstate.h"

#include <httplib.h>

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <mutex>

namespace {

// Longest text kept for one field of an evaluation; a submission with a
// longer one is refused whole (413), never stored cut.
const int kMaxText = 20000;

// The keys of a stored evaluation; anything else in a submission is dropped.
const char *const kScoreKeys[] = {"vocabulary", "expression", "grammar", "listening",
                                  "speech", "pronunciation", "interaction"};
const char *const kRegularKeys[] = {"learnComment", "goodComment", "betterComment"};
// One group of texts in "commentDto". The keys serve both for reading a submission and for writing
// the kept copy, so both have the same shape.
struct DtoGroup
{
    const char *name;  // sub-object of "commentDto", or nullptr for top-level texts
    QStringList keys;
};

QList<DtoGroup> dtoGroups()
{
    return {
        {"general_Description", {"general_Description_1", "general_Description_2", "general_Description_3",
                                 "general_Description_4"}},
        {"learning_Content", {"learning_Content_1", "learning_Content_2", "learning_Content_3",
                              "learning_Content_4", "learning_Content_5"}},
        {"suggestion", {"suggestion_1", "suggestion_2", "suggestion_3", "suggestion_4", "suggestion_5"}},
        {nullptr, {"ending_words", "suitable_level", "unit"}},
    };
}

// Gives an empty text for anything that is not a string, so a kept field is a string whatever was
// sent.
QString text(const QJsonValue &v)
{
    return v.toString();
}

// The comment service of the lesson evaluations, under "/comment/": one
// trial-lesson report and one regular-lesson comment per lesson and student.
// Replies are {"code": 0, "data": {...}}; "id" 0 means none stored; a
// submission with a text over 20000 characters is refused (413). Every
// request needs the "Auth-Token" of a signed-in teacher; only the teacher of
// the lesson reads and writes its evaluations, and only for its students.
// Evaluations are kept in <data>/comments.json, so they survive a restart.
class DevSchoolComments : public DevSchoolModule
{
public:
    // Loads without a lock, as no route exists yet that could reach the maps. Both references must
    // outlive the module.
    DevSchoolComments(DevSchoolState &state, DevSchoolData &data)
        : m_state(state), m_data(data), m_file(state.dataDir() + QStringLiteral("/comments.json"))
    {
        load();
    }

    void installRoutes(httplib::Server &server) override
    {
        // At most nine digits, so the largest id, 999999999, still fits an int and the conversion
        // in query() cannot overflow. Longer numbers do not match the route.
        server.Get(R"(/comment/queryExpireComment/(\d{1,9})/(\d{1,9}))",
                   [this](const httplib::Request &req, httplib::Response &res) { query(req, res, m_expire); });
        server.Get(R"(/comment/queryRegularComment/(\d{1,9})/(\d{1,9}))",
                   [this](const httplib::Request &req, httplib::Response &res) { query(req, res, m_regular); });
        // The last argument tells store() which kind it handles: false for a report that is
        // written once, true for a comment that may be replaced.
        server.Post("/comment/addExpire",
                    [this](const httplib::Request &req, httplib::Response &res) { store(req, res, m_expire, false); });
        server.Post("/comment/addOrUpdateRegular",
                    [this](const httplib::Request &req, httplib::Response &res) { store(req, res, m_regular, true); });
    }

private:
    using Store = QHash<QString, QJsonObject>; // "<teacherLessonId>/<stdId>" -> evaluation

    // Sends the same number as HTTP status and as "code", so a client can look at either.
    static void fail(httplib::Response &res, int status, const char *msg)
    {
        res.status = status;
        const QJsonObject o{{"code", status}, {"msg", QLatin1String(msg)}};
        res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    }

    static void reply(httplib::Response &res, const QJsonObject &data)
    {
        const QJsonObject o{{"code", 0}, {"msg", "success"}, {"data", data}};
        res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    }

    // Called first in both handlers, so that refused requests are recorded too. Header names are
    // lower-cased because HTTP ignores their case.
    void record(const httplib::Request &req)
    {
        DevSchoolRequest r;
        r.method = QString::fromStdString(req.method);
        r.path = QString::fromStdString(req.path);
        for (const auto &h : req.headers)
            r.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
        r.body = QByteArray::fromStdString(req.body);
        m_state.recordRequest(r);
    }

    // The signed-in teacher may see and write the evaluation of this student
    // of this lesson: 401 without a teacher's session, 403 for a lesson that
    // is not theirs or a student who is not in it.
    bool allowed(const httplib::Request &req, httplib::Response &res, int lessonId, int stdId)
    {
        // A missing header gives an empty token. On false the error response is already filled in,
        // and the caller just returns.
        const DevSchoolSession s = m_state.session(QString::fromStdString(req.get_header_value("Auth-Token")));
        if (s.userType != QLatin1String("teacher")) {
            fail(res, 401, "please sign in as a teacher");
            return false;
        }
        std::lock_guard<std::mutex> lock(m_data.mutex());
        const DevSchoolLesson *l = m_data.findLesson(lessonId);
        // The null test comes first because the other two read the lesson. One answer covers all
        // three cases.
        if (!l || l->teacherId != s.id || !l->studentIds.contains(stdId)) {
            fail(res, 403, "not a student of your lesson");
            return false;
        }
        return true;
    }

    // Lesson 12 and student 5 give "12/5". The slash keeps this apart from lesson 1 and student
    // 25. The same keys are used in the file.
    static QString key(int lessonId, int stdId)
    {
        return QString::number(lessonId) + QLatin1Char('/') + QString::number(stdId);
    }

    void query(const httplib::Request &req, httplib::Response &res, const Store &store)
    {
        record(req);
        // Match 0 is the whole path; the two captured numbers follow.
        const int lessonId = QString::fromStdString(req.matches[1]).toInt();
        const int stdId = QString::fromStdString(req.matches[2]).toInt();
        if (!allowed(req, res, lessonId, stdId))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        QJsonObject data = store.value(key(lessonId, stdId));
        // Real ids begin at 1, so 0 cannot be mistaken for a stored evaluation.
        if (data.isEmpty())
            data.insert(QStringLiteral("id"), 0);
        reply(res, data);
    }

    // Whether a text of the kept submission is longer than kMaxText.
    static bool tooLong(const QJsonObject &o)
    {
        // Descends into "commentDto" and its groups. Numbers read as an empty text and pass. A
        // text of exactly 20000 characters is still accepted.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.value().isObject() && tooLong(it.value().toObject()))
                return true;
            if (it.value().toString().size() > kMaxText)
                return true;
        }
        return false;
    }

    // What is kept of a submission: the known keys.
    static QJsonObject clean(const QJsonObject &body, bool regular)
    {
        QJsonObject o;
        // Absent or non-numeric fields become 0, so each kept evaluation has the same keys.
        for (const char *k : {"stdId", "tchId", "teacherLessonId"})
            o.insert(QLatin1String(k), body.value(QLatin1String(k)).toInt());
        if (regular) {
            for (const char *k : kRegularKeys)
                o.insert(QLatin1String(k), text(body.value(QLatin1String(k))));
            return o;
        }
        for (const char *k : kScoreKeys)
            o.insert(QLatin1String(k), body.value(QLatin1String(k)).toInt());
        const QJsonObject dto = body.value(QStringLiteral("commentDto")).toObject();
        QJsonObject outDto;
        for (const DtoGroup &g : dtoGroups()) {
            // The group without a name takes its texts from "commentDto" itself.
            const QJsonObject in = g.name ? dto.value(QLatin1String(g.name)).toObject() : dto;
            QJsonObject out;
            for (const QString &k : g.keys)
                out.insert(k, text(in.value(k)));
            if (g.name) {
                outDto.insert(QLatin1String(g.name), out);
            } else {
                // Its texts go back to that level, so "unit" stays directly in "commentDto", while
                // "suggestion_1" stays inside "suggestion".
                for (auto it = out.begin(); it != out.end(); ++it)
                    outDto.insert(it.key(), it.value());
            }
        }
        o.insert(QStringLiteral("commentDto"), outDto);
        return o;
    }

    // Checks a submission, puts it into the given map and saves. Inside, the name store means the
    // map parameter, not this method.
    void store(const httplib::Request &req, httplib::Response &res, Store &store, bool regular)
    {
        record(req);
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        const int lessonId = body.value(QStringLiteral("teacherLessonId")).toInt();
        const int stdId = body.value(QStringLiteral("stdId")).toInt();
        if (!allowed(req, res, lessonId, stdId))
            return;
        // Looked up again because allowed() does not hand its session back; the id is needed for
        // the comparison below.
        const DevSchoolSession s = m_state.session(QString::fromStdString(req.get_header_value("Auth-Token")));
        if (body.value(QStringLiteral("tchId")).toInt() != s.id) {
            fail(res, 403, "tchId is not the signed-in teacher");
            return;
        }
        QJsonObject kept = clean(body, regular);
        // Measured after clean(), so a long text under a key that is dropped anyway does not cause
        // a refusal.
        if (tooLong(kept)) {
            fail(res, 413, "a text is longer than 20000 characters");
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy of the earlier evaluation, empty when there is none. It decides between new and
        // update and is what gets restored if saving fails.
        const QJsonObject stored = store.value(key(lessonId, stdId));
        if (!stored.isEmpty() && !regular) {
            // A trial-lesson report is written once.
            fail(res, 409, "already submitted");
            return;
        }
        // An update keeps its id. A new evaluation takes the next one: with m_nextId at 4 it gets
        // 5, and 5 is what save() writes.
        kept.insert(QStringLiteral("id"), stored.isEmpty() ? ++m_nextId : stored.value(QStringLiteral("id")).toInt());
        // Must come before save(), which writes whatever the maps contain.
        store.insert(key(lessonId, stdId), kept);
        if (!save()) {
            // Puts the map back to what the file still holds, so a client told of a failure does
            // not read the text later. With no earlier evaluation the empty entry is removed
            // again. The id taken above is not given back, which leaves a gap.
            store.insert(key(lessonId, stdId), stored);
            if (stored.isEmpty())
                store.remove(key(lessonId, stdId));
            fail(res, 500, "cannot store the evaluation");
            return;
        }
        reply(res, QJsonObject{{"id", kept.value(QStringLiteral("id"))}});
    }

    static QJsonObject toJson(const Store &store)
    {
        QJsonObject o;
        for (auto it = store.begin(); it != store.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    }

    static Store fromJson(const QJsonObject &o)
    {
        Store s;
        // Entries that are not objects are skipped, so a map holds nothing but evaluations.
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it.value().isObject())
                s.insert(it.key(), it.value().toObject());
        return s;
    }

    // Needs m_mutex held.
    bool save()
    {
        // Both maps and the counter go into one file, so each save writes everything, whichever
        // map changed.
        const QJsonObject o{{"nextId", m_nextId}, {"expire", toJson(m_expire)}, {"regular", toJson(m_regular)}};
        // QSaveFile writes to a temporary file and replaces the real one in commit(). If writing
        // fails, commit() returns false and the former file remains.
        QSaveFile f(m_file);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        return f.commit();
    }

    // Without a file, or with one that does not parse, the maps are empty and the first id will be
    // 1.
    void load()
    {
        QFile f(m_file);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        m_nextId = o.value(QStringLiteral("nextId")).toInt();
        m_expire = fromJson(o.value(QStringLiteral("expire")).toObject());
        m_regular = fromJson(o.value(QStringLiteral("regular")).toObject());
    }

    DevSchoolState &m_state;
    DevSchoolData &m_data;
    const QString m_file;
    // Guards the two maps and m_nextId, from the look at the old entry until the file is written.
    // Lessons are guarded by the mutex of m_data instead.
    std::mutex m_mutex;
    Store m_expire;
    Store m_regular;
    // The last id given out, not the next one: it is raised before use. It is saved with the maps
    // so that ids are not given twice after a restart.
    int m_nextId = 0;
};

} // namespace

std::unique_ptr<DevSchoolModule> makeDevSchoolComments(DevSchoolState &state, DevSchoolData &data)
{
    return std::make_unique<DevSchoolComments>(state, data);
}
