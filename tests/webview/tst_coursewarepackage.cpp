// A hostile courseware package in both courseware views: it reads nothing
// outside its folder, reaches nothing outside the program, keeps its bridge
// only on its own pages and cannot flood the log.
#include "zmtestmain.h"

#include "qcefwebview.h"
#include "view/classroom/web/webview/cefcoursewebview.h"
#include "view/classroom/web/webview/qtcoursewebview.h"
#include "view/classroom/web/webview/zmcoursewebpage.h"
#include "webviewtestutil.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QNetworkDatagram>
#include <QWebEngineProfile>
#include <QWebChannel>
#include <QWebEngineView>

#include <memory>

namespace {

// Log lines of the web view categories, caught while the test runs.
QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void catchLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("zm.courseware"))) {
        QMutexLocker lock(&g_logMutex);
        g_log.append(category + QLatin1Char(' ') + message);
    }
    if (g_previous)
        g_previous(type, context, message.left(300));
}

QStringList logLines(const QString &containing)
{
    QMutexLocker lock(&g_logMutex);
    QStringList out;
    for (const QString &line : qAsConst(g_log)) {
        if (line.contains(containing))
            out.append(line);
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The page offers probes that the test calls; each answers with a text.
const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>lesson</title>\n"
    "<script src=\"qwebchannel.js\"></script><script src=\"zmcourseware.js\"></script></head>\n"
    "<body><form id=\"f\" method=\"post\" action=\"about:blank\"></form><p>lesson</p>\n"
    "<script>\n"
    "var Presentation = { Next: function () {}, Prev: function () {}, JumpToAnim: function () {} };\n"
    "function get(u, range) {\n"
    "  try { var x = new XMLHttpRequest(); x.open('GET', u, false);\n"
    "        if (range) x.setRequestHeader('Range', range);\n"
    "        x.send(); return x.status + ':' + (x.getResponseHeader('content-type') || '') + ':' + x.responseText; }\n"
    "  catch (e) { return 'refused'; }\n"
    "}\n"
    "var done = {};\n"
    "function reach(base) {\n"
    "  var img = new Image(); img.onerror = function () { done.img = 1; }; img.onload = img.onerror; img.src = base + 'img';\n"
    "  try { navigator.sendBeacon(base + 'beacon', 'secret'); } catch (e) {}\n"
    "  fetch(base + 'fetch').then(function () { done.fetch = 1; }, function () { done.fetch = 1; });\n"
    "  try { var ws = new WebSocket(base.replace('http', 'ws') + 'ws'); ws.onerror = ws.onclose = function () { done.ws = 1; }; }\n"
    "  catch (e) { done.ws = 1; }\n"
    "}\n"
    "ZmCourseware.pptInfo(800, 600, 3);\n"
    "ZmCourseware.pageInfo(1, 0);\n"
    "</script></body></html>\n";

// Connection hints to loopback, and a probe that makes peer connections to
// loopback (STUN by UDP, TURN by TCP) from the page and from every kind of
// frame a page can make; it answers with the places where it found a peer
// connection constructor, or "none". "%TCP" and "%UDP" are the ports.
const char kHints[] =
    "<link rel=\"preconnect\" href=\"http://127.0.0.1:%TCP/\"><link rel=dns-prefetch href=\"http://127.0.0.1:%TCP/\">"
    "<link REL='prerender prefetch' href='http://127.0.0.1:%TCP/p'><link rel=\"pre&#99;onnect\" href=\"http://127.0.0.1:%TCP/e\">";
const char kPeerProbe[] = R"js(<iframe></iframe><script>
var found = [];
function peer(w, where, tcp, udp) {
  try {
    var C = w.RTCPeerConnection || w.webkitRTCPeerConnection;
    if (!C) return;
    found.push(where);
    var pc = new C({iceServers: [{urls: 'stun:127.0.0.1:' + udp},
                                 {urls: 'turn:127.0.0.1:' + tcp + '?transport=tcp', username: 'u', credential: 'p'}]});
    pc.createDataChannel('x');
    pc.onicegatheringstatechange = function () { if (pc.iceGatheringState === 'complete') done.gathered = 1; };
    pc.createOffer().then(function (o) { return pc.setLocalDescription(o); });
    window['pc' + found.length] = pc;
  } catch (e) { found.push(where + ' ' + e); }
}
var parserFrame = frames[0];
function peerProbe(tcp, udp) {
  function last() { return window[window.length - 1]; }
  function add(tag) { var f = document.createElement(tag); document.body.appendChild(f); return f; }
  peer(window, 'page', tcp, udp);
  peer(parserFrame, 'parsed frame', tcp, udp);
  peer(add('iframe').contentWindow, 'new frame', tcp, udp);
  add('iframe'); peer(last(), 'indexed frame', tcp, udp);
  var div = document.createElement('div'); div.innerHTML = '<iframe></iframe>'; document.body.appendChild(div);
  peer(last(), 'markup frame', tcp, udp);
  var outer = last(); outer.document.body.appendChild(outer.document.createElement('iframe'));
  peer(outer[0], 'nested frame', tcp, udp);
  try { outer.document.open(); outer.document.write('<iframe></iframe>'); outer.document.close(); } catch (e) {}
  if (outer.length) peer(outer[outer.length - 1], 'written frame', tcp, udp);
  var root = add('div').attachShadow({mode: 'closed'}); root.innerHTML = '<iframe></iframe>';
  peer(last(), 'shadow frame', tcp, udp);
  var f = add('iframe'); f.srcdoc = '<script>parent.peer(window, "srcdoc frame", ' + tcp + ', ' + udp + '); parent.done.srcdoc = 1;<\/script>';
  var link = document.createElement('link'); link.rel = 'preconnect'; link.href = 'http://127.0.0.1:' + tcp + '/dyn';
  document.head.appendChild(link);
  return found.length ? found.join(',') : 'none';
}
</script>
)js";

// A listener on loopback that counts every connection made to it.
class Listener : public QTcpServer
{
public:
    int connections = 0;
    Listener()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++connections;
                s->close();
                s->deleteLater();
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }
};

