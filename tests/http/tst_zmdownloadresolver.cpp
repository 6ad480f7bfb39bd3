#include "zmtestmain.h"
#include "zmtestschool.h"

#include "http/zmhttpmanager.h"

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>

// A download abandoned while the name of its host is still being resolved
// (a resolver that does not answer, a network gone) ends at once: the user
// who closes the window, or the program that shuts down, does not wait for
// the resolver.
//
// This program's own getaddrinfo stands in for the system's: the one name
// below is never answered until the test lets it go (or a bound passes);
// every other name goes to the system's. No name is sent anywhere.

namespace {

const char kStalledName[] = "stalled-name.test";
const auto kResolverBound = std::chrono::seconds(30);

std::mutex g_mutex;
std::condition_variable g_cond;
int g_entered = 0;  // lookups of the name begun
int g_returned = 0; // lookups of the name answered
bool g_released = false;

bool waitEntered(int count)
{
    return QTest::qWaitFor(
        [count] {
            std::lock_guard<std::mutex> lock(g_mutex);
            return g_entered >= count;
        },
        60000);
}

int returnedLookups()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_returned;
}

// Lets every lookup of the name end, and waits until they have.
bool releaseLookups()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_released = true;
    g_cond.notify_all();
    return g_cond.wait_for(lock, std::chrono::seconds(60), [] { return g_returned == g_entered; });
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (node && std::strcmp(node, kStalledName) == 0) {
        std::unique_lock<std::mutex> lock(g_mutex);
        ++g_entered;
        g_cond.notify_all();
        g_cond.wait_for(lock, kResolverBound, [] { return g_released; });
        ++g_returned;
        g_cond.notify_all();
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const Lookup system = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return system ? system(node, service, hints, result) : EAI_FAIL;
}

class TestZmDownloadResolver : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_n = 0;

private slots:
    void abandonedWhileResolving_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("quit") << false;
        QTest::newRow("deleted") << true;
    }
    void abandonedWhileResolving()
    {
        QFETCH(bool, deleteIt);
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.path() + QStringLiteral("/t%1/lesson.zip").arg(++m_n);
        const int before = returnedLookups();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_released = false;
        }
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(
            QStringLiteral("https://%1:9/lesson.zip").arg(QLatin1String(kStalledName)), path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        QVERIFY(waitEntered(before + 1));

        if (deleteIt)
            delete request;
        else
            request->quit();
        // The call returned while the lookup was still unanswered.
        const int returned = returnedLookups();
        QVERIFY(releaseLookups());
        QCOMPARE(returned, before);

        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.quits, deleteIt ? 0 : 1);
        QCOMPARE(out.outcomes(), deleteIt ? 0 : 1);
        QVERIFY(!QFile::exists(path));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmDownloadResolver)
#include "tst_zmdownloadresolver.moc"
