#include "zmcoursewarescheme.h"

#include "zmpageconsolelog.h"
#include "zmwebviewlog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTextCodec>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char kScheme[] = "zmcourseware";
// A path deeper than this leads nowhere an unpacked package can be.
constexpr int kMaxPathDepth = 64;

struct Roots
{
    QMutex mutex;
    QHash<QString, QString> folders; // root name -> absolute folder
};

Roots &roots()
{
    static Roots r;
    return r;
}

// Refused requests come from the page: their addresses are logged escaped
// and cut, and not more than a few lines at a time.
void logRefused(const char *what, const QUrl &url)
{
    static QMutex mutex;
    static ZmLogLimiter limiter(20, 10000);
    QMutexLocker lock(&mutex);
    int heldBack = 0;
    if (!limiter.admit(&heldBack))
        return;
    if (heldBack > 0)
        qCWarning(lcWebView).noquote() << QStringLiteral("%1 refused courseware requests not logged").arg(heldBack);
    qCWarning(lcWebView).noquote() << what << zmEscapedLogText(url.toString(), 256);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A link's rel that names only what loads through the request filter or
// nothing at all. Anything else (connection hints, character references,
// names unknown here) loses the attribute.
bool harmlessRel(const QByteArray &value)
{
    static const QList<QByteArray> kinds = {"stylesheet", "icon",    "shortcut",   "alternate", "preload",
                                            "modulepreload", "manifest", "apple-touch-icon"};
    const QList<QByteArray> tokens = value.toLower().simplified().split(' ');
    for (const QByteArray &token : tokens) {
        if (!token.isEmpty() && !kinds.contains(token))
            return false;
    }
    return true;
}

// Renames the rel attribute of every <link> tag whose rel is not harmless to
// "data-zm-rel": the tag stays, its hint goes.
QByteArray withoutConnectionHints(const QByteArray &html)
{
    QByteArray out;
    int copied = 0;
    const QByteArray lower = html.toLower();
    int at = 0;
    while ((at = lower.indexOf("<link", at)) >= 0) {
        int i = at + 5;
        at = i;
        if (i < html.size() && !isSpace(html.at(i)) && html.at(i) != '/' && html.at(i) != '>')
            continue;
        // The attributes up to the tag's end.
        while (i < html.size() && html.at(i) != '>') {
            if (isSpace(html.at(i)) || html.at(i) == '/') {
                ++i;
                continue;
            }
            const int nameStart = i;
            while (i < html.size() && !isSpace(html.at(i)) && html.at(i) != '/' && html.at(i) != '>'
                   && html.at(i) != '=')
                ++i;
            const int nameEnd = i;
            while (i < html.size() && isSpace(html.at(i)))
                ++i;
            QByteArray value;
            if (i < html.size() && html.at(i) == '=') {
                ++i;
                while (i < html.size() && isSpace(html.at(i)))
                    ++i;
                if (i < html.size() && (html.at(i) == '"' || html.at(i) == '\'')) {
                    const char quote = html.at(i);
                    const int end = html.indexOf(quote, i + 1);
                    const int stop = end < 0 ? html.size() : end;
                    value = html.mid(i + 1, stop - i - 1);
                    i = end < 0 ? html.size() : end + 1;
                } else {
                    const int start = i;
                    while (i < html.size() && !isSpace(html.at(i)) && html.at(i) != '>')
                        ++i;
                    value = html.mid(start, i - start);
                }
            }
            if (lower.mid(nameStart, nameEnd - nameStart) == "rel" && !harmlessRel(value)) {
                out.append(html.constData() + copied, nameStart - copied);
                out.append("data-zm-rel");
                copied = nameEnd;
            }
        }
        at = i;
    }
    if (copied == 0)
        return html;
    out.append(html.constData() + copied, html.size() - copied);
    return out;
}

bool startsWithAt(const QByteArray &text, int at, const char *what)
{
    const int n = int(qstrlen(what));
    return at + n <= text.size() && qstrnicmp(text.constData() + at, what, n) == 0;
}

// Where the policy goes: in front of everything the HTML parser reads before
// it makes the document's first element, so that the policy is that first
// element whatever comes before it. Only a byte order mark, white space,
// comments and a doctype are stepped over, as the parser reads them (a
// doctype found anywhere else, in a comment, a title or a script, is text);
// the policy goes after the doctype so that the document keeps its mode.
int policyPlace(const QByteArray &body)
{
    int at = body.startsWith("\xef\xbb\xbf") ? 3 : 0;
    const int start = at;
    const int size = body.size();
    while (at < size) {
        const char c = body.at(at);
        if (isSpace(c)) {
            ++at;
        } else if (startsWithAt(body, at, "<!--")) {
            // "<!-->" and "<!--->" end at once; otherwise at "-->" or "--!>".
            const int from = at + 4;
            if (startsWithAt(body, from, ">"))
                at = from + 1;
            else if (startsWithAt(body, from, "->"))
                at = from + 2;
            else {
                const int dash = body.indexOf("-->", from);
                const int bang = body.indexOf("--!>", from);
                if (dash < 0 && bang < 0)
                    return start; // the rest is one comment
                at = (bang < 0 || (dash >= 0 && dash < bang)) ? dash + 3 : bang + 4;
            }
        } else if (startsWithAt(body, at, "<!doctype")) {
            // A doctype ends at its first '>', quoted or not.
            const int end = body.indexOf('>', at);
            return end < 0 ? start : end + 1;
        } else if (startsWithAt(body, at, "<?") || startsWithAt(body, at, "<!")) {
            // Bogus comments, up to the first '>'.
            const int end = body.indexOf('>', at);
            if (end < 0)
                return start;
            at = end + 1;
        } else {
            return at; // the first element or text
        }
    }
    return start;
}

const char kPageGuard[] = R"js((function () {
  'use strict';
  var own = window;
  var hidden = /^(webkit)?RTC|^WebSocket|^WebTransport$|^(Shared)?Worker$/;
  var define = Object.defineProperty;
  var names = Object.getOwnPropertyNames;
  var listen = EventTarget.prototype.addEventListener;
  var Observer = MutationObserver;
  var guarded = new WeakSet();
  var frameTags = /<\s*(iframe|frame|object|embed)\b/i;
  var scrubbing = false;

  function hide(w) {
    var list = names(w);
    for (var i = 0; i < list.length; ++i) {
      if (hidden.test(list[i])) {
        try { define(w, list[i], {value: undefined, writable: false, enumerable: false, configurable: false}); } catch (e) {}
      }
    }
  }
  function scrubAll() {
    if (scrubbing) return;
    scrubbing = true;
    try { scrub(own); } finally { scrubbing = false; }
  }
  function watch(target) {
    listen.call(target, 'DOMNodeInserted', scrubAll, true);
    new Observer(scrubAll).observe(target, {childList: true, subtree: true});
  }
  function hookGetter(proto, name) {
    var d = proto && Object.getOwnPropertyDescriptor(proto, name);
    if (!d || !d.get) return;
    var get = d.get;
    define(proto, name, {configurable: false, enumerable: d.enumerable, set: d.set,
                         get: function () { var r = get.call(this); scrubAll(); return r; }});
  }
  // A page may not hold the user with a leave-this-page question: the first
  // listener of every window stops the event before the page's own.
  function quietUnload(e) { e.stopImmediatePropagation(); }
  function guardRealm(w) {
    watch(w.document);
    listen.call(w, 'DOMNodeInserted', scrubAll, true);
    listen.call(w, 'beforeunload', quietUnload, true);
    ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement'].forEach(function (type) {
      var proto = w[type] && w[type].prototype;
      hookGetter(proto, 'contentWindow');
      hookGetter(proto, 'contentDocument');
    });
    var attach = w.Element.prototype.attachShadow;
    if (attach) {
      define(w.Element.prototype, 'attachShadow', {configurable: false, writable: false, value: function () {
        var root = attach.apply(this, arguments);
        watch(root);
        listen.call(root, 'DOMNodeInserted', scrubAll, true);
        return root;
      }});
    }
    var docProto = w.Document.prototype;
    ['open', 'write', 'writeln'].forEach(function (name) {
      var call = docProto[name];
      define(docProto, name, {configurable: false, writable: false, value: function () {
        var view = this.defaultView;
        if (name !== 'open' && frameTags.test(Array.prototype.join.call(arguments, ''))) {
          console.warn('courseware guard: document.' + name + ' of frames refused');
          return;
        }
        var r = call.apply(this, arguments);
        // Opening a document drops its window's listeners.
        if (view) {
          listen.call(view, 'DOMNodeInserted', scrubAll, true);
          listen.call(view, 'beforeunload', quietUnload, true);
        }
        scrubAll();
        return r;
      }});
    });
  }
  function scrub(w) {
    var doc;
    try { doc = w.document; } catch (e) { return; } // another origin: its documents run this script themselves
    if (!doc) return;
    hide(w);
    if (!guarded.has(doc)) {
      guarded.add(doc);
      try { guardRealm(w); } catch (e) {}
    }
    for (var i = 0; i < w.length; ++i) scrub(w[i]);
  }
  scrub(own);
})();
)js";

} // namespace