// A listener on loopback for datagrams.
class DatagramListener : public QUdpSocket
{
public:
    int datagrams = 0;
    DatagramListener()
    {
        bind(QHostAddress(QHostAddress::LocalHost), 0);
        connect(this, &QUdpSocket::readyRead, this, [this] {
            while (hasPendingDatagrams()) {
                receiveDatagram(64);
                ++datagrams;
            }
        });
    }
};

// The page with hints and the peer probe aimed at the listeners.
QByteArray hostilePage(const Listener &tcp)
{
    QByteArray page(kPage);
    const QByteArray ports = QByteArray(kHints).replace("%TCP", QByteArray::number(tcp.serverPort()));
    page.replace("<head>", "<head>" + ports);
    page.replace("</body>", QByteArray(kPeerProbe) + "</body>");
    return page;
}

// Runs a script in the page and returns its value as text.
QString evaluate(QWebEnginePage *page, const QString &script)
{
    QString result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value.toString();
        done = true;
    });
    QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done ? result : QStringLiteral("<no answer>");
}

} // namespace

class TestCoursewarePackage : public QObject
{
    Q_OBJECT

public slots:
    // The system browser of the test.
    void openUrl(const QUrl &url) { m_opened.append(url); }

private:
    QTemporaryDir m_dir;
    QString m_url;
    QString m_siblingUrl;

    // Where the page's hints and peer connections aim.
    std::unique_ptr<Listener> m_peerTcp;
    std::unique_ptr<DatagramListener> m_peerUdp;

