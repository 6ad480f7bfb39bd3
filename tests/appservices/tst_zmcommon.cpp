/*
 * Runs the helpers for data folders, settings, folder trees, hashing, log text and web addresses
 * against real files and fixed tables of input. The folder getters take no arguments: their result
 * hangs on HOME and on the organisation and application names, process-wide state that a Layout
 * object sets for its scope and then restores. A Layout must therefore be alive while a getter or
 * a settings call runs. Tests that need files work in a QTemporaryDir, and where a Layout points
 * into it, it is declared first, so it is removed only after HOME has been put back.
 */
#include "zmtestmain.h"

#include "utils/zmcommon.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>


namespace {

// A QVERIFY2 that fails here marks the test as failed but returns from this helper only, so the
// calling test goes on without the file.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// Sets the names and the home folder that decide the data folders, and puts
// the previous ones back at the end of the scope.
class Layout
{
public:
    // The initialisers read the old values before the body changes them, which is what lets scopes
    // nest: an inner Layout saves the names set by the outer one and brings them back.
    Layout(const QString &home, const QString &organisation, const QString &application)
        : m_home(qgetenv("HOME"))
        , m_organisation(QCoreApplication::organizationName())
        , m_application(QCoreApplication::applicationName())
    {
        // An empty home leaves HOME as it is and creates nothing, so only the names change.
        // Otherwise the folder is made first, so that HOME names a folder that exists.
        if (!home.isEmpty()) {
            QDir().mkpath(home);
            qputenv("HOME", QFile::encodeName(home));
        }
        QCoreApplication::setOrganizationName(organisation);
        QCoreApplication::setApplicationName(application);
    }
    ~Layout()
    {
        qputenv("HOME", m_home);
        QCoreApplication::setOrganizationName(m_organisation);
        QCoreApplication::setApplicationName(m_application);
    }

private:
    QByteArray m_home;
    QString m_organisation;
    QString m_application;
};

} // namespace

