// The courseware scheme without a browser engine: which files an address
// names, their types, the page policy, and the log lines a page can cause.
#include "zmtestmain.h"

#include "view/classroom/web/webview/zmcoursewarescheme.h"
#include "view/classroom/web/webview/zmpageconsolelog.h"

#include <QTemporaryDir>
#include <QTextCodec>

// Compares the address, content type, served page and log text that the courseware code returns
// with fixed expected values, without loading a page. initTestCase runs first: it builds a small
// folder tree with links in a temporary folder and keeps the address of one page in m_page. The
// address tests copy that URL and change one part of it, so they depend on the tree; the type,
// policy and log tests work on plain values. A slot with the suffix _data fills the table that the
// slot of the same name then runs through, row by row.
class TestCoursewareScheme : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once in initTestCase and shared by the address tests. They change copies, so the order
    // in which they run does not matter.
    QUrl m_page;

    // Makes the parent folders first, because QFile::open creates a file but not its folder. A
    // failed mkpath shows up as a failed open, and a short write also gives false. The file is
    // closed when f goes out of scope.
    static bool write(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

private slots:
    // Layout: m/1 is the courseware root, while secret.txt and m/10 lie outside it. The files
    // outside really exist, so an empty answer for them later means refused and not merely
    // missing.
    void initTestCase()
    {
        QVERIFY(write(m_dir.filePath("secret.txt"), "secret"));
        QVERIFY(write(m_dir.filePath("m/1/template.html"), "<p>page</p>"));
        QVERIFY(write(m_dir.filePath("m/1/data/a b.png"), "png"));
        // The path of m/10 begins with the text of m/1, so a prefix comparison without a closing
        // slash would take this file for one inside the root.
        QVERIFY(write(m_dir.filePath("m/10/x.txt"), "sibling"));
        // Three links for three cases: out.txt leaves the root, alias stays inside it, and up
        // leads to the parent, from where the sibling m/10 can be reached.
        QVERIFY(QFile::link(m_dir.filePath("secret.txt"), m_dir.filePath("m/1/out.txt")));
        QVERIFY(QFile::link(m_dir.filePath("m/1/data"), m_dir.filePath("m/1/alias")));
        QVERIFY(QFile::link(m_dir.filePath("m"), m_dir.filePath("m/1/up")));
        // The folder ends up in the host of the address and the file name in its path, as
        // addresses() checks.
        m_page = ZmCoursewareScheme::urlFor(m_dir.filePath("m/1"), QStringLiteral("template.html"));
    }

    // The host stands for the folder: a trailing slash must not change it, a different folder
    // must, and rootFolder has to lead from the address back to the cleaned folder path.
    void addresses()
    {
        QCOMPARE(m_page.scheme(), QStringLiteral("zmcourseware"));
        QCOMPARE(m_page.path(), QStringLiteral("/template.html"));
        // One stable root per folder.
        QCOMPARE(ZmCoursewareScheme::urlFor(m_dir.filePath("m/1/"), QStringLiteral("x")).host(), m_page.host());
        QVERIFY(ZmCoursewareScheme::urlFor(m_dir.filePath("m/10"), QStringLiteral("x")).host() != m_page.host());
        QCOMPARE(ZmCoursewareScheme::rootFolder(m_page), QDir::cleanPath(m_dir.filePath("m/1")));
    }

    // Rows with an empty file column expect an empty result. Most of them aim at something that
    // exists, so that the refusal itself is tested.
    void localFile_data()
    {
        QTest::addColumn<QString>("path"); // encoded path of the address
        QTest::addColumn<QString>("file"); // relative to the temporary folder; empty: refused
        QTest::newRow("page") << "/template.html" << "m/1/template.html";
        QTest::newRow("encoded space") << "/data/a%20b.png" << "m/1/data/a b.png";
        // A link is followed when its target stays inside the root, and the result names the
        // target: /alias/a%20b.png gives m/1/data/a b.png.
        QTest::newRow("link to a folder inside") << "/alias/a%20b.png" << "m/1/data/a b.png";
        // The folder exists, but an address has to name a file; there is no folder listing or
        // default page.
        QTest::newRow("folder") << "/data/" << "";
        QTest::newRow("root") << "/" << "";
        QTest::newRow("missing") << "/none.html" << "";
        // Two steps up from m/1 is the temporary folder, so once decoded this would reach the
        // existing secret.txt.
        QTest::newRow("encoded dots") << "/%2e%2e/%2e%2e/secret.txt" << "";
        // Here the separators are encoded too. Decoded, data/../../../secret.txt climbs from
        // m/1/data over m/1 and m to the temporary folder. The next row does the same with back
        // slashes.
        QTest::newRow("encoded slash") << "/data%2f..%2f..%2f..%2fsecret.txt" << "";
        QTest::newRow("back slash") << "/data%5c..%5c..%5c..%5csecret.txt" << "";
        // The part before the NUL is a file that exists. A C string would end there and name the
        // page while the address ends in .png.
        QTest::newRow("NUL") << "/template.html%00.png" << "";
        QTest::newRow("link out") << "/out.txt" << "";
        // Through the link this is m/10/x.txt, outside the root although its resolved path still
        // starts with the text of m/1.
        QTest::newRow("link up to the parent") << "/up/10/x.txt" << "";
    }

    void localFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QUrl url = m_page;
        // TolerantMode reads %2e and the like as encoded characters. DecodedMode would take the
        // percent sign literally and the encoded rows would test nothing.
        url.setPath(path, QUrl::TolerantMode);
        // The expected path is resolved as well, since the temporary folder may itself lie behind
        // a link. The empty case is handled apart because filePath of an empty name is the
        // temporary folder, which has a canonical path.
        const QString expected = file.isEmpty() ? QString() : QFileInfo(m_dir.filePath(file)).canonicalFilePath();
        QCOMPARE(ZmCoursewareScheme::localFile(url), expected);
    }

    // localFile refuses an unknown host, an address with a port and another scheme, even where the
    // path names the existing page. The filter answers a different question: whether a page may
    // request an address at all.
    void otherRootsAndForms()
    {
        QUrl unknown = m_page;
        unknown.setHost(QStringLiteral("mnotregistered"));
        QVERIFY(ZmCoursewareScheme::localFile(unknown).isEmpty());
        QUrl withPort = m_page;
        withPort.setPort(80);
        QVERIFY(ZmCoursewareScheme::localFile(withPort).isEmpty());
        QUrl file = QUrl::fromLocalFile(m_dir.filePath("m/1/template.html"));
        QVERIFY(ZmCoursewareScheme::localFile(file).isEmpty());
        QVERIFY(ZmCoursewareRequestFilter::allowed(m_page));
        // A data address carries its content in itself, so it needs no connection.
        QVERIFY(ZmCoursewareRequestFilter::allowed(QUrl("data:image/png;base64,AAAA")));
        // The address doubles as the failure message, which tells which one of the list was let
        // through.
        for (const char *refused : {"http://127.0.0.1:1/x", "https://example.invalid/", "file:///etc/passwd",
                                    "ws://127.0.0.1:1/", "ftp://127.0.0.1/"})
            QVERIFY2(!ZmCoursewareRequestFilter::allowed(QUrl(QLatin1String(refused))), refused);
    }

    void mimeTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        // The suffix is compared without regard to case. The type column needs an explicit
        // QByteArray, because Qt Test stores a plain string literal as a QString.
        QTest::newRow("html") << "a/template.HTML" << QByteArray("text/html");
        QTest::newRow("js") << "qwebchannel.js" << QByteArray("text/javascript");
        QTest::newRow("css") << "s.css" << QByteArray("text/css");
        QTest::newRow("json") << "plugins/index.json" << QByteArray("application/json");
        QTest::newRow("mp4") << "data/pres/clip1.mp4" << QByteArray("video/mp4");
        QTest::newRow("mp3") << "data/pres/song1.mp3" << QByteArray("audio/mpeg");
        QTest::newRow("png") << "p.png" << QByteArray("image/png");
        QTest::newRow("svg") << "p.svg" << QByteArray("image/svg+xml");
        QTest::newRow("woff2") << "f.woff2" << QByteArray("font/woff2");
        QTest::newRow("unknown") << "x.bin" << QByteArray("application/octet-stream");
        // The dot belongs to the folder, so README has no suffix and gets the general type, as an
        // unknown suffix does.
        QTest::newRow("dot in a folder") << "a.b/README" << QByteArray("application/octet-stream");
    }

    void mimeTypes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QCOMPARE(ZmCoursewareScheme::mimeType(name), type);
    }

    // The policy is the first element the parser makes, whatever comes
    // before: after a doctype that the parser reads as one (the document
    // keeps its mode), else in front of all else (after a byte order mark).
    // %M stands for the policy.
    void pagePolicy_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("served");
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE html><html>x</html>") << QByteArray("<!DOCTYPE html>%M<html>x</html>");
        QTest::newRow("no doctype") << QByteArray("<html>x</html>") << QByteArray("%M<html>x</html>");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf<p>x") << QByteArray("\xef\xbb\xbf%M<p>x");
        QTest::newRow("mark, space, upper-case doctype")
            << QByteArray("\xef\xbb\xbf \n<!DOCTYPE HTML PUBLIC \"x\"><p>") << QByteArray("\xef\xbb\xbf \n<!DOCTYPE HTML PUBLIC \"x\">%M<p>");
        // A doctype inside a comment is only text of that comment. The policy may follow the
        // comment because a comment is not an element.
        QTest::newRow("doctype in a comment") << QByteArray("<!--<!DOCTYPE html>--><html>") << QByteArray("<!--<!DOCTYPE html>-->%M<html>");
        // The HTML parser ends a comment at each of these odd forms and reads <?x> as a comment
        // too, so the doctype after them still counts.
        QTest::newRow("comments, then doctype")
            << QByteArray("<!-- a --!><!---><!--><?x><!doctype html><p>") << QByteArray("<!-- a --!><!---><!--><?x><!doctype html>%M<p>");
        QTest::newRow("doctype in a title") << QByteArray("<title><!doctype html></title>") << QByteArray("%M<title><!doctype html></title>");
        QTest::newRow("doctype in a script") << QByteArray("<script>//<!doctype html>\n</script>") << QByteArray("%M<script>//<!doctype html>\n</script>");
        // Once an element has been read, a later doctype is ignored. Placing the policy after it
        // would let the refresh take effect first.
        QTest::newRow("early meta") << QByteArray("<meta http-equiv=refresh content=0><!DOCTYPE html>")
                                    << QByteArray("%M<meta http-equiv=refresh content=0><!DOCTYPE html>");
        // The search for the doctype has no short limit: 2000 spaces in front of it do not hide
        // it.
        QTest::newRow("doctype after a kilobyte") << QByteArray(2000, ' ') + "<!doctype html><p>" << QByteArray(2000, ' ') + "<!doctype html>%M<p>";
        // The comment never closes, so all that follows belongs to it. A policy put behind the
        // doctype would be swallowed.
        QTest::newRow("endless comment") << QByteArray("<!-- <!doctype html><p>") << QByteArray("%M<!-- <!doctype html><p>");
        QTest::newRow("empty") << QByteArray() << QByteArray("%M");
    }

    void pagePolicy()
    {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, served);
        const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\""
                                + ZmCoursewareScheme::contentSecurityPolicy() + "\">";
        // The comparison below builds its expected text from the same function, so it would pass
        // with an empty policy as well. This line pins one rule of the content.
        QVERIFY(ZmCoursewareScheme::contentSecurityPolicy().contains("connect-src 'self'"));
        QCOMPARE(ZmCoursewareScheme::withPolicy(html), served.replace("%M", meta));
    }

    void pagePolicyUtf16()
    {
        const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\""
                                + ZmCoursewareScheme::contentSecurityPolicy() + "\">";
        QTextCodec *utf16 = QTextCodec::codecForName("UTF-16LE");
        // The input starts with the UTF-16 little-endian mark; the expected page is UTF-8 without
        // a mark. The character U+4E2D shows that the text is converted, as ASCII alone would show
        // less.
        const QByteArray wide = QByteArray("\xff\xfe", 2) + utf16->fromUnicode(QStringLiteral("<!doctype html><p>\u4e2d</p>"));
        QCOMPARE(ZmCoursewareScheme::withPolicy(wide), "<!doctype html>" + meta + QStringLiteral("<p>\u4e2d</p>").toUtf8());
    }

    // Only the attribute name changes, from rel to data-zm-rel. The value, the quotes, the spacing
    // and the rest of the tag are kept byte for byte.
    void connectionHints_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("served");
        const QByteArray x = "<link rel=x>";
        QTest::newRow("preconnect") << QByteArray("<link rel=\"preconnect\" href=\"http://127.0.0.1:1/\">")
                                    << QByteArray("<link data-zm-rel=\"preconnect\" href=\"http://127.0.0.1:1/\">");
        QTest::newRow("dns-prefetch, upper case, no quotes")
            << QByteArray("<LINK HREF=//h REL=dns-prefetch>") << QByteArray("<LINK HREF=//h data-zm-rel=dns-prefetch>");
        // The value of rel is a list of words, and one connecting kind among them is enough to
        // rename the attribute.
        QTest::newRow("among harmless kinds, single quotes")
            << QByteArray("<link\nrel='stylesheet prerender' href=a.css/>")
            << QByteArray("<link\ndata-zm-rel='stylesheet prerender' href=a.css/>");
        // A > inside quotes does not end the tag, so the rel after it must still be found.
        QTest::newRow("prefetch after a quoted >")
            << QByteArray("<link title=\"a>b\" rel = prefetch href=p>") << QByteArray("<link title=\"a>b\" data-zm-rel = prefetch href=p>");
        // &#99; is the letter c, so a browser reads preconnect. The value has to be compared
        // decoded, yet it is served as written.
        QTest::newRow("character reference") << QByteArray("<link rel=\"pre&#99;onnect\" href=e>")
                                             << QByteArray("<link data-zm-rel=\"pre&#99;onnect\" href=e>");
        QTest::newRow("two tags") << QByteArray("<link rel=preconnect><p>t</p><link rel=dns-prefetch>")
                                  << QByteArray("<link data-zm-rel=preconnect><p>t</p><link data-zm-rel=dns-prefetch>");
        QTest::newRow("stylesheet and icon kept")
            << QByteArray("<link rel=\"stylesheet\" href=a.css><link rel='shortcut icon' href=i.ico><link rel=preload href=f>")
            << QByteArray("<link rel=\"stylesheet\" href=a.css><link rel='shortcut icon' href=i.ico><link rel=preload href=f>");
        // The tag name must be exactly link: neither a longer name that begins with it nor a rel
        // on another element is touched.
        QTest::newRow("other tags kept") << QByteArray("<linkage rel=preconnect><a rel=preconnect href=x>")
                                         << QByteArray("<linkage rel=preconnect><a rel=preconnect href=x>");
        QTest::newRow("cut off") << QByteArray("<link rel=\"preconnect") << QByteArray("<link data-zm-rel=\"preconnect");
    }

    // Hints that open connections outside the page policy lose their rel.
    void connectionHints()
    {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, served);
        const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\""
                                + ZmCoursewareScheme::contentSecurityPolicy() + "\">";
        // No row has a doctype, a comment or a mark in front, so the policy comes first in each
        // result.
        QCOMPARE(ZmCoursewareScheme::withPolicy(html), meta + served);
    }

    void escapedLogText()
    {
        QCOMPARE(zmEscapedLogText(QStringLiteral("a\nb\r\tc")), QStringLiteral("a\\u000ab\\u000d\\u0009c"));
        QCOMPARE(zmEscapedLogText(QStringLiteral("back\\slash")), QStringLiteral("back\\\\slash"));
        // U+202E reverses the direction of the text after it and U+2028 is a line separator; both
        // would change how the line looks in a viewer.
        QCOMPARE(zmEscapedLogText(QStringLiteral("x\u202Ey\u2028z")), QStringLiteral("x\\u202ey\\u2028z"));
        // With a limit of 1024, the first 1024 characters stay and a note gives the full length of
        // 2000011. The bound of 1100 leaves 76 characters for that note.
        const QString longText(2000011, QLatin1Char('x'));
        const QString cut = zmEscapedLogText(longText, 1024);
        QVERIFY(cut.startsWith(QString(1024, QLatin1Char('x'))));
        QVERIFY(cut.size() < 1100);
        QVERIFY(cut.endsWith(QStringLiteral("[2000011 characters]")));
        // The escapes count toward the limit.
        QVERIFY(zmEscapedLogText(QString(5000, QLatin1Char('\n')), 1024).size() < 1100);
    }

    // 20 lines in 10 s; the next line let through says how many were held back.
    void logLimiter()
    {
        qint64 now = 1000;
        // The limiter asks this function for the time. It captures now by reference, so changing
        // the variable moves the clock without waiting.
        ZmPageConsoleLog log([&now] { return now; });
        int written = 0;
        for (int i = 0; i < 50; ++i) {
            if (!log.log(ZmPageConsoleLog::Info, QStringLiteral("m%1").arg(i), 1, QStringLiteral("s")).isEmpty())
                ++written;
        }
        // All 50 calls happen at time 1000: 20 return a line and 30 an empty string.
        QCOMPARE(written, 20);
        // The time is now 10999, one millisecond short of 10 s after the first line, so this call
        // is held back as number 31.
        now += 9999;
        QVERIFY(log.log(ZmPageConsoleLog::Info, QStringLiteral("late"), 1, QString()).isEmpty());
        now += 1;
        // Must come before the call that causes the warning. Qt Test fails the test if the
        // announced message does not appear.
        QTest::ignoreMessage(QtWarningMsg, "31 page console messages not logged");
        // The page's %1 and %2 have to survive: chained arg() calls would replace them with later
        // values. The line break is escaped and the source and line number follow in brackets.
        const QString line = log.log(ZmPageConsoleLog::Error, QStringLiteral("%1 %2\nnext"), 7, QStringLiteral("zmcourseware://m/p.html"));
        QCOMPARE(line, QStringLiteral("page console: %1 %2\\u000anext (zmcourseware://m/p.html:7)"));
    }
};

ZM_TEST_GUILESS_MAIN(TestCoursewareScheme)
#include "tst_coursewarescheme.moc"
