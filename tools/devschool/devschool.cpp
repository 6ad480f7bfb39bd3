#include "devschool.h"

#include "devschoolapi.h"

#include "devschoolcourseware.h"

#include "devschoolapi.h"
#include "devschooldata.h"
#include "devschoolfaults.h"
#include "devschoolrelay.h"
#include "devschoolstate.h"
#include "devschoolstorage.h"
#include "devschooltls.h"

#include <httplib.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <functional>
#include <thread>

DevSchoolModule::~DevSchoolModule() = default;

// Module factories, one per area; each lives in its own file.
std::unique_ptr<DevSchoolModule> makeDevSchoolApi(DevSchoolState &state);
std::unique_ptr<DevSchoolModule> makeDevSchoolFiles(DevSchoolState &state);
std::unique_ptr<DevSchoolModule> makeDevSchoolComments(DevSchoolState &state, DevSchoolData &data);
std::unique_ptr<DevSchoolModule> makeDevSchoolRelay(DevSchoolState &state);
std::unique_ptr<DevSchoolModule> makeDevSchoolStorage(DevSchoolState &state);
std::unique_ptr<DevSchoolModule> makeDevSchoolMedia(DevSchoolState &state, bool enabled);

// Members are destroyed from the last to the first, so the state goes before the temporary folder
// that it works in.
struct DevSchool::Private
{
    Options options;
    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<DevSchoolState> state;
    DevSchoolTls tls;
    DevSchoolFaults faults;
    std::unique_ptr<httplib::Server> http;
    std::unique_ptr<httplib::Server> https;
    std::thread httpThread;
    std::thread httpsThread;
    // Both ports are 0 before the first start and negative after a failed bind; start() takes
    // anything up to 0 as a failure.
    int httpPort = 0;
    int httpsPort = 0;
    // Set only once both servers listen and every module has started.
    bool running = false;

    void installCommon(httplib::Server &server);
};

DevSchool::DevSchool() : DevSchool(Options()) {}

DevSchool::DevSchool(const Options &options) : d(new Private)
{
    d->options = options;
    QString dir = options.dataDir;
    if (dir.isEmpty()) {
        d->tempDir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/devschool-XXXXXX")));
        dir = d->tempDir->path();
    }
    QDir().mkpath(dir);
    d->state.reset(new DevSchoolState(dir));
    d->state->seedDemo = options.seedDemo;
    d->state->coursewareDir = options.coursewareDir.isEmpty() ? devSchoolDefaultCoursewareDir() : options.coursewareDir;
    // The API module must go in first: the comment service below gets its data by casting
    // m_modules.front() with a static_cast, which does not check the type.
    m_modules.push_back(makeDevSchoolApi(*d->state));
    m_modules.push_back(makeDevSchoolFiles(*d->state));
    // The comment service checks lessons and their teachers in the API's data.
    m_modules.push_back(makeDevSchoolComments(*d->state, static_cast<DevSchoolApi &>(*m_modules.front()).data()));
    m_modules.push_back(makeDevSchoolRelay(*d->state));
    m_modules.push_back(makeDevSchoolStorage(*d->state));
    m_modules.push_back(makeDevSchoolMedia(*d->state, options.media));

    // The signalling channel of a lesson (its id) admits the lesson's own
    // participants only.
    DevSchoolApi *api = module<DevSchoolApi>();
    // A profile picture named by its storage key is one of the storage's objects.
    DevSchoolStorage *storage = module<DevSchoolStorage>();
    api->setStoredObjectCheck([storage](const QString &name) {
        return storage->hasObject(DevSchoolStorage::demoBucket(), name);
    });
    module<DevSchoolRelay>()->setChannelCheck(
        DevSchoolRelay::SignalService, [api](const QString &account, const QString &channel) {
            bool ok = false;
            const int uid = account.toInt(&ok);
            bool isLesson = false;
            const int lessonId = channel.toInt(&isLesson);
            // Both names must be whole numbers, as toInt() clears its flag for any other text.
            if (!ok || uid <= 0 || !isLesson)
                return false;
            // An account number is the user's id times 8 plus the role. So 200 is id 25 with role
            // 0, and 209 is id 26 with role 1.
            const int id = uid / 8;
            const int role = uid % 8;
            // Held until the return, because l points into the API's data and is still read in the
            // last line.
            std::lock_guard<std::mutex> lock(api->data().mutex());
            const DevSchoolLesson *l = api->data().findLesson(lessonId);
            if (!l)
                return false;
            // Role 3 enters any lesson that exists. Role 0 must be the lesson's teacher and role 1
            // one of its students; other roles are refused.
            return role == 3 || (role == 0 && l->teacherId == id) || (role == 1 && l->studentIds.contains(id));
        });
}

// The server threads have to be joined here, since destroying a std::thread that is still joinable
// ends the program.
DevSchool::~DevSchool()
{
    stop();
}