// The web engine takes schemes only before its first object is made: the
// registration runs when the program (or the lesson module) is loaded.
static void zmRegisterCoursewareScheme()
{
    ZmCoursewareScheme::registerScheme();
}
Q_CONSTRUCTOR_FUNCTION(zmRegisterCoursewareScheme)

QByteArray ZmCoursewareScheme::name()
{
    return QByteArrayLiteral("zmcourseware");
}

void ZmCoursewareScheme::registerScheme()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    QWebEngineUrlScheme scheme(kScheme);
    // Every material folder is an origin of its own: pages of one material
    // cannot read another's files.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl ZmCoursewareScheme::urlFor(const QString &folder, const QString &fileName)
{
    const QString cleaned = QDir::cleanPath(folder);
    // A stable name per folder: the page's origin (and what it stored) stays
    // the same from one lesson to the next.
    const QString root =
        QStringLiteral("m")
        + QString::fromLatin1(QCryptographicHash::hash(cleaned.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
    {
        QMutexLocker lock(&roots().mutex);
        roots().folders.insert(root, cleaned);
    }
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setHost(root);
    url.setPath(QLatin1Char('/') + fileName);
    return url;
}

bool ZmCoursewareScheme::isCoursewareUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String(kScheme);
}

QString ZmCoursewareScheme::rootFolder(const QUrl &url)
{
    if (!isCoursewareUrl(url))
        return QString();
    QMutexLocker lock(&roots().mutex);
    return roots().folders.value(url.host());
}

QString ZmCoursewareScheme::localFile(const QUrl &url)
{
    const QString root = rootFolder(url);
    if (root.isEmpty() || !url.userInfo().isEmpty() || url.port() != -1)
        return QString();
    // Decoded first: an encoded step ("%2e%2e", "%2f") is a step all the same.
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return QString();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > kMaxPathDepth)
        return QString(); // the folder itself: no listing
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    }
    // Links are followed to where they lead, which must still be inside.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QFileInfo info(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    const QString canonical = info.canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonical.isEmpty() || !canonical.startsWith(canonicalRoot + QLatin1Char('/')))
        return QString();
    if (!QFileInfo(canonical).isFile())
        return QString();
    return canonical;
}

