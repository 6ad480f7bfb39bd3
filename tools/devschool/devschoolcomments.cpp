#include "devschool.h"
#include "devschoolstate.h"

#include <httplib.h>

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace {

// The comment service of the lesson evaluations, under "/comment/": one
// stored trial-lesson report and one regular-lesson comment per lesson and
// student. Replies are {"code": 0, "data": {...}}; "id" 0 means none stored.
class DevSchoolComments : public DevSchoolModule
{
public:
    explicit DevSchoolComments(DevSchoolState &state) : m_state(state) {}

    void installRoutes(httplib::Server &server) override
    {
        server.Get(R"(/comment/queryExpireComment/(\d+)/(\d+))",
                   [this](const httplib::Request &req, httplib::Response &res) { query(req, res, m_expire); });
        server.Get(R"(/comment/queryRegularComment/(\d+)/(\d+))",
                   [this](const httplib::Request &req, httplib::Response &res) { query(req, res, m_regular); });
        server.Post("/comment/addExpire",
                    [this](const httplib::Request &req, httplib::Response &res) { store(req, res, m_expire, false); });
        server.Post("/comment/addOrUpdateRegular",
                    [this](const httplib::Request &req, httplib::Response &res) { store(req, res, m_regular, true); });
    }

private:
    using Store = QHash<QString, QJsonObject>; // "<teacherLessonId>/<stdId>" -> comment

    bool signedIn(const httplib::Request &req, httplib::Response &res)
    {
        const DevSchoolSession s = m_state.session(QString::fromStdString(req.get_header_value("Auth-Token")));
        if (s.userType == QLatin1String("teacher"))
            return true;
        res.status = 401;
        res.set_content("{\"code\":401,\"msg\":\"please sign in as a teacher\"}", "application/json");
        return false;
    }

    static void reply(httplib::Response &res, const QJsonObject &data)
    {
        const QJsonObject o{{"code", 0}, {"msg", "success"}, {"data", data}};
        res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    }

    void query(const httplib::Request &req, httplib::Response &res, const Store &store)
    {
        if (!signedIn(req, res))
            return;
        const QString key = QString::fromStdString(req.matches[1]) + QLatin1Char('/') + QString::fromStdString(req.matches[2]);
        std::lock_guard<std::mutex> lock(m_mutex);
        QJsonObject data = store.value(key);
        if (data.isEmpty())
            data.insert(QStringLiteral("id"), 0);
        reply(res, data);
    }

    void store(const httplib::Request &req, httplib::Response &res, Store &store, bool mayUpdate)
    {
        if (!signedIn(req, res))
            return;
        QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        const QString key = QString::number(body.value(QStringLiteral("teacherLessonId")).toInt()) + QLatin1Char('/')
                            + QString::number(body.value(QStringLiteral("stdId")).toInt());
        std::lock_guard<std::mutex> lock(m_mutex);
        const QJsonObject stored = store.value(key);
        if (!stored.isEmpty() && !mayUpdate) {
            res.set_content("{\"code\":1,\"msg\":\"already submitted\"}", "application/json");
            return;
        }
        body.insert(QStringLiteral("id"), stored.isEmpty() ? ++m_nextId : stored.value(QStringLiteral("id")).toInt());
        store.insert(key, body);
        reply(res, QJsonObject{{"id", body.value(QStringLiteral("id"))}});
    }

    DevSchoolState &m_state;
    std::mutex m_mutex;
    Store m_expire;
    Store m_regular;
    int m_nextId = 0;
};

} // namespace

std::unique_ptr<DevSchoolModule> makeDevSchoolComments(DevSchoolState &state)
{
    return std::make_unique<DevSchoolComments>(state);
}