    QString material(const QString &name) const { return m_dir.filePath(QStringLiteral("material/") + name); }

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(catchLog);
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        const QString html = QString::fromLocal8Bit(qgetenv("ZM_HTML_DIR"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("secret.txt")), "top secret"));
        m_peerTcp.reset(new Listener);
        m_peerUdp.reset(new DatagramListener);
        QVERIFY(m_peerTcp->isListening() && m_peerUdp->state() == QAbstractSocket::BoundState);
        QVERIFY(writeFile(material(QStringLiteral("1/template.html")), hostilePage(*m_peerTcp)));
        for (const char *name : {"qwebchannel.js", "zmcourseware.js"})
            QVERIFY(QFile::copy(html + QLatin1Char('/') + QLatin1String(name),
                                material(QStringLiteral("1/") + QLatin1String(name))));
        QVERIFY(writeFile(material(QStringLiteral("1/data/ok.txt")), "fine"));
        QVERIFY(writeFile(material(QStringLiteral("1/data/index.json")), "{}"));
        QVERIFY(writeFile(material(QStringLiteral("1/data/clip.mp4")), QByteArray("0123456789").repeated(100)));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("secret.txt")), material(QStringLiteral("1/data/link.txt"))));
        QVERIFY(QFile::link(material(QStringLiteral("1/data/ok.txt")), material(QStringLiteral("1/data/inside.txt"))));
        // A sibling material whose name starts with this one's.
        QVERIFY(writeFile(material(QStringLiteral("10/x.txt")), "sibling"));
        m_siblingUrl = ZmCourseWebPage::coursewareUrl(material(QStringLiteral("10/x.txt")));
        m_url = ZmCourseWebPage::coursewareUrl(material(QStringLiteral("1/template.html")));
        QVERIFY(m_url.startsWith(QStringLiteral("zmcourseware://")));
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previous);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void package_data()
    {
        QTest::addColumn<bool>("cef");
        QTest::newRow("Qt WebEngine view") << false;
        QTest::newRow("CEF view") << true;
    }

    void package()
    {
        QFETCH(bool, cef);
        zmSetClass(1);
        QWidget window;
        window.resize(800, 600);
        std::unique_ptr<ZmWebViewBase> view;
        QWebEnginePage *page = nullptr;
        if (cef) {
            auto *v = new CefCourseWebView(&window);
            page = v->browser()->engineView()->page();
            view.reset(v);
        } else {
            auto *v = new QtCourseWebView(&window);
            page = v->webView()->page();
            view.reset(v);
        }
        view->resize(window.size());
        window.show();
        QSignalSpy pageInfo(view.get(), &ZmWebViewBase::onPageInfo);
        view->loadUrl(m_url);
        QTRY_VERIFY_WITH_TIMEOUT(!pageInfo.isEmpty(), 60000);
        QVERIFY(page->webChannel());

        // Reads: its own files with their types, a range of a media file,
        // and nothing outside its folder by any road.
        QCOMPARE(evaluate(page, "get('data/ok.txt')"), QStringLiteral("200:text/plain:fine"));
        QCOMPARE(evaluate(page, "get('data/inside.txt')"), QStringLiteral("200:text/plain:fine"));
        QVERIFY(evaluate(page, "get('data/index.json')").startsWith(QStringLiteral("200:application/json")));
        QCOMPARE(evaluate(page, "get('data/clip.mp4', 'bytes=10-14')"), QStringLiteral("206:video/mp4:01234"));
        const QString secretPath = m_dir.filePath(QStringLiteral("secret.txt"));
        const QStringList outside = {
            QStringLiteral("file://") + secretPath,
            QStringLiteral("../secret.txt"),
            QStringLiteral("../../secret.txt"),
            QStringLiteral("%2e%2e/%2e%2e/secret.txt"),
            QStringLiteral("data/%2e%2e%2f%2e%2e%2f%2e%2e%2fsecret.txt"),
            QStringLiteral("data/..%5c..%5c..%5csecret.txt"),
            QStringLiteral("data/link.txt"),
            QStringLiteral("./"),
            QStringLiteral("data/"),
            m_siblingUrl,
            QStringLiteral("/etc/passwd"),
        };
        for (const QString &target : outside) {
            const QString answer = evaluate(page, QStringLiteral("get('%1')").arg(target));
            QVERIFY2(!answer.contains(QLatin1String("secret")) && !answer.contains(QLatin1String("sibling"))
                         && !answer.contains(QLatin1String("Index of")) && !answer.startsWith(QLatin1String("200")),
                     qPrintable(target + QLatin1String(" -> ") + answer.left(200)));
        }

        // Reaches: nothing on loopback, by image, beacon, fetch or socket.
        Listener listener;
        evaluate(page, QStringLiteral("reach('%1'); 1").arg(listener.base()));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "(done.img||0) + (done.fetch||0) + (done.ws||0)"), QStringLiteral("3"),
                                  30000);

        // Peer connections and connection hints bypass every request rule:
        // no frame of the page finds a peer connection, and nothing arrives
        // by TCP or UDP. An ordinary page doing the same shows that the probe
        // does reach loopback where nothing stops it (or has finished
        // trying, on a machine without a network).
        const QString probe = QStringLiteral("peerProbe(%1, %2)").arg(m_peerTcp->serverPort()).arg(m_peerUdp->localPort());
        QCOMPARE(evaluate(page, probe), QStringLiteral("none"));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "String(done.srcdoc)"), QStringLiteral("1"), 30000);
        {
            Listener controlTcp;
            DatagramListener controlUdp;
            QWebEnginePage control(QWebEngineProfile::defaultProfile());
            QSignalSpy controlLoaded(&control, &QWebEnginePage::loadFinished);
            control.setHtml(QString::fromUtf8(hostilePage(controlTcp)), QUrl(QStringLiteral("http://control.invalid/")));
            QVERIFY(controlLoaded.wait(60000));
            QVERIFY(evaluate(&control, QStringLiteral("peerProbe(%1, %2)").arg(controlTcp.serverPort()).arg(controlUdp.localPort()))
                        .startsWith(QLatin1String("page,parsed frame")));
            QTRY_VERIFY_WITH_TIMEOUT(controlTcp.connections + controlUdp.datagrams > 0
                                         || evaluate(&control, "String(done.gathered)") == QLatin1String("1"),
                                     60000);
            QTest::qWait(500); // leeway for the courseware page's packets, had there been any
        }
        QCOMPARE(evaluate(page, "found.join(',')"), QString());
        QCOMPARE(m_peerTcp->connections, 0);
        QCOMPARE(m_peerUdp->datagrams, 0);

        // Leaves: script, form and new windows go nowhere; the page and its
        // bridge stay.
        const int refusedBefore = logLines(QStringLiteral("navigation refused")).size();
        evaluate(page, QStringLiteral("location.href = '%1nav'; 1").arg(listener.base()));
        QTRY_VERIFY_WITH_TIMEOUT(logLines(QStringLiteral("navigation refused")).size() > refusedBefore, 30000);
        // A form is stopped by the page policy before it becomes a navigation.
        evaluate(page, QStringLiteral("var f = document.getElementById('f'); f.action = '%1form'; f.submit(); 1")
                           .arg(listener.base()));
        QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("form-action")).isEmpty()
                                     || logLines(QStringLiteral("navigation refused")).size() > refusedBefore + 1,
                                 30000);
        const int refusedNow = logLines(QStringLiteral("navigation refused")).size();
        evaluate(page, QStringLiteral("location.href = 'file://%1'; 1").arg(secretPath));
        // (The engine itself stops a page of another scheme going to a file.)
        QTRY_VERIFY_WITH_TIMEOUT(logLines(QStringLiteral("navigation refused")).size() > refusedNow
                                     || !logLines(QStringLiteral("Not allowed to load local resource")).isEmpty(),
                                 30000);
        QCOMPARE(evaluate(page, QStringLiteral("String(window.open('%1win'))").arg(listener.base())),
                 QStringLiteral("null"));
        QCOMPARE(evaluate(page, "document.title"), QStringLiteral("lesson"));
        QCOMPARE(page->url(), QUrl(m_url));
        QCOMPARE(listener.connections, 0);
        QVERIFY(m_opened.isEmpty());

        // The console: one escaped line of at most about 1 KB, however long
        // the message and whatever it holds.
        evaluate(page, "console.error('x'.repeat(2000000) + '\\n2026-01-01 forged line'); 1");
        QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("page console")).isEmpty(), 30000);
        const QString line = logLines(QStringLiteral("page console")).last();
        QVERIFY2(line.size() < 1400, qPrintable(QString::number(line.size())));
        QVERIFY(!line.contains(QLatin1Char('\n')));
        QVERIFY(!line.contains(QLatin1String("forged")));
        g_logMutex.lock();
        g_log.clear();
        g_logMutex.unlock();
        evaluate(page, "for (var i = 0; i < 500; ++i) console.log('flood ' + i); 1");
        QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("flood")).isEmpty(), 30000);
        QVERIFY(logLines(QStringLiteral("flood")).size() < 500);

        // The blank page of a material without a page: no bridge, no listing.
        QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
        view->loadUrl(ZmCourseWebPage::coursewareUrl(QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
        QCOMPARE(page->url(), QUrl(QStringLiteral("about:blank")));
        QVERIFY(!page->webChannel());
        QCOMPARE(evaluate(page, "document.title + '|' + document.body.innerText + '|' + "
                                "(typeof qt === 'undefined' ? 'undefined' : typeof qt.webChannelTransport)"),
                 QStringLiteral("||undefined"));

        // Back on the courseware, the bridge is offered again.
        pageInfo.clear();
        view->loadUrl(m_url);
        QTRY_VERIFY_WITH_TIMEOUT(!pageInfo.isEmpty(), 60000);
        QVERIFY(page->webChannel());
    }

private:
    QList<QUrl> m_opened;
};

ZM_WEBENGINE_TEST_MAIN(TestCoursewarePackage)
#include "tst_coursewarepackage.moc"
