#include "devschool.h"

#include "devschoolstate.h"

#include <httplib.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

DevSchoolModule::~DevSchoolModule() = default;

// Module factories, one per area; each lives in its own file.
std::unique_ptr<DevSchoolModule> makeDevSchoolApi(DevSchoolState &state);

struct DevSchool::Private
{
    Options options;
    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<DevSchoolState> state;
    std::unique_ptr<httplib::Server> http;
    std::thread httpThread;
    int httpPort = 0;
    bool running = false;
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
    m_modules.push_back(makeDevSchoolApi(*d->state));
}

DevSchool::~DevSchool()
{
    stop();
}

namespace {
void listenOn(httplib::Server &server, int requestedPort, int &port, std::thread &thread)
{
    if (requestedPort > 0)
        port = server.bind_to_port("127.0.0.1", requestedPort) ? requestedPort : -1;
    else
        port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    thread = std::thread([&server] { server.listen_after_bind(); });
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
} // namespace

bool DevSchool::start()
{
    if (d->running)
        return true;
    d->http.reset(new httplib::Server);
    for (auto &m : m_modules)
        m->installRoutes(*d->http);
    listenOn(*d->http, d->options.httpPort, d->httpPort, d->httpThread);
    if (d->httpPort <= 0) {
        stop();
        return false;
    }
    for (auto &m : m_modules) {
        if (!m->start()) {
            stop();
            return false;
        }
    }
    d->running = true;
    return true;
}

void DevSchool::stop()
{
    for (auto &m : m_modules)
        m->stop();
    if (d->http) {
        d->http->stop();
        if (d->httpThread.joinable())
            d->httpThread.join();
        d->http.reset();
    }
    d->running = false;
}

quint16 DevSchool::httpPort() const { return quint16(d->httpPort); }
quint16 DevSchool::httpsPort() const { return 0; }
QString DevSchool::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->httpPort); }
QString DevSchool::httpsBaseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(httpsPort()); }
QString DevSchool::dataDir() const { return d->state->dataDir(); }
QString DevSchool::caCertificatePath() const { return QString(); }
DevSchoolState &DevSchool::state() { return *d->state; }