namespace {
// Binds on the caller's thread, so port is already the real one on return, or negative if binding
// failed, in which case no thread is started. The thread uses server by reference, so the server
// must outlive it.
void listenOn(httplib::Server &server, int requestedPort, int &port, std::thread &thread)
{
    if (requestedPort > 0)
        port = server.bind_to_port("127.0.0.1", requestedPort) ? requestedPort : -1;
    else
        port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    thread = std::thread([&server] { server.listen_after_bind(); });
    // Waits up to 500 times 2 ms, about a second, for the server to run. httplib's stop() acts
    // only on a running server, so a stop that came too early would be lost and the join would
    // hang.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The order matters: stop() makes listen_after_bind() return, the join waits for that, and only
// then may the server be deleted. A null server is skipped, so a second call does nothing.
void stopServer(std::unique_ptr<httplib::Server> &server, std::thread &thread)
{
    if (!server)
        return;
    server->stop();
    if (thread.joinable())
        thread.join();
    server.reset();
}
} // namespace

// Things every server has: short keep-alive (so that stopping is quick), a
// limit on request bodies, the faults hooks and, when switched on, the fault
// control routes.
void DevSchool::Private::installCommon(httplib::Server &server)
{
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(kMaxRequestBody);
    faults.install(server);
    if (!options.faultRoutes)
        return;
    // Only JSON requests: a form another site makes a browser post is not one.
    auto control = [](const std::function<void(const httplib::Request &, httplib::Response &)> &handler) {
        // The handler is captured by copy, because httplib keeps the returned function long after
        // installCommon() has ended.
        return [handler](const httplib::Request &req, httplib::Response &res) {
            const std::string type = req.get_header_value("Content-Type");
            // Compares only the beginning, so "application/json; charset=utf-8" passes as well.
            // The clear and release routes ask for this type too, although they do not read the
            // body.
            if (type.rfind("application/json", 0) != 0) {
                res.status = 415;
                res.set_content("{\"status\":\"0\",\"msg\":\"JSON only\"}", "application/json");
                return;
            }
            handler(req, res);
        };
    };
    server.Post("/_devschool/faults", control([this](const httplib::Request &req, httplib::Response &res) {
        DevSchoolFault fault;
        // A body that is not valid JSON gives an empty object here, so DevSchoolFault::fromJson()
        // decides on that case as well.
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        if (!DevSchoolFault::fromJson(o, &fault)) {
            res.status = 400;
            res.set_content("{\"status\":\"0\",\"msg\":\"bad fault\"}", "application/json");
            return;
        }
        faults.add(fault);
        res.set_content("{\"status\":\"1\"}", "application/json");
    }));
    server.Post("/_devschool/faults/clear", control([this](const httplib::Request &, httplib::Response &res) {
        faults.clear();
        res.set_content("{\"status\":\"1\"}", "application/json");
    }));
    server.Post("/_devschool/faults/release", control([this](const httplib::Request &, httplib::Response &res) {
        faults.releaseStalls();
        res.set_content("{\"status\":\"1\"}", "application/json");
    }));
}

bool DevSchool::start()
{
    if (d->running)
        return true;
    QString error;
    if (!d->tls.prepare(d->state->dataDir(), &error)) {
        QTextStream(stderr) << "devschool: " << error << "\n";
        return false;
    }
    d->faults.restart();
    d->http.reset(new httplib::Server);
    d->https.reset(new httplib::SSLServer(d->tls.certPath.toLocal8Bit().constData(),
                                          d->tls.keyPath.toLocal8Bit().constData()));
    // The SSLServer constructor cannot return an error, so a bad certificate or key shows only
    // here. Nothing listens yet, so dropping both servers is enough.
    if (!d->https->is_valid()) {
        QTextStream(stderr) << "devschool: the HTTPS server cannot use its certificate\n";
        d->https.reset();
        d->http.reset();
        return false;
    }
    // Routes go in before listening, as request threads read the route lists without a lock.
    // httplib takes the first route that matches, so the common ones come before the modules' and
    // the modules' follow their order in m_modules.
    for (httplib::Server *server : {d->http.get(), d->https.get()}) {
        d->installCommon(*server);
        for (auto &m : m_modules)
            m->installRoutes(*server);
    }
    listenOn(*d->http, d->options.httpPort, d->httpPort, d->httpThread);
    listenOn(*d->https, d->options.httpsPort, d->httpsPort, d->httpsThread);
    // One failed port gives up both; stop() also ends the server that did get its port.
    if (d->httpPort <= 0 || d->httpsPort <= 0) {
        stop();
        return false;
    }
    // The addresses need the bound ports, which with port 0 in the options are known only now, and
    // are set before a module's start() could ask for them.
    d->state->setBaseUrls(baseUrl(), httpsBaseUrl());
    for (auto &m : m_modules) {
        // stop() runs for all modules, including those not started yet, so a module's stop() must
        // cope with that.
        if (!m->start()) {
            stop();
            return false;
        }
    }
    d->running = true;
    return true;
}

// Joining a server thread waits for its requests under way, so the faults and modules are shut
// down first and can let go of what they hold. Works before any start too, as the destructor
// needs.
void DevSchool::stop()
{
    d->faults.shutdown();
    for (auto &m : m_modules)
        m->stop();
    stopServer(d->http, d->httpThread);
    stopServer(d->https, d->httpsThread);
    d->running = false;
}

quint16 DevSchool::httpPort() const { return quint16(d->httpPort); }
quint16 DevSchool::httpsPort() const { return quint16(d->httpsPort); }
// Built from the bound port, so it is useful only after start() has returned true.
QString DevSchool::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->httpPort); }
QString DevSchool::httpsBaseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(d->httpsPort); }
QString DevSchool::apiBaseUrl() const { return httpsBaseUrl() + QStringLiteral("/api/"); }
QString DevSchool::dataDir() const { return d->state->dataDir(); }
QString DevSchool::caCertificatePath() const { return d->tls.caPath; }
DevSchoolState &DevSchool::state() { return *d->state; }
DevSchoolFaults &DevSchool::faults() { return d->faults; }