QByteArray ZmCoursewareScheme::mimeType(const QString &fileName)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html"},
        {QStringLiteral("htm"), "text/html"},
        {QStringLiteral("js"), "text/javascript"},
        {QStringLiteral("mjs"), "text/javascript"},
        {QStringLiteral("css"), "text/css"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("xml"), "text/xml"},
        {QStringLiteral("txt"), "text/plain"},
        {QStringLiteral("wasm"), "application/wasm"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("bmp"), "image/bmp"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("m4v"), "video/mp4"},
        {QStringLiteral("webm"), "video/webm"},
        {QStringLiteral("ogv"), "video/ogg"},
        {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("m4a"), "audio/mp4"},
        {QStringLiteral("aac"), "audio/aac"},
        {QStringLiteral("wav"), "audio/wav"},
        {QStringLiteral("ogg"), "audio/ogg"},
        {QStringLiteral("oga"), "audio/ogg"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
    };
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    if (dot <= slash)
        return QByteArrayLiteral("application/octet-stream");
    return types.value(fileName.mid(dot + 1).toLower(), QByteArrayLiteral("application/octet-stream"));
}

QByteArray ZmCoursewareScheme::contentSecurityPolicy()
{
    return QByteArrayLiteral("default-src 'self' data: blob: 'unsafe-inline' 'unsafe-eval'; "
                             "connect-src 'self'; worker-src 'none'; form-action 'none'; base-uri 'self'");
}