class TestZmCommon : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot once to fill the table, then folderLayout() once per row. The QFETCH
    // names there must match the column names and types given here.
    void folderLayout_data()
    {
        QTest::addColumn<QString>("home");        // inside the sandbox
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<QString>("application");
        // The expected paths start with .qttest/share, the place QStandardPaths uses for data in
        // its test mode on Linux. The rows therefore hold only while that mode is on.
        QTest::addColumn<QString>("root");        // relative to the home folder
        QTest::addColumn<QString>("logFolder");   // relative to the home folder

        QTest::newRow("student") << "home" << "Org" << "Student"
                                 << ".qttest/share/Org" << ".qttest/share/Org/Student/log";
        QTest::newRow("teacher") << "home" << "Org" << "Teacher"
                                 << ".qttest/share/Org" << ".qttest/share/Org/Teacher/log";
        QTest::newRow("supervisor") << "home" << "Org" << "employee"
                                    << ".qttest/share/Org" << ".qttest/share/Org/employee/log";
        // An empty organisation name has to vanish from the path without leaving a double slash,
        // since the paths are compared as plain text.
        QTest::newRow("no organisation") << "home" << "" << "Student"
                                         << ".qttest/share" << ".qttest/share/Student/log";
        // Here the application name also occurs above the data folder, as in
        // <sandbox>/Student/home/.qttest/share/Org. Code that found the root by cutting the path
        // at the first "/Student" would end up outside the home folder.
        QTest::newRow("home under /Student") << "Student/home" << "Org" << "Student"
                                             << ".qttest/share/Org" << ".qttest/share/Org/Student/log";
        // The same name stands twice in a row in Student/Student/log. The root keeps the first
        // one, the organisation, and drops only the second, the application.
        QTest::newRow("organisation named like the role") << "home" << "Student" << "Student"
                                                          << ".qttest/share/Student" << ".qttest/share/Student/Student/log";
    }
    void folderLayout()
    {
        QFETCH(QString, home);
        QFETCH(QString, organisation);
        QFETCH(QString, application);
        QFETCH(QString, root);
        QFETCH(QString, logFolder);

        QTemporaryDir sandbox;
        const QString homePath = sandbox.path() + QLatin1Char('/') + home;
        // Set up after the sandbox, so that it is destroyed before it and HOME does not point to a
        // deleted folder.
        Layout layout(homePath, organisation, application);

        const QString expectedRoot = homePath + QLatin1Char('/') + root;
        QCOMPARE(getAppRootPath(), expectedRoot);
        QCOMPARE(getConfigFilePath(), expectedRoot + QStringLiteral("/config/config.ini"));
        QCOMPARE(getLogPath(), homePath + QLatin1Char('/') + logFolder);
        // The getters above have already run, so these two checks show that asking for a path also
        // creates its folder.
        QVERIFY(QFileInfo(getLogPath()).isDir());
        QVERIFY(QFileInfo(expectedRoot + QStringLiteral("/config")).isDir());
        // The settings file itself is made only by the first write.
        QVERIFY(!QFileInfo::exists(getConfigFilePath()));
    }

    void everyGetterMakesItsFolder()
    {
        QTemporaryDir sandbox;
        Layout layout(sandbox.path(), QStringLiteral("Org"), QStringLiteral("Teacher"));
        const QString root = sandbox.path() + QStringLiteral("/.qttest/share/Org");
        const QString app = root + QStringLiteral("/Teacher");
        // The expected paths fall into two groups: those under root are shared by the applications
        // of an organisation, such as config.db and the downloads, and those under app belong to
        // one application, such as courseware and temp. The flag isFile marks a getter that
        // returns a file path, for which only the parent folder has to exist.
        const struct { const char *name; std::function<QString()> getter; QString expected; bool isFile; } cases[] = {
            {"appdata", getAppDataPath, app, false},
            {"config.db", getConfigDbPath, root + "/config/config.db", true},
            {"download", getDownloadPath, root + "/download", false},
            {"ppt", getPptPath, root + "/download/ppt", false},
            {"courseware", getCoursewarePath, app + "/courseware", false},
            {"material", getMaterialPath, app + "/courseware/material", false},
            {"courseware download", getCoursewareDownloadPath, app + "/courseware/download", false},
            {"record", getRecordPath, root + "/Record", false},
            {"record cache", getRecordCachePath, root + "/Record-cache", false},
            {"temp", getTempPath, app + "/temp", false},
        };
        for (const auto &c : cases) {
            const QString path = c.getter();
            // QVERIFY2 with the case's name tells which table entry failed, which a bare
            // comparison inside the loop would not.
            QVERIFY2(path == c.expected, c.name);
            // For root/config/config.db the folder to look for is root/config; for the other
            // entries it is the returned path itself.
            const QString folder = c.isFile ? QFileInfo(path).path() : path;
            QVERIFY2(QFileInfo(folder).isDir(), c.name);
        }
    }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("flag") << "CoreMode" << QVariant(QStringLiteral("TRUE")) << "TRUE";
        // An INI file keeps no types, so the number 2 is read back from disk as text. That is why
        // the test compares strings and the table has a separate text column. The slash in the key
        // puts the value into the group "devices".
        QTest::newRow("grouped number") << "devices/captureMode" << QVariant(2) << "2";
        QTest::newRow("volume") << "devices/recordVolume" << QVariant(QStringLiteral("2")) << "2";
        // A bare comma in an INI value separates list items for QSettings, and a list of two items
        // turns into an empty string with toString(). The text must come back whole, as "81,89".
        QTest::newRow("list text") << "class/micDisList" << QVariant(QStringLiteral("81,89")) << "81,89";
        QTest::newRow("prize") << "class/prize" << QVariant(QStringLiteral("81@3,89@1")) << "81@3,89@1";
        QTest::newRow("node with blank") << "uploadNode" << QVariant(QStringLiteral("China (Shanghai)")) << "China (Shanghai)";
    }
    void settingsRoundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        // With no home given, the rows share one settings file under the current HOME. Each row
        // uses a key of its own and removes it at the end, so the check for an absent value holds
        // for the next one.
        Layout layout(QString(), QStringLiteral("Org"), QStringLiteral("Student"));

        // A key that was never set gives an invalid QVariant, which callers can tell apart from a
        // stored empty text, and which still converts to an empty string.
        const QVariant absent = getConfigValue(key);
        QVERIFY(!absent.isValid());
        QVERIFY(absent.toString().isEmpty());

        setConfigValue(key, value);
        QCOMPARE(getConfigValue(key).toString(), text);
        // On disk as soon as the call returns: a separate reader sees it.
        QSettings reader(getConfigFilePath(), QSettings::IniFormat);
        QCOMPARE(reader.value(key).toString(), text);

        // One settings file for all roles of the organisation.
        {
            // Changing the application name alone must lead to the same file. The inner object
            // puts "Student" back when its block ends.
            Layout other(QString(), QStringLiteral("Org"), QStringLiteral("Teacher"));
            QCOMPARE(getConfigValue(key).toString(), text);
        }
        {
            // Another organisation has another root and so another settings file, in which the key
            // does not exist.
            Layout other(QString(), QStringLiteral("OtherOrg"), QStringLiteral("Student"));
            QVERIFY(!getConfigValue(key).isValid());
        }

        // Both inner scopes have ended, so the names are Org and Student again and the key is
        // removed from the file it was written to.
        removeConfigValue(key);
        QVERIFY(!getConfigValue(key).isValid());
    }

    void makePathCreatesEveryLevel()
    {
        QTemporaryDir dir;
        const QString existing = dir.path();
        // The path comes back unchanged, so a caller can use the call in place of the path. A
        // folder that already exists is no error, as the repeated call on the deep path shows too.
        QCOMPARE(makePath(existing), existing);

        const QString deep = existing + QStringLiteral("/a/b/c");
        QCOMPARE(makePath(deep), deep);
        QVERIFY(QFileInfo(existing + QStringLiteral("/a")).isDir());
        QVERIFY(QFileInfo(existing + QStringLiteral("/a/b")).isDir());
        QVERIFY(QFileInfo(deep).isDir());
        QCOMPARE(makePath(deep), deep);

        // An existing file is left as it is.
        writeFile(existing + QStringLiteral("/file"));
        QCOMPARE(makePath(existing + QStringLiteral("/file")), existing + QStringLiteral("/file"));
        QVERIFY(QFileInfo(existing + QStringLiteral("/file")).isFile());
    }

    void isDirEmpty_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("empty");
        // A folder that does not exist counts as empty, so a true result does not prove that the
        // folder is there.
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("nothing") << "nothing" << true;
        QTest::newRow("dot-file") << "dotfile" << false;
        QTest::newRow("hidden folder") << "dotfolder" << false;
        QTest::newRow("empty sub-folder") << "subfolder" << false;
        // A link whose target is missing is still an entry. QDir leaves such links out of a
        // listing unless QDir::System is asked for, so a plain listing would call this folder
        // empty.
        QTest::newRow("dangling link") << "link" << false;
    }
    void isDirEmpty()
    {
        QFETCH(QString, content);
        QFETCH(bool, empty);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/f");
        // The row "missing" skips this step and matches none of the branches below, so nothing is
        // created; "nothing" gets the folder and no entry.
        if (content != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(folder));
        if (content == QLatin1String("dotfile"))
            writeFile(folder + QStringLiteral("/.hidden"));
        else if (content == QLatin1String("dotfolder"))
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/.cache")));
        else if (content == QLatin1String("subfolder"))
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        else if (content == QLatin1String("link"))
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), folder + QStringLiteral("/link")));
        // The leading :: is needed because the slot of the same name hides the free function
        // inside this class.
        QCOMPARE(::isDirEmpty(folder), empty);
    }

    void removeDirDeletesTreeButNotLinkTargets()
    {
        QTemporaryDir dir;
        // The link targets lie beside the tree and not in it. A removal that followed folderlink
        // would delete outside/keep/data, which the checks at the end would notice.
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/keep")));
        writeFile(outside + QStringLiteral("/keep/data"));
        writeFile(outside + QStringLiteral("/file"));

        const QString tree = dir.path() + QStringLiteral("/parent/tree");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/.hidden/deeper")));
        writeFile(tree + QStringLiteral("/.dotfile"));
        writeFile(tree + QStringLiteral("/.hidden/deeper/.x"));
        writeFile(tree + QStringLiteral("/plain.txt"));
        QVERIFY(QFile::link(outside, tree + QStringLiteral("/folderlink")));
        QVERIFY(QFile::link(outside + QStringLiteral("/file"), tree + QStringLiteral("/.filelink")));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), tree + QStringLiteral("/dangling")));

        QVERIFY(removeDir(tree));
        QVERIFY(!QFileInfo::exists(tree));
        // QFileInfo::exists() follows links and is false for a dangling one too, so this second
        // check rules out that a link stayed behind under the name.
        QVERIFY(!QFileInfo(tree).isSymLink());
        // What the links pointed to is untouched, and the emptied parent stays.
        QVERIFY(QFileInfo(outside + QStringLiteral("/keep/data")).isFile());
        QVERIFY(QFileInfo(outside + QStringLiteral("/file")).isFile());
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/parent")).isDir());
    }

    void removeDirOfALinkRemovesTheLinkOnly()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target));
        writeFile(target + QStringLiteral("/data"));
        const QString link = dir.path() + QStringLiteral("/link");
        QVERIFY(QFile::link(target, link));

        // A trailing "/" must not make it resolve the link.
        QVERIFY(removeDir(link + QLatin1Char('/')));
        // Asked of the link itself, since exists() would speak about its target.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(target + QStringLiteral("/data")).isFile());

        // The same again without the slash; the link has to be made anew because the first half
        // removed it.
        QVERIFY(QFile::link(target, link));
        QVERIFY(removeDir(link));
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(target + QStringLiteral("/data")).isFile());
    }

    void removeDirEdgeCases()
    {
        // An empty path is refused. QDir takes an empty path for the current folder, so going on
        // would put the working folder at risk.
        QVERIFY(!removeDir(QString()));
        QTemporaryDir dir;
        // A missing folder counts as success, since the wanted state is already reached.
        QVERIFY(removeDir(dir.path() + QStringLiteral("/missing")));
    }

    void removeDirReportsWhatStays()
    {
        // Root ignores permission bits and could empty the locked folder, so the test means
        // something only for an ordinary user.
        ZM_RUN_AS_UNPRIVILEGED_USER();
        QTemporaryDir dir;
        const QString tree = dir.path() + QStringLiteral("/tree");
        const QString locked = tree + QStringLiteral("/locked");
        QVERIFY(QDir().mkpath(locked));
        writeFile(locked + QStringLiteral("/stays"));
        writeFile(tree + QStringLiteral("/goes"));
        // Deleting a file needs write permission on its folder, not on the file. With read and
        // search only, "stays" can be seen but not removed, and so its folder and the tree remain
        // as well.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        QVERIFY(!removeDir(tree));
        QVERIFY(QFileInfo(locked + QStringLiteral("/stays")).isFile());
        // One failure does not stop the removal: what can go is deleted, and the result is false
        // because something is left.
        QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/goes")));
        // Write permission is given back so that QTemporaryDir can delete the folder when it goes
        // out of scope.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void md5_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("ascii") << "password1" << "7cf197cdbdcba2557ebe307b005fea20";
        // U+00E9 is one byte in Latin-1 and two in UTF-8, so the digest of this row depends on the
        // encoding used before hashing. The ASCII row could not tell the two apart.
        QTest::newRow("utf-8") << QString(QChar(0xe9)) << "66ddcd97cfdeabb2f6fb8a999b4bc76f";
    }
    void md5()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(getMd5Hex(text), digest);
    }

    // Outside text in a log line: nothing in it can end the line or steer
    // the terminal, and it stays bounded.
    void logSafe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QStringLiteral("denied: 403") << QStringLiteral("denied: 403");
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a\\r\\nb\\tc");
        QTest::newRow("escape sequence") << QStringLiteral("x\x1b[2J") << QStringLiteral("x\\u001b[2J");
        QTest::newRow("unicode line separator") << QString(QChar(0x2028)) << QStringLiteral("\\u2028");
        // The backslash is doubled so that escaped text stays unambiguous: the four characters
        // a\nb, with a real backslash, become a\\nb, while a true line break between a and b
        // becomes a\nb.
        QTest::newRow("backslash") << QStringLiteral("a\\nb") << QStringLiteral("a\\\\nb");
        QTest::newRow("not ascii") << QStringLiteral("登录") << QStringLiteral("登录");
    }
    void logSafe()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(::logSafe(text), logged);
        // With a limit of 10, a text of 3000 characters keeps its first 10 and gains a mark with
        // its full length, 25 characters in all. The limit counts the kept text and not the mark.
        QCOMPARE(::logSafe(QString(3000, QLatin1Char('x')), 10), QString(10, QLatin1Char('x')) + QStringLiteral("...(3000 chars)"));
    }

    // The one rule for addresses from outside that go to a browser or are
    // fetched: http or https with a host, read strictly.
    void httpAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << "https://school.example/lesson/1?x=2#top" << true;
        QTest::newRow("http with port") << "http://127.0.0.1:8080/web/index.html" << true;
        // Schemes and hosts do not depend on case, and QUrl turns both into lower case, so this
        // address is accepted like its lower-case form.
        QTest::newRow("upper-case scheme") << "HTTPS://School.Example/" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("plain path") << "/tmp/page.html" << false;
        QTest::newRow("relative") << "setup.exe" << false;
        // The letter before the colon reads as a scheme named "c", so a path with a drive letter
        // must fail on the scheme and not pass as a relative address.
        QTest::newRow("drive letter") << "C:/videos/a.mp4" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("other scheme") << "ftp://school.example/x" << false;
        // The scheme is right, but nothing stands between the second and third slash. The empty
        // host alone must be enough to reject it.
        QTest::newRow("no host") << "http:///etc/passwd" << false;
        QTest::newRow("scheme only") << "https://" << false;
        QTest::newRow("not a valid address") << "http://exa mple.com/" << false;
        QTest::newRow("empty") << "" << false;
    }
    void httpAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, web);
        QCOMPARE(isHttpAddress(address), web);
        // The version for QUrl must agree with the one for text in each row. StrictMode keeps QUrl
        // from mending a malformed address before it is judged.
        QCOMPARE(isHttpUrl(QUrl(address, QUrl::StrictMode)), web);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output is included below; it holds
// the meta-object through which Qt Test finds the slots.
ZM_TEST_GUILESS_MAIN(TestZmCommon)
#include "tst_zmcommon.moc"
