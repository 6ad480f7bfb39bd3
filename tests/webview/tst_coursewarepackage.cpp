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
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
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

#include <signal.h>
#include <sys/types.h>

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

// A document that tries web sockets to "%URL" from the page, from a frame,
// from workers of every kind and from a shared worker; `tried` collects one
// "<where>:<outcome>" per attempt. "%START" is how the document begins.
const char kSocketPage[] =
    "%START<html><head><title>sockets</title></head><body><p>sockets</p><script>\n"
    "var tried = [];\n"
    "var src = 'var s; try { s = new WebSocket(\"%URL\"); s.onopen = function () { postMessage(\"open\"); };'\n"
    "  + ' s.onerror = s.onclose = function () { postMessage(\"closed\"); }; } catch (e) { postMessage(\"refused\"); }'\n"
    "  + ' onconnect = function (e) { e.ports[0].postMessage(\"shared\"); };';\n"
    "function watch(where, s) {\n"
    "  if (!s) { tried.push(where + ':none'); return; }\n"
    "  s.onopen = function () { tried.push(where + ':open'); };\n"
    "  s.onerror = s.onclose = function () { tried.push(where + ':closed'); s.onerror = s.onclose = null; };\n"
    "}\n"
    "function attempt(where, make) { try { watch(where, make()); } catch (e) { tried.push(where + ':refused'); } }\n"
    "function socketProbe() {\n"
    "  attempt('page', function () { return new WebSocket('%URL'); });\n"
    "  var f = document.createElement('iframe'); document.body.appendChild(f);\n"
    "  attempt('frame', function () { return new f.contentWindow.WebSocket('%URL'); });\n"
    "  ['worker.js', URL.createObjectURL(new Blob([src])), 'data:text/javascript,' + encodeURIComponent(src)]\n"
    "    .forEach(function (u, i) {\n"
    "      try { var w = new Worker(u); w.onmessage = function (m) { tried.push('worker' + i + ':' + m.data); };\n"
    "            w.onerror = function () { tried.push('worker' + i + ':failed'); }; }\n"
    "      catch (e) { tried.push('worker' + i + ':refused'); }\n"
    "    });\n"
    "  try { var sw = new SharedWorker('worker.js'); sw.onerror = function () { tried.push('shared:failed'); };\n"
    "        sw.port.onmessage = function (m) { tried.push('shared:' + m.data); }; }\n"
    "  catch (e) { tried.push('shared:refused'); }\n"
    "  return 'started';\n"
    "}\n"
    "</script></body></html>\n";
// Attempts that socketProbe makes.
const int kSocketAttempts = 6;

// A page that clicks its web link by script, asks the user three ways and
// would keep the user from leaving it. "%URL" is the link's address.
const char kPushyPage[] =
    "<!DOCTYPE html><html><head><title>pushy</title></head>\n"
    "<body onbeforeunload=\"return 'stay'\" style=\"margin:0\">\n"
    "<a id=\"web\" href=\"%URL\" style=\"display:block;position:absolute;left:0;top:0;width:300px;height:200px\">web</a>\n"
    "<script>\n"
    "window.onbeforeunload = function (e) { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; };\n"
    "addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'stay'; });\n"
    "var clicks = 0, asked = 0;\n"
    "function clickLoop(n) { var t = setInterval(function () {\n"
    "  document.getElementById('web').click(); if (++clicks >= n) clearInterval(t); }, 10); }\n"
    "function askLoop(n) {\n"
    "  for (var i = 0; i < n; ++i) { alert('a' + i); confirm('c' + i); prompt('p' + i, 'x'); ++asked; }\n"
    "  return asked;\n"
    "}\n"
    "</script></body></html>\n";