QByteArray ZmCoursewareScheme::withPolicy(const QByteArray &html)
{
    QByteArray body = html;
    // The policy is ASCII: a UTF-16 document is turned into UTF-8 first (a
    // charset declaration of UTF-16 inside it then reads as UTF-8 anyway).
    if (body.startsWith("\xff\xfe") || body.startsWith("\xfe\xff")) {
        QTextCodec *codec = QTextCodec::codecForName(body.startsWith("\xff\xfe") ? "UTF-16LE" : "UTF-16BE");
        body = codec ? codec->toUnicode(body.mid(2)).toUtf8() : QByteArray();
    }
    body.insert(policyPlace(body), QByteArrayLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"")
                        + contentSecurityPolicy() + QByteArrayLiteral("\">"));
    return withoutConnectionHints(body);
}

QString ZmCoursewareScheme::pageGuardScript()
{
    return QString::fromLatin1(kPageGuard);
}

QWebEngineProfile *ZmCoursewareScheme::profile()
{
    static QPointer<QWebEngineProfile> courseware;
    if (!courseware) {
        registerScheme();
        // Off the record: nothing of a page is kept on disk.
        courseware = new QWebEngineProfile(QCoreApplication::instance());
        courseware->installUrlSchemeHandler(name(), new ZmCoursewareSchemeHandler(courseware));
        courseware->setUrlRequestInterceptor(new ZmCoursewareRequestFilter(courseware));
        QWebEngineSettings *settings = courseware->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        QWebEngineScript guard;
        guard.setName(QStringLiteral("zm-courseware-guard"));
        guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
        guard.setWorldId(QWebEngineScript::MainWorld);
        guard.setRunsOnSubFrames(true);
        guard.setSourceCode(pageGuardScript());
        courseware->scripts()->insert(guard);
    }
    return courseware;
}

void ZmCoursewareSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET") {
        logRefused("courseware request refused (method):", url);
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // A page may read only its own material's files.
    const QUrl initiator = job->initiator();
    if (!initiator.isEmpty() && (!ZmCoursewareScheme::isCoursewareUrl(initiator) || initiator.host() != url.host())) {
        logRefused("courseware request from another origin refused:", url);
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString file = ZmCoursewareScheme::localFile(url);
    if (file.isEmpty()) {
        logRefused("courseware request leads nowhere:", url);
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Opened without following a link put in the checked place meanwhile.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    auto *device = new QFile;
    if (fd < 0 || !device->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        delete device;
        logRefused("courseware file cannot be read:", url);
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray mime = ZmCoursewareScheme::mimeType(file);
    QIODevice *reply = device;
    if (mime == "text/html") {
        if (device->size() > MaxDocumentBytes) {
            delete device;
            logRefused("courseware document too large:", url);
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        auto *buffer = new QBuffer;
        buffer->setData(ZmCoursewareScheme::withPolicy(device->readAll()));
        buffer->open(QIODevice::ReadOnly);
        delete device;
        reply = buffer;
    }
    // The engine reads the device on its own thread until the job goes.
    connect(job, &QObject::destroyed, reply, &QObject::deleteLater);
    job->reply(mime, reply);
}

bool ZmCoursewareRequestFilter::allowed(const QUrl &url)
{
    const QString scheme = url.scheme();
    return ZmCoursewareScheme::isCoursewareUrl(url) || scheme == QLatin1String("data")
           || scheme == QLatin1String("blob");
}

void ZmCoursewareRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (allowed(info.requestUrl()))
        return;
    logRefused("courseware page request refused:", info.requestUrl());
    info.block(true);
}