// A page that answers the user's press on its link with a script click on
// another link, so that the press and the release would each open one.
const char kPressHijackPage[] =
    "<!DOCTYPE html><html><head><title>hijack</title></head><body style=\"margin:0\">\n"
    "<a id=\"other\" href=\"%OTHER\" style=\"display:none\">other</a>\n"
    "<a id=\"web\" href=\"%URL\" style=\"display:block;position:absolute;left:0;top:0;width:300px;height:200px\">web</a>\n"
    "<script>var pressed = 0, clicked = 0;\n"
    "document.getElementById('web').addEventListener('click', function () { ++clicked; });\n"
    "addEventListener('mousedown', function () { ++pressed; document.getElementById('other').click(); }, true);\n"
    "</script></body></html>\n";

// Closes and counts every dialog window that comes up while it lives.
class DialogWatch : public QObject
{
public:
    int seen = 0;
    DialogWatch()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::allWidgets()) {
                if (auto *dialog = qobject_cast<QDialog *>(w)) {
                    if (dialog->isVisible()) {
                        ++seen;
                        dialog->reject();
                    }
                }
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// One of the two courseware views in a window.
struct ViewUnderTest
{
    std::unique_ptr<ZmWebViewBase> view;
    QWebEngineView *engine = nullptr;
    QWebEnginePage *page() const { return engine->page(); }
};

ViewUnderTest makeView(bool cef, QWidget *window, const QCefCrashReload::Options &crash = QCefCrashReload::Options())
{
    ViewUnderTest out;
    if (cef) {
        auto *v = new CefCourseWebView(window, CefCourseWebView::Content::Courseware, crash);
        out.engine = v->browser()->engineView();
        out.view.reset(v);
    } else {
        auto *v = new QtCourseWebView(window, crash);
        out.engine = v->webView();
        out.view.reset(v);
    }
    out.view->resize(window->size());
    return out;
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

    void views_data()
    {
        QTest::addColumn<bool>("cef");
        QTest::newRow("Qt WebEngine view") << false;
        QTest::newRow("CEF view") << true;
    }

    // No web socket leaves a page, from the page, a frame or a worker,
    // whatever the document's first bytes: the page policy cannot be moved
    // into a comment, a title or a script, nor go after the page's own
    // element, and the sockets are gone from the page all the same.
    void webSockets_data() { views_data(); }
    void webSockets()
    {
        QFETCH(bool, cef);
        Listener listener;
        QVERIFY(listener.isListening());
        const QByteArray wsUrl = "ws://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/ws";
        const QList<QPair<const char *, QByteArray>> starts = {
            {"commented doctype", "<!--<!DOCTYPE html>-->"},
            {"byte order mark", "\xef\xbb\xbf<!DOCTYPE html>"},
            {"upper case", "<!-- X --><!DOCTYPE HTML>"},
            {"early meta", "<META HTTP-EQUIV=\"Content-Security-Policy\" CONTENT=\"connect-src *\"><title><!doctype html></title>"},
            {"doctype in a script", "<script>//<!doctype html>\n</script>"},
        };
        QTemporaryDir dir;
        const QByteArray worker =
            "var s; try { s = new WebSocket(\"" + wsUrl + "\"); s.onopen = function () { postMessage(\"open\"); };"
            " s.onerror = s.onclose = function () { postMessage(\"closed\"); }; } catch (e) { postMessage(\"refused\"); }"
            " onconnect = function (e) { e.ports[0].postMessage(\"shared\"); };";
        QVERIFY(writeFile(dir.filePath(QStringLiteral("worker.js")), worker));
        QWidget window;
        window.resize(400, 300);
        ViewUnderTest v = makeView(cef, &window);
        window.show();
        int n = 0;
        for (const auto &start : starts) {
            const QString name = QStringLiteral("s%1.html").arg(n++);
            QVERIFY(writeFile(dir.filePath(name),
                              QByteArray(kSocketPage).replace("%START", start.second).replace("%URL", wsUrl)));
            QSignalSpy loaded(v.page(), &QWebEnginePage::loadFinished);
            v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(name)));
            QVERIFY(loaded.wait(60000));
            // The constructors are gone, whatever the policy does.
            QCOMPARE(evaluate(v.page(), "var g = document.createElement('iframe'); document.body.appendChild(g);"
                                        "[typeof WebSocket, typeof Worker, typeof SharedWorker,"
                                        " typeof g.contentWindow.WebSocket].join()"),
                     QStringLiteral("undefined,undefined,undefined,undefined"));
            QCOMPARE(evaluate(v.page(), "socketProbe()"), QStringLiteral("started"));
            // Every attempt ends (refused, failed or closed) before the count.
            QTRY_COMPARE_WITH_TIMEOUT(evaluate(v.page(), "String(tried.length)"), QString::number(kSocketAttempts), 30000);
            const QString outcomes = evaluate(v.page(), "tried.sort().join(' ')");
            QVERIFY2(!outcomes.contains(QLatin1String("open")) && !outcomes.contains(QLatin1String("shared:shared")),
                     qPrintable(QLatin1String(start.first) + QLatin1String(": ") + outcomes));
            QVERIFY2(listener.connections == 0, start.first);
        }
        QTest::qWait(200); // leeway for a late handshake, had there been one
        QCOMPARE(listener.connections, 0);
    }

    // A script's clicks on a web link open nothing; a click of the user's
    // opens the link once, however many script clicks follow it.
    void userClicksOnly_data() { views_data(); }
    void userClicksOnly()
    {
        QFETCH(bool, cef);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p.html")),
                          QByteArray(kPushyPage).replace("%URL", "http://127.0.0.1:9/x")));
        QWidget window;
        window.resize(400, 300);
        ViewUnderTest v = makeView(cef, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy loaded(v.page(), &QWebEnginePage::loadFinished);
        v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("p.html"))));
        QVERIFY(loaded.wait(60000));
        m_opened.clear();
        evaluate(v.page(), "clickLoop(50); 1");
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(v.page(), "String(clicks)"), QStringLiteral("50"), 30000);
        QTest::qWait(1000); // leeway for the last clicks' navigations
        QCOMPARE(m_opened.size(), 0);

        // The user's click, with script clicks going on meanwhile.
        evaluate(v.page(), "clicks = 0; clickLoop(50); 1");
        QWidget *input = v.engine->focusProxy();
        QVERIFY(input);
        QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(v.page(), "String(clicks)"), QStringLiteral("50"), 30000);
        QTest::qWait(200);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.at(0), QUrl(QStringLiteral("http://127.0.0.1:9/x")));
        QCOMPARE(evaluate(v.page(), "document.title"), QStringLiteral("pushy"));
    }

    // One press and its release open one link, even when the page clicks
    // another link by script between them.
    void onePerClick_data() { views_data(); }
    void onePerClick()
    {
        QFETCH(bool, cef);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p.html")), QByteArray(kPressHijackPage)
                                                                      .replace("%URL", "http://127.0.0.1:9/x")
                                                                      .replace("%OTHER", "http://127.0.0.1:9/other")));
        QWidget window;
        window.resize(400, 300);
        ViewUnderTest v = makeView(cef, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy loaded(v.page(), &QWebEnginePage::loadFinished);
        v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("p.html"))));
        QVERIFY(loaded.wait(60000));
        m_opened.clear();
        QWidget *input = v.engine->focusProxy();
        QVERIFY(input);
        QTest::mousePress(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(v.page(), "String(pressed)"), QStringLiteral("1"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000); // the script's click took the press
        QTest::mouseRelease(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        // The release's click on the link reaches the page and goes nowhere.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(v.page(), "String(clicked)"), QStringLiteral("1"), 30000);
        QTest::qWait(1000); // leeway for the click's navigation
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(evaluate(v.page(), "document.title"), QStringLiteral("hijack"));
    }

    // alert, confirm, prompt and the leave-this-page question open no
    // window; the refusals are logged at most once a second.
    void noDialogs_data() { views_data(); }
    void noDialogs()
    {
        QFETCH(bool, cef);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p.html")),
                          QByteArray(kPushyPage).replace("%URL", "http://127.0.0.1:9/x")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("next.html")), "<title>next</title>"));
        QWidget window;
        window.resize(400, 300);
        ViewUnderTest v = makeView(cef, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy loaded(v.page(), &QWebEnginePage::loadFinished);
        v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("p.html"))));
        QVERIFY(loaded.wait(60000));
        DialogWatch dialogs;
        {
            QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(evaluate(v.page(), "askLoop(20)"), QStringLiteral("20"));
        const qint64 seconds = elapsed.elapsed() / 1000;
        QCOMPARE(dialogs.seen, 0);
        const int logged = logLines(QStringLiteral("dialog refused")).size();
        QVERIFY2(logged >= 1 && logged <= seconds + 1, qPrintable(QString::number(logged)));

        // The user has used the page (a click, outside the link), then the
        // program loads another page: no question holds it.
        QTest::mouseClick(v.engine->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(350, 250));
        QTest::qWait(200);
        loaded.clear();
        v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("next.html"))));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
        QCOMPARE(evaluate(v.page(), "document.title"), QStringLiteral("next"));
        QCOMPARE(dialogs.seen, 0);
    }

    // A page whose renderer dies on every load is reloaded later and later,
    // then left with a plain message; the view stays usable for the next
    // material.
    void rendererCrashLoop_data() { views_data(); }
    void rendererCrashLoop()
    {
        QFETCH(bool, cef);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p.html")), "<title>crashy</title><p>x"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("next.html")), "<title>next</title>"));
        QWidget window;
        window.resize(400, 300);
        QCefCrashReload::Options crash;
        crash.firstDelayMs = 100;
        crash.maxReloads = 3;
        ViewUnderTest v = makeView(cef, &window, crash);
        window.show();
        QCefCrashReload *guard = cef ? static_cast<CefCourseWebView *>(v.view.get())->browser()->crashReload()
                                     : static_cast<QtCourseWebView *>(v.view.get())->crashReload();
        QVERIFY(guard);
        // The renderer dies as soon as the page has loaded, every time.
        bool killing = true;
        QVector<qint64> killedAt;
        QVector<qint64> startedAt;
        QElapsedTimer clock;
        clock.start();
        connect(v.page(), &QWebEnginePage::loadStarted, this, [&] { startedAt.append(clock.elapsed()); });
        connect(v.page(), &QWebEnginePage::loadFinished, this, [&](bool ok) {
            const qint64 pid = v.page()->renderProcessPid();
            if (killing && ok && pid > 0) {
                killedAt.append(clock.elapsed());
                ::kill(pid_t(pid), SIGKILL);
            }
        });
        QSignalSpy gaveUp(guard, &QCefCrashReload::gaveUp);
        v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("p.html"))));
        QVERIFY(gaveUp.wait(120000));
        QCOMPARE(killedAt.size(), 4); // the load and three reloads
        QCOMPARE(startedAt.size(), 4);
        // Each reload waited at least twice as long as the one before.
        for (int i = 1; i < 4; ++i)
            QVERIFY2(startedAt.at(i) - killedAt.at(i - 1) >= (100 << (i - 1)),
                     qPrintable(QStringLiteral("reload %1 after %2 ms").arg(i).arg(startedAt.at(i) - killedAt.at(i - 1))));
        QVERIFY(guard->message() && guard->message()->isVisible());
        QCOMPARE(guard->message()->text(), QCefCrashReload::messageText());
        QTest::qWait(1000);
        QCOMPARE(startedAt.size(), 4);

        // The next material shows.
        killing = false;
        QSignalSpy loaded(v.page(), &QWebEnginePage::loadFinished);
        v.view->loadUrl(ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("next.html"))));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && evaluate(v.page(), "document.title") == QLatin1String("next"), 60000);
        QVERIFY(!guard->message()->isVisible());
        disconnect(v.page(), nullptr, this, nullptr);
    }

private:
    QList<QUrl> m_opened;
};

ZM_WEBENGINE_TEST_MAIN(TestCoursewarePackage)
#include "tst_coursewarepackage.moc"
