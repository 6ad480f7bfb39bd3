/*
 * Drives the login window as a user would, by typing and clicking, against a DevSchool server that
 * records requests and can be told to answer wrongly. initTestCase() starts the server, points the
 * program's settings at it and replaces the key store; makeWindow() then builds a window for one
 * role and hands it to the EventProbe. Results are read from three places: the window's labels,
 * the events on the bus and the requests the server recorded. A successful sign-in deletes the
 * window, so widgets must be read before that event arrives. Settings, user information, API token
 * and key store are program-wide, so init() resets them and cleanup() waits until no request is
 * alive.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "devschool.h"
#include "devschoolapi.h"
#include "devschoolfaults.h"
#include "devschoolstate.h"

#include "http/zmhttpapi.h"
#include "http/zmhttpmanager.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/zmcredentialstore.h"
#include "view/main/zmloginwidget.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QCheckBox>
#include <QDirIterator>
#include <QFont>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QDir>
#include <QImageReader>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>

#include <future>

namespace {

// A key store held in memory; "available" false plays a desktop without one.
class FakeCredentialStore : public ZmCredentialStore
{
public:
    // Static, because the factory makes new store objects while the stored password has to outlive
    // them, as it would across program starts. reset() must run between tests for the same reason.
    static inline bool available = true;
    static inline bool hasPassword = false;
    static inline QString password;
    // Counts attempts, including those made while no key store is available.
    static inline int writes = 0;

    static void reset()
    {
        available = true;
        hasPassword = false;
        password.clear();
        writes = 0;
    }

    using ZmCredentialStore::ZmCredentialStore;

    // The answer is fixed now but delivered on a later turn of the event loop, so a window shows
    // an empty password field until events are processed. The store is the timer's context object:
    // if it is deleted first, no signal follows.
    void readPassword() override
    {
        const bool found = available && hasPassword;
        const QString value = found ? password : QString();
        QTimer::singleShot(0, this, [this, value, found] { emit passwordRead(value, found); });
    }
    void writePassword(const QString &value) override
    {
        ++writes;
        // Without a key store nothing is kept and the signal reports false, while the attempt has
        // already been counted.
        if (available) {
            password = value;
            hasPassword = true;
        }
        const bool ok = available;
        QTimer::singleShot(0, this, [this, ok] { emit passwordWritten(ok); });
    }
    // Takes effect inside the call and sends no signal, so a test can check the result right after
    // the click that caused it.
    void removePassword() override
    {
        password.clear();
        hasPassword = false;
    }
};

// Watches the bus like the application object does: on APP_LOGIN_SUCCESS and
// CLOSE_APP it deletes the login window inside the dispatch.
class EventProbe
{
public:
    // Registers for the two events by name; both reach the same handler, which tells them apart by
    // the name it is given.
    EventProbe()
    {
        RmEventDispatcher::instance().registEvent(QStringLiteral("APP_LOGIN_SUCCESS"), &EventProbe::onEvent, this);
        RmEventDispatcher::instance().registEvent(QStringLiteral("CLOSE_APP"), &EventProbe::onEvent, this);
    }
    // Undoes exactly the registrations of the constructor. The dispatcher outlives the probe and
    // would otherwise call a deleted object when a later test sends an event.
    ~EventProbe()
    {
        RmEventDispatcher::instance().removeEvent(QStringLiteral("APP_LOGIN_SUCCESS"), &EventProbe::onEvent, this);
        RmEventDispatcher::instance().removeEvent(QStringLiteral("CLOSE_APP"), &EventProbe::onEvent, this);
    }

    void onEvent(const QString &name, const RmAny &data)
    {
        try {
            // Reading the payload throws if it is not a null pointer value. The event is then
            // noted under a changed name, so comparisons with the expected list fail and show the
            // reason.
            data.value<std::nullptr_t>();
            events.append(name);
        } catch (...) {
            events.append(name + QStringLiteral(" (bad payload)"));
        }
        // Deletes the window while it is still inside its own dispatch call, so ZmLoginWidget must
        // not touch its members after sending either event. With no window set this deletes a null
        // pointer, which does nothing.
        delete window.data();
    }

    // Matches the exact name, so an event noted with a bad payload is not counted.
    int count(const QString &name) const { return events.count(name); }

    QStringList events;
    // A QPointer, because makeWindow() and cleanup() delete windows too; it turns null then, and
    // the handler cannot delete the same window twice.
    QPointer<ZmLoginWidget> window;
};

// A body that is not a JSON object gives an empty object, so comparisons with expected fields fail
// instead of crashing.
QJsonObject bodyOf(const DevSchoolRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// Every file under the test's own HOME and XDG folders that holds the text.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList hits;
    // Hidden entries are included because settings on Linux normally live under dot folders such
    // as .config, which the iterator would otherwise pass over.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // Looks for the raw bytes, so it finds a password written as it is, but not one that was
        // encoded or hashed. Files that cannot be opened are passed over.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            hits.append(f.fileName());
    }
    return hits;
}

QString md5(const QString &text)
{
    // Uses the program's own helper, so comparisons with its result show which text was hashed
    // before sending.
    return getMd5Hex(text);
}

} // namespace

// Qt Test calls init() before and cleanup() after each row of a data table, so each row starts
// with cleared settings, a fresh probe and an empty request record. At most one window exists at a
// time, held in m_window.
class TestZmLoginWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void signInChain_data();
    void signInChain();
    void signInFailures_data();
    void signInFailures();
    void updateStatusFromLoginReply_data();
    void updateStatusFromLoginReply();
    void doubleClickSendsOneRequest();
    void unknownRoleSendsNothing();

    void firstStart_data();
    void firstStart();
    void rememberOnKeepsPasswordInKeyStoreOnly();
    void rememberOffClearsAtOnce();
    void withoutKeyStoreOnlyTheAccountIsRemembered();
    void earlierStoredPassword_data();
    void earlierStoredPassword();

    void resetFlow();
    void resetLocalChecks_data();
    void resetLocalChecks();
    void resetServerErrors_data();
    void resetServerErrors();

    void closeButton();
    void backgroundPicture_data();
    void backgroundPicture();
    void loginPageStyled();
    void textsNameTheStandInFamily_data();
    void textsNameTheStandInFamily();
    void windowIcon();
    void versionLabelSwitch_data();
    void versionLabelSwitch();
    void versionLabelWhileSignInCompletes();
    void serverTextsShowAsPlainText();
    void userIdBeyondAccountNumbers_data();
    void userIdBeyondAccountNumbers();

private:
    ZmLoginWidget *makeWindow(int role);
    void setRole(int role);
    QList<DevSchoolRequest> apiRequests();
    QStringList apiPaths();
    // With times left at 1 the planted answer serves a single request and the next one gets the
    // server's real answer. signInFailures() depends on it when it signs in again without clearing
    // the faults.
    void addFault(const QString &path, DevSchoolFault::Kind kind, int status = 0, const QByteArray &body = {},
                  int times = 1);
    // Columns of a failure table: the fault to plant (faultKind -1 for none),
    // the error text shown and the API paths asked.
    static void addFaultColumns();
    void addFetchedFault();
    void signIn(const QString &account, const QString &password, bool remember);
    void clickNextUntilResetPage();

    template<typename T>
    T *child(const char *name) const
    {
        // Looked up on each call, as the window can be replaced or deleted between two uses and
        // the reset pages come into being only when first shown. A widget with the right name but
        // another type counts as not found.
        T *w = m_window ? m_window->findChild<T *>(QLatin1String(name)) : nullptr;
        // Ends the whole run rather than returning null, so callers can use the result without a
        // check of their own.
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }

    // Started once for all tests; init() and cleanup() reset only its planted faults and its
    // request record.
    DevSchool m_school;
    std::unique_ptr<EventProbe> m_probe;
    // Turns null by itself when the probe deletes the window, which is how tests see that the
    // window has gone.
    QPointer<ZmLoginWidget> m_window;
};

void TestZmLoginWidget::initTestCase()
{
    // QSettings builds its storage place from organization and application name, so this comes
    // before anything reads settings and keeps the test's values apart from those of the program.
    QCoreApplication::setOrganizationName(QStringLiteral("ZemikoTest"));
    QVERIFY(m_school.start());
    auto *api = m_school.module<DevSchoolApi>();
    QVERIFY(api);
    // The options carry what a program start would supply: the server's address, its certificate
    // file and one key per role. They are in place before the first window is built.
    ZmAppConfig::instance().setStartupOptions(QJsonObject{
        {"url", m_school.apiBaseUrl()},
        {"caCertificates", m_school.caCertificatePath()},
        {"appKeyTeacher", api->appKey(QStringLiteral("teacher"))},
        {"appKeyStudent", api->appKey(QStringLiteral("student"))},
        {"appKeyEmployee", api->appKey(QStringLiteral("employee"))},
    });
    setApiBaseUrl(m_school.apiBaseUrl());
    // Every store the program asks for from here on is the fake one. The object belongs to the
    // given parent, while its contents are static.
    ZmCredentialStore::setFactory([](QObject *parent) { return new FakeCredentialStore(parent); });
    // Questions are answered with no unless a test installs its own answer, so no dialog can wait
    // for a user.
    ZmTest::answerQuestions([](const QString &) { return false; });
}

void TestZmLoginWidget::init()
{
    FakeCredentialStore::reset();
    // Each application name has a settings store of its own, so all four are emptied. The loop
    // ends on "Other", which is why setRole() follows and puts the student's name back.
    for (const char *app : {"Teacher", "Student", "employee", "Other"}) {
        QCoreApplication::setApplicationName(QLatin1String(app));
        QSettings().clear();
    }
    setRole(1);
    removeConfigValue(QStringLiteral("CoreMode"));
    // A token left by an earlier test would let a code request go out without the anonymous
    // sign-in that resetFlow() expects first.
    setApiToken(QString());
    // Also wipes the role that setRole() has just stored; makeWindow() sets it again, so tests
    // must create their window through that method.
    ZmAppConfig::instance().setUserInfo(ZmAppUserInfo());
    ZmAppConfig::instance().setUpdateInfo(ZmAppUpdateInfo());
    m_school.faults().clear();
    // Cleared last on the server's side, so that the record holds only what the coming test sends.
    m_school.state().clearRequests();
    m_probe.reset(new EventProbe);
}

void TestZmLoginWidget::cleanup()
{
    // The window goes first, while the probe is still registered, and the wait for its requests
    // comes at the end. After a successful sign-in the pointer is already null and nothing is
    // deleted.
    delete m_window.data();
    m_probe.reset();
    m_school.faults().clear();
    // Every request of this case has ended before the next case starts: the
    // server's record of the next one holds its own traffic only.
    QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
}

void TestZmLoginWidget::cleanupTestCase()
{
    // Factory and answer are program-wide hooks; empty ones take the test's functions out again
    // before the server stops.
    ZmCredentialStore::setFactory({});
    ZmTest::answerQuestions({});
    m_school.stop();
}

void TestZmLoginWidget::setRole(int role)
{
    // The application name decides which settings store QSettings() opens, so changing the role
    // also changes which remembered account is visible. Role 2 exists for the case that no sign-in
    // handles.
    static const QHash<int, QString> names{{0, "Teacher"}, {1, "Student"}, {3, "employee"}, {2, "Other"}};
    QCoreApplication::setApplicationName(names.value(role));
    // A new, otherwise blank record replaces the old one, so the id, uid and token of an earlier
    // sign-in do not survive a change of role.
    ZmAppUserInfo user;
    user.type = role;
    ZmAppConfig::instance().setUserInfo(user);
}

ZmLoginWidget *TestZmLoginWidget::makeWindow(int role)
{
    // The old window goes before the role changes, and the role is set before the new one is
    // built, because the window already shows the remembered account and the role's controls when
    // it comes out of its constructor.
    delete m_window.data();
    setRole(role);
    // Has no parent, so someone must delete it: the probe on an event, the next makeWindow(), or
    // cleanup().
    m_window = new ZmLoginWidget;
    m_probe->window = m_window;
    // Child widgets report isVisible() as false until their window is shown, and many checks ask
    // just that.
    m_window->show();
    return m_window;
}

QList<DevSchoolRequest> TestZmLoginWidget::apiRequests()
{
    QList<DevSchoolRequest> out;
    // The server records other requests as well; keeping only those under /api/ lets tests compare
    // whole lists without regard to the rest.
    for (const DevSchoolRequest &r : m_school.state().requests())
        if (r.path.startsWith(QLatin1String("/api/")))
            out.append(r);
    return out;
}

QStringList TestZmLoginWidget::apiPaths()
{
    QStringList paths;
    for (const DevSchoolRequest &r : apiRequests())
        paths.append(r.path.mid(5));
    return paths;
}

void TestZmLoginWidget::addFault(const QString &path, DevSchoolFault::Kind kind, int status, const QByteArray &body,
                                 int times)
{
    DevSchoolFault f;
    f.kind = kind;
    // Callers give the path in the same short form that apiPaths() returns, and the prefix is put
    // back here.
    f.path = QStringLiteral("/api/") + path;
    f.status = status;
    f.body = body;
    f.times = times;
    m_school.faults().add(f);
}

void TestZmLoginWidget::addFaultColumns()
{
    // Six columns in a fixed order, which every row must follow after the table's own columns. The
    // kind travels as an int so that -1 can say that no fault is planted.
    QTest::addColumn<QString>("faultPath");
    QTest::addColumn<int>("faultKind");
    QTest::addColumn<int>("faultStatus");
    QTest::addColumn<QByteArray>("faultBody");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("paths");
}

// QFETCH reads from the row now running, so this works from a helper, provided the calling test's
// table was built with addFaultColumns(). It must be called before the click that sends the
// request.
void TestZmLoginWidget::addFetchedFault()
{
    QFETCH(QString, faultPath);
    QFETCH(int, faultKind);
    QFETCH(int, faultStatus);
    QFETCH(QByteArray, faultBody);
    // Rows with -1 rely on the real server's answer or on a check in the window; -1 is not turned
    // into a Kind.
    if (faultKind >= 0)
        addFault(faultPath, DevSchoolFault::Kind(faultKind), faultStatus, faultBody);
}

// Returns right after the click, before any reply, so callers can check the immediate effects and
// then have to wait for the later ones. The account and password given here replace whatever the
// window had filled in.
void TestZmLoginWidget::signIn(const QString &account, const QString &password, bool remember)
{
    child<QLineEdit>("loginAccountText")->setText(account);
    child<QLineEdit>("loginPasswordText")->setText(password);
    child<QCheckBox>("checkBoxRemember")->setChecked(remember);
    QTest::mouseClick(child<QPushButton>("btnLogin"), Qt::LeftButton);
}

// The next step does nothing while a code request is pending.
void TestZmLoginWidget::clickNextUntilResetPage()
{
    // The expression clicks and then reads the page number, and the macro evaluates it again on
    // every poll, so a click ignored during a pending request is simply repeated. The inner
    // parentheses keep the comma from splitting the macro's argument.
    QTRY_VERIFY((QTest::mouseClick(child<QPushButton>("btnVerfyNextStep"), Qt::LeftButton),
                 child<QStackedWidget>("stakedWidget")->currentIndex() == 2));
}

// ---- sign-in chain ----

void TestZmLoginWidget::signInChain_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userType");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("id");
    // The uid is id * 8 + role: 25 * 8 + 0 = 200 for the teacher, 26 * 8 + 1 = 209 and 27 * 8 + 1
    // = 217 for the students, 30 * 8 + 3 = 243 for the supervisor.
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("name");

    const QString login = QStringLiteral("auth/login.json");
    const QString sign = QStringLiteral("serve/agora/sign.json");
    QTest::newRow("teacher") << 0 << "teacher" << "teacher123" << "teacher"
                             << QStringList{login, "teacher/info.json", sign} << 25 << 200 << "Emma";
    QTest::newRow("student") << 1 << "student" << "student123" << "student"
                             << QStringList{login, "student/info.json", sign} << 26 << 209 << QStringLiteral("李明");
    QTest::newRow("student by phone") << 1 << "13800000002" << "student123" << "student"
                                      << QStringList{login, "student/info.json", sign} << 27 << 217
                                      << QStringLiteral("王芳");
    // A supervisor has no information request, so the chain is one step shorter: the id comes with
    // the login reply and the name is formed around that id.
    QTest::newRow("supervisor") << 3 << "supervisor" << "supervisor123" << "employee" << QStringList{login, sign}
                                << 30 << 243 << "admin_30";
}

void TestZmLoginWidget::signInChain()
{
    QFETCH(int, role);
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, userType);
    QFETCH(QStringList, paths);
    QFETCH(int, id);
    QFETCH(int, uid);
    QFETCH(QString, name);

    makeWindow(role);
    signIn(account, password, true);
    // The button changes its text within the click itself, before any reply can arrive. From the
    // next wait on, the window may be deleted, so this is the last widget the test reads.
    QCOMPARE(child<QPushButton>("btnLogin")->text(), QStringLiteral("Login..."));

    // The probe deletes the window inside the dispatch, as the application does.
    QTRY_COMPARE(m_probe->events, QStringList{QStringLiteral("APP_LOGIN_SUCCESS")});
    QVERIFY(m_window.isNull());
    // Compares the whole list, so a missing, repeated or reordered request fails as well as a
    // wrong one.
    QCOMPARE(apiPaths(), paths);

    const ZmAppUserInfo &user = ZmAppConfig::instance().userInfo();
    QCOMPARE(user.type, role);
    QCOMPARE(user.id, id);
    QCOMPARE(user.uid, uid);
    QCOMPARE(user.name, name);
    // The server checks that the stored token was made out for this very uid, which catches a
    // token requested with the plain id.
    QVERIFY(m_school.state().checkSignalToken(QString::number(uid), user.agoraToken));
    // Only the student's information reply is kept as raw JSON, and it has to hold the list of
    // class dates under "data". For the other roles the field stays empty.
    if (role == 1)
        QVERIFY(QJsonDocument::fromJson(user.infoJson.toUtf8()).object().value("data").toObject().contains("classDateList"));
    else
        QVERIFY(user.infoJson.isEmpty());
    // The version comes with the login reply, so it shows that the reply's update part was taken
    // over too.
    QCOMPARE(ZmAppConfig::instance().updateInfo().versionName, QStringLiteral("3.4.3"));

    const QList<DevSchoolRequest> requests = apiRequests();
    const QJsonObject loginBody = bodyOf(requests.first());
    // QJsonObject returns its keys sorted, so this list must be alphabetical. It is also complete:
    // a field added to the login request has to be added here.
    const QStringList keys{"account", "appKey", "channelCode", "language", "macId", "osVer", "password", "platform", "userType"};
    QCOMPARE(loginBody.keys(), keys);
    QCOMPARE(loginBody.value("account").toString(), account);
    // The password leaves the program only as its digest; the server never receives the typed
    // text.
    QCOMPARE(loginBody.value("password").toString(), md5(password));
    QCOMPARE(loginBody.value("appKey").toString(), m_school.module<DevSchoolApi>()->appKey(userType));
    QCOMPARE(loginBody.value("userType").toString(), userType);
    QCOMPARE(loginBody.value("channelCode").toString(), QStringLiteral("official"));
    QCOMPARE(loginBody.value("platform").toString(), QStringLiteral("windows"));
    QCOMPARE(loginBody.value("language").toString(), QStringLiteral("zh"));
    const QString macId = getConfigValue(QStringLiteral("macId")).toString();
    // Anchored, so the whole id must have the form of 8, three times 4, and 12 lower-case hex
    // digits joined by hyphens, 32 digits in all.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))
                .match(macId).hasMatch());
    QCOMPARE(loginBody.value("macId").toString(), macId);

    const QJsonObject signBody = bodyOf(requests.last());
    // The signalling request carries the uid and not the school's id, and as a JSON number: the
    // same digits sent as text would not compare equal.
    QCOMPARE(signBody, (QJsonObject{{"account", uid}}));
    QVERIFY(signBody.value("account").isDouble());
}

void TestZmLoginWidget::signInFailures_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    // Adds the shared columns after account and password, so each row below lists those two first.
    addFaultColumns();

    const QString login = QStringLiteral("auth/login.json");
    const QString info = QStringLiteral("student/info.json");
    const QString sign = QStringLiteral("serve/agora/sign.json");
    const int none = -1;
    // The empty fields are caught in the window: the list of paths is empty, so no request may be
    // sent for them.
    QTest::newRow("empty account") << "" << "student123" << QString() << none << 0 << QByteArray()
                                   << "pls enter your account !" << QStringList();
    QTest::newRow("empty password") << "student" << "" << QString() << none << 0 << QByteArray()
                                    << "pls enter your password !" << QStringList();
    QTest::newRow("wrong password") << "student" << "wrong1" << QString() << none << 0 << QByteArray()
                                    << "account or password error" << QStringList{login};
    // Only the text "1" counts as success. The number 1 is treated as a refusal and the reply's
    // own message is shown.
    QTest::newRow("status as a number") << "student" << "student123" << login << int(DevSchoolFault::Body) << 0
                                        << QByteArray(R"({"status":1,"msg":"numeric status"})")
                                        << "numeric status" << QStringList{login};
    // An HTTP error, unlike a refusal with a message, gives the window's fixed text for network
    // failures, whichever step of the chain it hits.
    QTest::newRow("login network failure") << "student" << "student123" << login << int(DevSchoolFault::Status)
                                           << 503 << QByteArray() << "Login failed [network error !]"
                                           << QStringList{login};
    QTest::newRow("login reply not json") << "student" << "student123" << login << int(DevSchoolFault::NotJson)
                                          << 0 << QByteArray() << "Login failed [json parse error !]"
                                          << QStringList{login};
    QTest::newRow("information refused") << "student" << "student123" << info << int(DevSchoolFault::Body) << 0
                                         << QByteArray(R"({"status":"0","msg":"no profile"})") << "no profile"
                                         << QStringList{login, info};
    QTest::newRow("information network failure") << "student" << "student123" << info
                                                 << int(DevSchoolFault::Status) << 500 << QByteArray()
                                                 << "Login failed [network error !]" << QStringList{login, info};
    QTest::newRow("signalling network failure") << "student" << "student123" << sign << int(DevSchoolFault::Status)
                                                << 500 << QByteArray() << "Login failed [network error !]"
                                                << QStringList{login, info, sign};
    // A reply with status "1" but an empty token is still a failure. The expected message ends
    // with a blank, which the comparison needs.
    QTest::newRow("empty signalling token") << "student" << "student123" << sign << int(DevSchoolFault::Body) << 0
                                            << QByteArray(R"({"status":"1","data":{"token":""}})")
                                            << "Request Agora token failed " << QStringList{login, info, sign};
    QTest::newRow("signalling reply without data") << "student" << "student123" << sign
                                                   << int(DevSchoolFault::Body) << 0
                                                   << QByteArray(R"({"status":"1"})")
                                                   << "Request Agora token failed " << QStringList{login, info, sign};
}

void TestZmLoginWidget::signInFailures()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QStringList, paths);

    makeWindow(1);
    addFetchedFault();
    signIn(account, password, true);

    auto *error = child<QLabel>("labelLoginError");
    // Waits for the reply, since the click returns at once; for the two empty fields the text is
    // there at the first look.
    QTRY_COMPARE(error->text(), message);
    QVERIFY(child<QWidget>("loginErrorWidget")->isVisible());
    QCOMPARE(child<QPushButton>("btnLogin")->text(), QStringLiteral("登录"));
    // The list ends at the step that failed, which shows that the chain stops there and does not
    // go on to the next request.
    QCOMPARE(apiPaths(), paths);
    QVERIFY(m_probe->events.isEmpty());
    // Checked for each row, including those where the first steps succeeded, so a chain that
    // breaks off late leaves no signalling token behind.
    QVERIFY(ZmAppConfig::instance().userInfo().agoraToken.isEmpty());

    // Back to idle: the next click runs the whole chain again, with the same
    // device id, and hides the error.
    const QString firstMacId = paths.isEmpty() ? QString() : bodyOf(apiRequests().first()).value("macId").toString();
    // Cleared only after the device id has been taken from the first run, so the record then shows
    // the second run alone.
    m_school.state().clearRequests();
    signIn(QStringLiteral("student"), QStringLiteral("student123"), true);
    // Read directly after the click, so the old error must disappear with the new attempt and not
    // only when its reply comes.
    QVERIFY(!child<QWidget>("loginErrorWidget")->isVisible());
    QTRY_COMPARE(m_probe->count(QStringLiteral("APP_LOGIN_SUCCESS")), 1);
    QCOMPARE(apiPaths().first(), QStringLiteral("auth/login.json"));
    // Rows that sent nothing in the first run have no id to compare with.
    if (!firstMacId.isEmpty())
        QCOMPARE(bodyOf(apiRequests().first()).value("macId").toString(), firstMacId);
}

void TestZmLoginWidget::updateStatusFromLoginReply_data()
{
    QTest::addColumn<QByteArray>("verDet");
    QTest::addColumn<int>("updateStatus");
    QTest::addColumn<QString>("versionName");

    // The status is read from text: "1" becomes 1. The next rows show that a JSON number, a word
    // and a missing field all come out as 0, while the version name is taken over regardless of
    // the status.
    QTest::newRow("text") << QByteArray(R"({"updateStatus":"1","versionName":"v_3.5.0","externalLink":"x"})") << 1
                          << "v_3.5.0";
    QTest::newRow("number") << QByteArray(R"({"updateStatus":1,"versionName":"v_3.5.0"})") << 0 << "v_3.5.0";
    QTest::newRow("not a number") << QByteArray(R"({"updateStatus":"soon"})") << 0 << "";
    QTest::newRow("absent") << QByteArray("{}") << 0 << "";
}

void TestZmLoginWidget::updateStatusFromLoginReply()
{
    QFETCH(QByteArray, verDet);
    QFETCH(int, updateStatus);
    QFETCH(QString, versionName);

    // A supervisor: the chain goes on to the signalling request, which the
    // made-up token cannot pass.
    makeWindow(3);
    // The neighbouring string literals are joined around the row's value. With "{}" the body ends
    // in "verDet":{}}}, which closes the reply and its data object.
    addFault(QStringLiteral("auth/login.json"), DevSchoolFault::Body, 0,
             R"({"status":"1","data":{"token":"t","uid":7,"verDet":)" + verDet + "}}");
    signIn(QStringLiteral("supervisor"), QStringLiteral("supervisor123"), false);
    // An error text appears only once the chain has run to its failing signalling request, so by
    // then the login reply has been fully taken over.
    QTRY_VERIFY(!child<QLabel>("labelLoginError")->text().isEmpty());
    QCOMPARE(ZmAppConfig::instance().updateInfo().updateStatus, updateStatus);
    QCOMPARE(ZmAppConfig::instance().updateInfo().versionName, versionName);
    // 7 * 8 + 3 = 59: the id from the login reply and the supervisor's role number.
    QCOMPARE(ZmAppConfig::instance().userInfo().uid, 7 * 8 + 3);
    // The token is set as soon as the login reply arrives and stays set although the later step
    // failed.
    QCOMPARE(ZmHttpManager::instance()->token(), QStringLiteral("t"));
}

void TestZmLoginWidget::doubleClickSendsOneRequest()
{
    makeWindow(1);
    signIn(QStringLiteral("student"), QStringLiteral("student123"), true);
    // This click and the double click after it reach the window while the first request is still
    // open, and they must be ignored.
    QTest::mouseClick(child<QPushButton>("btnLogin"), Qt::LeftButton);
    QTest::mouseDClick(child<QPushButton>("btnLogin"), Qt::LeftButton);
    QTRY_COMPARE(m_probe->count(QStringLiteral("APP_LOGIN_SUCCESS")), 1);
    // One complete chain and nothing besides; a second accepted click would add at least another
    // login request.
    QCOMPARE(apiPaths(), (QStringList{"auth/login.json", "student/info.json", "serve/agora/sign.json"}));
}

void TestZmLoginWidget::unknownRoleSendsNothing()
{
    makeWindow(2);
    signIn(QStringLiteral("student"), QStringLiteral("student123"), false);
    // The button still switches to its busy text, so the absence of requests cannot be put down to
    // a click that never arrived.
    QCOMPARE(child<QPushButton>("btnLogin")->text(), QStringLiteral("Login..."));
    // Gives anything queued by the click a chance to run before the record is found empty.
    QCoreApplication::processEvents();
    QVERIFY(apiPaths().isEmpty());
}

// ---- remember-me ----

void TestZmLoginWidget::firstStart_data()
{
    QTest::addColumn<int>("role");
    // The way to the password reset is offered to students only.
    QTest::addColumn<bool>("forgetVisible");
    QTest::newRow("teacher") << 0 << false;
    QTest::newRow("student") << 1 << true;
    QTest::newRow("supervisor") << 3 << false;
}

void TestZmLoginWidget::firstStart()
{
    QFETCH(int, role);
    QFETCH(bool, forgetVisible);

    makeWindow(role);
    QCOMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), 0);
    // Remembering is on by default: init() has emptied the settings, so no stored choice plays a
    // part here.
    QVERIFY(child<QCheckBox>("checkBoxRemember")->isChecked());
    QVERIFY(child<QLineEdit>("loginAccountText")->text().isEmpty());
    QVERIFY(child<QLineEdit>("loginPasswordText")->text().isEmpty());
    QCOMPARE(child<QPushButton>("btnForget")->isVisible(), forgetVisible);
    QVERIFY(!child<QPushButton>("btnBack")->isVisible());
    QVERIFY(!child<QWidget>("loginErrorWidget")->isVisible());
    QCOMPARE(child<QLineEdit>("loginPasswordText")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLabel>("labelVersion")->text(), QStringLiteral("Win32 V 3.4.3"));
}

void TestZmLoginWidget::rememberOnKeepsPasswordInKeyStoreOnly()
{
    makeWindow(1);
    signIn(QStringLiteral("student"), QStringLiteral("student123"), true);
    QTRY_COMPARE(m_probe->count(QStringLiteral("APP_LOGIN_SUCCESS")), 1);

    QCOMPARE(FakeCredentialStore::password, QStringLiteral("student123"));
    // Opens the student's store, because makeWindow(1) has set that application name. Account and
    // choice are kept there, the password is not.
    QSettings settings;
    QCOMPARE(settings.value("account").toString(), QStringLiteral("student"));
    QCOMPARE(settings.value("isRemember").toBool(), true);
    QVERIFY(settings.value("password").toString().isEmpty());
    // Settings are written to disk with a delay; without this the search through the files could
    // pass simply because nothing had been written yet.
    settings.sync();
    QCOMPARE(filesContaining(ZmTest::sandboxPath(), "student123"), QStringList());

    // The next start shows both, the password once the key store answers.
    makeWindow(1);
    QCOMPARE(child<QLineEdit>("loginAccountText")->text(), QStringLiteral("student"));
    QVERIFY(child<QCheckBox>("checkBoxRemember")->isChecked());
    // Needs a wait although the account was there at once, because the key store answers only when
    // the event loop runs.
    QTRY_COMPARE(child<QLineEdit>("loginPasswordText")->text(), QStringLiteral("student123"));
}

void TestZmLoginWidget::rememberOffClearsAtOnce()
{
    // Plants what an earlier sign-in with remembering would have left, and does it before the
    // window is built, since that is when the values are read.
    QSettings().setValue("account", "student");
    QSettings().setValue("isRemember", true);
    FakeCredentialStore::hasPassword = true;
    FakeCredentialStore::password = QStringLiteral("student123");

    makeWindow(1);
    QTRY_COMPARE(child<QLineEdit>("loginPasswordText")->text(), QStringLiteral("student123"));
    // Switched off on a sign-in that then fails: cleared before any reply.
    signIn(QStringLiteral("student"), QStringLiteral("wrong1"), false);
    // No event has been processed since the click, so this shows that the password is removed at
    // the click itself and not after a reply.
    QVERIFY(!FakeCredentialStore::hasPassword);
    QSettings settings;
    QVERIFY(settings.value("account").toString().isEmpty());
    QCOMPARE(settings.value("isRemember").toBool(), false);
    // Waits for the refusal, so that the new window below starts after this attempt is over.
    QTRY_COMPARE(child<QLabel>("labelLoginError")->text(), QStringLiteral("account or password error"));

    makeWindow(1);
    QVERIFY(!child<QCheckBox>("checkBoxRemember")->isChecked());
    QVERIFY(child<QLineEdit>("loginAccountText")->text().isEmpty());
    // Runs the key store's delayed answer, if there is one. Only then does an empty field mean
    // that no password was kept.
    QCoreApplication::processEvents();
    QVERIFY(child<QLineEdit>("loginPasswordText")->text().isEmpty());
}

void TestZmLoginWidget::withoutKeyStoreOnlyTheAccountIsRemembered()
{
    // Set before the window is built, and the sign-in itself must succeed all the same.
    FakeCredentialStore::available = false;
    makeWindow(0);
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), true);
    QTRY_COMPARE(m_probe->count(QStringLiteral("APP_LOGIN_SUCCESS")), 1);
    // The window tried the key store exactly once; after the refusal it must not write the
    // password anywhere else, which the search through the files checks.
    QCOMPARE(FakeCredentialStore::writes, 1);
    QSettings().sync();
    QCOMPARE(filesContaining(ZmTest::sandboxPath(), "teacher123"), QStringList());

    makeWindow(0);
    QCOMPARE(child<QLineEdit>("loginAccountText")->text(), QStringLiteral("teacher"));
    QVERIFY(child<QCheckBox>("checkBoxRemember")->isChecked());
    QCoreApplication::processEvents();
    QVERIFY(child<QLineEdit>("loginPasswordText")->text().isEmpty());
}

void TestZmLoginWidget::earlierStoredPassword_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    // An earlier plain password in the settings is shown and carried over.
    QTest::newRow("plain") << "oldSecret1" << "oldSecret1";
    // A Windows data-protection blob cannot be opened here: dropped, not shown.
    const QByteArray blob = QByteArray::fromHex("01000000d08c9ddf0115d1118c7a00c04fc297eb") + QByteArray(40, '\x5a');
    // An entry that cannot be opened on this machine gives an empty field instead of its raw text.
    QTest::newRow("protected elsewhere") << QString::fromLatin1(blob.toBase64()) << "";
}

void TestZmLoginWidget::earlierStoredPassword()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);

    // Written into the student's store, which init() has selected, before the window reads it.
    QSettings().setValue("account", "student");
    QSettings().setValue("password", stored);
    makeWindow(1);
    // Compared without waiting: this password comes straight from the settings and not from the
    // delayed answer of the key store.
    QCOMPARE(child<QLineEdit>("loginPasswordText")->text(), shown);
    // Moved out of the settings store into the key store.
    QVERIFY(QSettings().value("password").toString().isEmpty());
    QCOMPARE(FakeCredentialStore::password, shown);
    QSettings().sync();
    // The sync comes first so that the removal has reached the disk. It is the stored form that is
    // searched for, which in the second row differs from the text shown.
    QCOMPARE(filesContaining(ZmTest::sandboxPath(), stored.toUtf8()), QStringList());
}

// ---- password reset ----

void TestZmLoginWidget::resetFlow()
{
    makeWindow(1);
    // The reset pages are made when first shown, not with the window.
    QVERIFY(!m_window->findChild<QLineEdit *>(QStringLiteral("verifyPhoneNumTextedit")));
    QVERIFY(!m_window->findChild<QLineEdit *>(QStringLiteral("passwordTextedit_1")));
    // Filled in before the reset starts; at the end both login fields must hold what the reset
    // worked with.
    child<QLineEdit>("loginAccountText")->setText(QStringLiteral("13800000001"));
    QTest::mouseClick(child<QPushButton>("btnForget"), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), 1);
    QVERIFY(child<QPushButton>("btnBack")->isVisible());
    QVERIFY(!child<QLabel>("labelVerifyError")->isVisible());

    // No API token yet: an anonymous sign-in comes first, then the code request.
    child<QLineEdit>("verifyPhoneNumTextedit")->setText(QStringLiteral("13800000001"));
    QTest::mouseClick(child<QPushButton>("btnGetVerifi"), Qt::LeftButton);
    // The order matters, because the code request needs the token that the anonymous sign-in
    // brings.
    QTRY_COMPARE(apiPaths(), (QStringList{"auth/login.json", "serve/sendcode.json"}));
    QList<DevSchoolRequest> requests = apiRequests();
    const QJsonObject anonymous = bodyOf(requests.at(0));
    QCOMPARE(anonymous.value("account").toString(), QString());
    QCOMPARE(anonymous.value("password").toString(), md5(QString()));
    QCOMPARE(anonymous.value("userType").toString(), QStringLiteral("student"));
    QCOMPARE(anonymous.value("appKey").toString(), m_school.module<DevSchoolApi>()->appKey("student"));
    QCOMPARE(bodyOf(requests.at(1)), (QJsonObject{{"phoneNum", "13800000001"}, {"type", "findpass"}}));

    // Clicks do nothing while the code request is pending; once it is
    // answered, a click asks for the code only.
    QTRY_VERIFY((QTest::mouseClick(child<QPushButton>("btnGetVerifi"), Qt::LeftButton),
                 apiPaths().count("serve/sendcode.json") >= 2));
    // The second code request reuses the token of the first, so the number of sign-ins stays at
    // one.
    QCOMPARE(apiPaths().count("auth/login.json"), 1);
    QVERIFY(!child<QLabel>("labelVerifyError")->isVisible());

    // The server's fixed demonstration code replaces the text message a real user would receive.
    child<QLineEdit>("verifyCodeTextedit")->setText(DevSchoolApi::demoCheckCode());
    clickNextUntilResetPage();
    QVERIFY(!child<QLabel>("labelPasswordError")->isVisible());

    child<QLineEdit>("passwordTextedit_1")->setText(QStringLiteral("newPass9"));
    child<QLineEdit>("passwordTextedit_2")->setText(QStringLiteral("newPass9"));
    QTest::mouseClick(child<QPushButton>("btnSubmitPassword"), Qt::LeftButton);
    QTRY_COMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), 0);
    requests = apiRequests();
    // The new password is sent as a digest together with the phone number and the code, so the
    // server checks the code once more at this point.
    QCOMPARE(bodyOf(requests.last()), (QJsonObject{{"phoneNum", "13800000001"},
                                                   {"password", md5(QStringLiteral("newPass9"))},
                                                   {"checkCode", DevSchoolApi::demoCheckCode()}}));
    // The login page is filled with the phone number and the new password, so the user can sign in
    // with one click, as the lines below do.
    QCOMPARE(child<QLineEdit>("loginAccountText")->text(), QStringLiteral("13800000001"));
    QCOMPARE(child<QLineEdit>("loginPasswordText")->text(), QStringLiteral("newPass9"));
    QVERIFY(!child<QPushButton>("btnBack")->isVisible());

    // The new password signs in.
    QTest::mouseClick(child<QPushButton>("btnLogin"), Qt::LeftButton);
    QTRY_COMPARE(m_probe->count(QStringLiteral("APP_LOGIN_SUCCESS")), 1);
    // The phone number belongs to the same student as the row "student" in signInChain_data(),
    // whose id is 26.
    QCOMPARE(ZmAppConfig::instance().userInfo().id, 26);
}

void TestZmLoginWidget::resetLocalChecks_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password1");
    QTest::addColumn<QString>("password2");
    // Names the button that has to refuse the input, and so also decides which page the test works
    // on.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");

    const QString badPhone = QStringLiteral("手机号码格式不正确!");
    const QString badPassword = QStringLiteral("请输入6-16位字母和数字密码！");
    QTest::newRow("phone not starting with 1") << "23800000001" << "" << "" << "" << "btnGetVerifi" << badPhone;
    QTest::newRow("phone too short") << "1380000000" << "" << "" << "" << "btnGetVerifi" << badPhone;
    // The code in this row is well formed, so the message shows that the phone number is checked
    // by the next-step button as well and not only when a code is requested.
    QTest::newRow("phone with a letter") << "1380000000a" << "123456" << "" << "" << "btnVerfyNextStep" << badPhone;
    QTest::newRow("code of five digits") << "13800000001" << "12345" << "" << "" << "btnVerfyNextStep"
                                         << QStringLiteral("请输入6位数字验证码!");
    QTest::newRow("code with a letter") << "13800000001" << "12345a" << "" << "" << "btnVerfyNextStep"
                                        << QStringLiteral("请输入6位数字验证码!");
    // Five characters are one short of the allowed 6 to 16. The rows after it have enough
    // characters but hold one that is not a letter or digit of the ASCII range.
    QTest::newRow("password of five") << "13800000001" << "123456" << "abc12" << "abc12" << "btnSubmitPassword"
                                      << badPassword;
    QTest::newRow("password with a blank") << "13800000001" << "123456" << "abc 123" << "abc 123"
                                           << "btnSubmitPassword" << badPassword;
    QTest::newRow("password with a bar") << "13800000001" << "123456" << "abc|123" << "abc|123"
                                         << "btnSubmitPassword" << badPassword;
    QTest::newRow("password not ascii") << "13800000001" << "123456" << QStringLiteral("abc密码12")
                                        << QStringLiteral("abc密码12") << "btnSubmitPassword" << badPassword;
    // Both are valid and differ only in the case of the last letter, so the comparison has to
    // respect case.
    QTest::newRow("passwords differ") << "13800000001" << "123456" << "abcdef" << "abcdeF" << "btnSubmitPassword"
                                      << QStringLiteral("两次输入的密码不一致！");
}

void TestZmLoginWidget::resetLocalChecks()
{
    QFETCH(QString, phone);
    QFETCH(QString, code);
    QFETCH(QString, password1);
    QFETCH(QString, password2);
    QFETCH(QString, button);
    QFETCH(QString, message);

    makeWindow(1);
    QTest::mouseClick(child<QPushButton>("btnForget"), Qt::LeftButton);
    child<QLineEdit>("verifyPhoneNumTextedit")->setText(phone);
    child<QLineEdit>("verifyCodeTextedit")->setText(code);
    // The password rows must first get past the phone and code checks, the others stop on the page
    // before.
    const bool resetPage = button == QLatin1String("btnSubmitPassword");
    if (resetPage) {
        // Moves on at once and without asking the server: any six digits pass here, and whether
        // the code is right turns out only when the new password is submitted.
        QTest::mouseClick(child<QPushButton>("btnVerfyNextStep"), Qt::LeftButton);
        QCOMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), 2);
        child<QLineEdit>("passwordTextedit_1")->setText(password1);
        child<QLineEdit>("passwordTextedit_2")->setText(password2);
    }
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
    auto *label = child<QLabel>(resetPage ? "labelPasswordError" : "labelVerifyError");
    QCOMPARE(label->text(), message);
    QVERIFY(label->isVisible());
    QCOMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), resetPage ? 2 : 1);
    QCoreApplication::processEvents();
    // No step on the way may have sent a request, the move to the password page included.
    QVERIFY(apiPaths().isEmpty());
}

void TestZmLoginWidget::resetServerErrors_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("code");
    addFaultColumns();

    const QString login = QStringLiteral("auth/login.json");
    const QString send = QStringLiteral("serve/sendcode.json");
    const QString reset = QStringLiteral("serve/student/findpass.json");
    const QString phone = QStringLiteral("13800000002");
    const QString code = DevSchoolApi::demoCheckCode();
    const int none = -1;
    QTest::newRow("anonymous sign-in refused") << phone << QString() << login << int(DevSchoolFault::Body) << 0
                                               << QByteArray(R"({"status":"0","msg":"closed today"})")
                                               << "closed today" << QStringList{login};
    QTest::newRow("anonymous sign-in fails") << phone << QString() << login << int(DevSchoolFault::Status) << 500
                                             << QByteArray() << "get token failed !" << QStringList{login};
    // A successful status with an empty token is handled like a failed request, with the same
    // message and no code request after it.
    QTest::newRow("anonymous sign-in without token") << phone << QString() << login << int(DevSchoolFault::Body)
                                                     << 0 << QByteArray(R"({"status":"1","data":{"token":""}})")
                                                     << "get token failed !" << QStringList{login};
    // No fault is needed: the server itself does not know this number. An empty code in a row
    // means that it ends at the code request.
    QTest::newRow("code refused") << "13900000000" << QString() << QString() << none << 0 << QByteArray()
                                  << "phone number not registered" << QStringList{login, send};
    QTest::newRow("code request fails") << phone << QString() << send << int(DevSchoolFault::Status) << 500
                                        << QByteArray() << "get verify code failed !" << QStringList{login, send};
    // Six digits, so it passes the window's own check, but not the code the server expects; the
    // refusal comes with the last request.
    QTest::newRow("reset refused") << phone << "654321" << QString() << none << 0 << QByteArray()
                                   << "wrong verification code" << QStringList{login, send, reset};
    // When the request itself fails there is no server message, and the window shows its own text.
    QTest::newRow("reset fails") << phone << code << reset << int(DevSchoolFault::Status) << 500 << QByteArray()
                                 << QStringLiteral("验证码错误！") << QStringList{login, send, reset};
}

void TestZmLoginWidget::resetServerErrors()
{
    QFETCH(QString, phone);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QStringList, paths);

    makeWindow(1);
    addFetchedFault();
    QTest::mouseClick(child<QPushButton>("btnForget"), Qt::LeftButton);
    child<QLineEdit>("verifyPhoneNumTextedit")->setText(phone);
    QTest::mouseClick(child<QPushButton>("btnGetVerifi"), Qt::LeftButton);

    QLabel *label = child<QLabel>("labelVerifyError");
    if (!code.isEmpty()) {
        // The code was sent; go on to the reset page.
        QTRY_COMPARE(apiPaths().size(), 2);
        // By now the sign-in and the code request have reached the server, but the reply may still
        // be open; clickNextUntilResetPage() copes with that.
        child<QLineEdit>("verifyCodeTextedit")->setText(code);
        clickNextUntilResetPage();
        QVERIFY(!label->isVisible());
        child<QLineEdit>("passwordTextedit_1")->setText(QStringLiteral("abc123"));
        child<QLineEdit>("passwordTextedit_2")->setText(QStringLiteral("abc123"));
        QTest::mouseClick(child<QPushButton>("btnSubmitPassword"), Qt::LeftButton);
        // Each reset page has its own error label, so the final checks look at the one on the page
        // now shown.
        label = child<QLabel>("labelPasswordError");
    }
    QTRY_COMPARE(label->text(), message);
    QVERIFY(label->isVisible());
    // An error leaves the user on the page where it happened.
    QCOMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), code.isEmpty() ? 1 : 2);
    // Nothing more follows: no repeated anonymous sign-in, no loop.
    QTest::qWait(100);
    QCOMPARE(apiPaths(), paths);

    // The buttons work again after the error.
    m_school.faults().clear();
    // With faults and record empty, any path found below comes from the click that follows.
    m_school.state().clearRequests();
    // Presses the button that failed before; a window still waiting for its old request would
    // ignore the click and send nothing.
    QTest::mouseClick(child<QPushButton>(code.isEmpty() ? "btnGetVerifi" : "btnSubmitPassword"), Qt::LeftButton);
    QTRY_VERIFY(!apiPaths().isEmpty());
}

// ---- close button and engine mode ----

void TestZmLoginWidget::closeButton()
{
    makeWindow(1);
    QTest::mouseClick(child<QPushButton>("btnClose"), Qt::LeftButton);
    // Compared without waiting, so the event is sent within the click, and the window is deleted
    // inside its own button's handler.
    QCOMPARE(m_probe->events, QStringList{QStringLiteral("CLOSE_APP")});
    QVERIFY(m_window.isNull());
}

void TestZmLoginWidget::backgroundPicture_data()
{
    QTest::addColumn<bool>("resetPage");
    QTest::newRow("login page") << false;
    QTest::newRow("password reset page") << true;
}

// The form's background picture shows, pixel for pixel, where no control
// covers it: above the form (beside the back and close buttons) and between
// the logo and the form, on every page.
void TestZmLoginWidget::backgroundPicture()
{
    QFETCH(bool, resetPage);
    ZmLoginWidget *window = makeWindow(1);
    if (resetPage)
        child<QPushButton>("btnForget")->click();
    // Confirms that the wanted page is showing, since the back button is visible only away from
    // the login page.
    QCOMPARE(child<QPushButton>("btnBack")->isVisible(), resetPage);

    // Both pictures are brought to one pixel format, because images in different formats need not
    // compare equal pixel for pixel.
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage picture = QImage(QStringLiteral(":/image/logon/bg_new.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!picture.isNull());
    // The first area spans x 70 to 289 and y 0 to 74, the second the rows 152 to 187. A control
    // moved into either of them fails the comparison.
    for (const QRect &area : {QRect(70, 0, 220, 75), QRect(0, 152, 331, 36)}) {
        QCOMPARE(shot.copy(area), picture.copy(area));
        // Not a blank picture either: the area holds colour.
        QVERIFY(qAlpha(shot.pixel(area.center())) > 0);
    }
}

// The login page's controls show the looks that the window's style sheets
// give them: the fields in white rounded frames, the login button as the
// large bold primary button.
void TestZmLoginWidget::loginPageStyled()
{
    makeWindow(1);
    // Reads the font after the style sheets have been applied, which showing the window in
    // makeWindow() ensures.
    const QFont buttonFont = child<QPushButton>("btnLogin")->font();
    QCOMPARE(buttonFont.pixelSize(), 24);
    QVERIFY(buttonFont.bold());
    for (const char *frame : {"widget_6", "widget_4"}) {
        QWidget *field = child<QWidget>(frame);
        // Grabs the frame alone, so the pixel position counts from its own corner; x 1 is the
        // middle of the 3-pixel border.
        const QImage shot = field->grab().toImage();
        // The frame's left edge, half way down: its 3-pixel white border.
        QCOMPARE(QColor(shot.pixel(1, field->height() / 2)), QColor(Qt::white));
    }
}

// Every text of the window names the family that stands in for the style
// sheets' family (font names match in any case), so that its font is found
// by name; a stand-in whose name would break the rule leaves the style's
// family, and the rest of the style holds either way.
void TestZmLoginWidget::textsNameTheStandInFamily_data()
{
    const QString style = QStringLiteral("\u5fae\u8f6f\u96c5\u9ed1");
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QString>("family");
    QTest::newRow("no stand-in") << QString() << style;
    QTest::newRow("installed stand-in") << QStringLiteral("DejaVu Sans") << QStringLiteral("DejaVu Sans");
    // Inside the quoted family of the style rule a quote would end the name early and let the rest
    // act as declarations of its own. The rows below do the same with other characters, and each
    // must leave the style's family in place.
    QTest::newRow("quote in the name") << QStringLiteral("Sans\"; color : red; \"") << style;
    QTest::newRow("brace in the name") << QStringLiteral("Sans} QLabel{color : red") << style;
    QTest::newRow("backslash in the name") << QStringLiteral("Sans\\") << style;
    QTest::newRow("line break in the name") << QStringLiteral("Sans\nSerif") << style;
}

void TestZmLoginWidget::textsNameTheStandInFamily()
{
    QFETCH(QString, standIn);
    QFETCH(QString, family);
    const QString style = QStringLiteral("\u5fae\u8f6f\u96c5\u9ed1");
    // Substitutions are shared by the whole program, so the present ones are kept for the guard
    // below.
    const QStringList before = QFont::substitutes(style);
    QFont::removeSubstitutions(style);
    if (!standIn.isEmpty())
        QFont::insertSubstitution(style, standIn);
    // Puts the substitutions back however the function is left, including a failed comparison that
    // returns early.
    const auto restore = qScopeGuard([&] {
        QFont::removeSubstitutions(style);
        QFont::insertSubstitutions(style, before);
    });
    // Built after the substitution has changed, because the window settles its font family while
    // it is being made.
    makeWindow(1);
    for (const char *name : {"btnLogin", "loginAccountText", "loginPasswordText", "checkBoxRemember", "btnForget",
                             "labelVersion"})
        QCOMPARE(child<QWidget>(name)->font().family().toCaseFolded(), family.toCaseFolded());
    // The sizes come from the style sheets, so they show that the added family rule has neither
    // replaced nor broken the other rules.
    QCOMPARE(child<QPushButton>("btnLogin")->font().pixelSize(), 24);
    QCOMPARE(child<QLineEdit>("loginAccountText")->font().pixelSize(), 16);
    QCOMPARE(child<QLineEdit>("loginPasswordText")->font().pixelSize(), 18);
    QCOMPARE(loginFontFamilyRule(standIn), QStringLiteral("*{font-family : \"%1\";}").arg(family));
}

// The window carries the icon beside the program, every size of it, as soon
// as it has been read off the GUI thread.
void TestZmLoginWidget::windowIcon()
{
    // The folder belongs to the whole process, so it is noted here and put back below.
    const QString before = QDir::currentPath();
    // The reading waits until the current folder has changed again: the
    // window's side reading runs on the thread pool, held here by one task
    // on its only thread.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With a single thread, the waiting task started next blocks all later ones, so the window's
    // reading is queued but cannot begin.
    pool->setMaxThreadCount(1);
    std::promise<void> release;
    // A shared future can be copied, as the task's function object may have to be; a plain future
    // can only be moved.
    std::shared_future<void> released = release.get_future().share();
    pool->start([released] { released.wait(); });
    // The program's folder is the current one when the window is made.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    ZmLoginWidget *window = makeWindow(1);
    // Changed back before the task is released. A reading that worked out a relative path only on
    // the pool's thread would now look in the wrong folder and find no icon.
    QDir::setCurrent(before);
    release.set_value();
    // Comes after the release, so the first thread is free again and the old number of threads
    // applies to the following tests.
    pool->setMaxThreadCount(threads);
    // The icon is set through the event loop after the reading ends, so it takes a wait to see it.
    QTRY_VERIFY(!window->windowIcon().isNull());
    QImageReader reader(QCoreApplication::applicationDirPath() + QStringLiteral("/Zemiko.ico"));
    QVERIFY(reader.imageCount() > 0);
    // One size for each picture in the file shows that all of them were read and not just the
    // first.
    QCOMPARE(window->windowIcon().availableSizes().size(), reader.imageCount());
}

void TestZmLoginWidget::versionLabelSwitch_data()
{
    QTest::addColumn<QString>("coreMode");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("newMode");

    const QString toCore = QStringLiteral("Do u want to change to the core mode ?");
    const QString toCompatible = QStringLiteral("Do u want to change to the compatible mode ?");
    // "TRUE" gives the letter C in the label and the question about the compatible mode; "FALSE"
    // and a missing value both give V and the question about the core mode.
    QTest::newRow("core, yes") << "TRUE" << true << "Win32 C 3.4.3" << toCompatible << "FALSE";
    QTest::newRow("core, no") << "TRUE" << false << "Win32 C 3.4.3" << toCompatible << "TRUE";
    QTest::newRow("compatible, yes") << "FALSE" << true << "Win32 V 3.4.3" << toCore << "TRUE";
    QTest::newRow("unset, yes") << "" << true << "Win32 V 3.4.3" << toCore << "TRUE";
    // An answer of no leaves the value missing and does not write a default.
    QTest::newRow("unset, no") << "" << false << "Win32 V 3.4.3" << toCore << "";
}

void TestZmLoginWidget::versionLabelSwitch()
{
    QFETCH(QString, coreMode);
    QFETCH(bool, answer);
    QFETCH(QString, label);
    QFETCH(QString, question);
    QFETCH(QString, newMode);

    if (!coreMode.isEmpty())
        setConfigValue(QStringLiteral("CoreMode"), coreMode);
    makeWindow(1);
    QCOMPARE(child<QLabel>("labelVersion")->text(), label);

    QStringList asked;
    // The function keeps a reference to the local list, so it must be replaced before this test
    // returns, which happens as soon as the question has been seen.
    ZmTest::answerQuestions([&asked, answer](const QString &text) {
        asked.append(text);
        return answer;
    });
    QTest::mousePress(child<QLabel>("labelVersion"), Qt::LeftButton);
    QVERIFY(asked.isEmpty()); // asked from the event loop, not inside the press
    QTRY_COMPARE(asked, QStringList{question});
    ZmTest::answerQuestions([](const QString &) { return false; });

    // The new mode is already stored when the answer has been given, ahead of the close event.
    QCOMPARE(getConfigValue(QStringLiteral("CoreMode")).toString(), newMode);
    // The program is not closed within the answer; the event comes a little later, which the wait
    // below picks up.
    QVERIFY(m_probe->events.isEmpty());
    if (answer) {
        QTRY_COMPARE(m_probe->events, QStringList{QStringLiteral("CLOSE_APP")});
    } else {
        // After a no there is no event to wait for, so a fixed pause has to show that none comes.
        QTest::qWait(300);
        QVERIFY(m_probe->events.isEmpty());
    }
}

// The sign-in completes while the engine-mode question is open: the window is
// deleted meanwhile, and the answer changes nothing.
void TestZmLoginWidget::versionLabelWhileSignInCompletes()
{
    makeWindow(0);
    // Leaves the sign-in running; its replies are handled only once the question's event loop
    // turns.
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), true);
    bool answered = false;
    // Runs in place of the user inside the open question and keeps events going until the window
    // is gone. Its limit of 20 seconds is below the outer 30, so a sign-in that never ends shows
    // up as a false result here.
    ZmTest::answerQuestions([this, &answered](const QString &) {
        // The question's own event loop runs until the application has
        // deleted the window on APP_LOGIN_SUCCESS.
        answered = QTest::qWaitFor([this] { return m_window.isNull(); }, 20000);
        // Yes would normally store the new mode and close the program. With the window gone it
        // must do neither, which the last two checks confirm.
        return true;
    });
    // Only schedules the question, so the press itself returns before anything is asked.
    QTest::mousePress(child<QLabel>("labelVersion"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000); // the window went while the question was open
    ZmTest::answerQuestions([](const QString &) { return false; });

    QVERIFY(m_window.isNull());
    QCOMPARE(m_probe->events, QStringList{QStringLiteral("APP_LOGIN_SUCCESS")});
    QVERIFY(!getConfigValue(QStringLiteral("CoreMode")).isValid());
}

// Texts of the server are shown as they are: markup stays text and loads nothing.
void TestZmLoginWidget::serverTextsShowAsPlainText()
{
    makeWindow(1);
    // Shown as rich text, this would load a local file and lose its tags; as plain text it appears
    // letter for letter.
    const QString markup = QStringLiteral("<img src=\"file:///etc/hostname\"><b>closed</b>");
    addFault(QStringLiteral("auth/login.json"), DevSchoolFault::Body, 0,
             QJsonDocument(QJsonObject{{"status", "0"}, {"msg", markup}}).toJson(QJsonDocument::Compact));
    // Status "0" makes the window show the reply's message as it came.
    signIn(QStringLiteral("student"), QStringLiteral("student123"), true);
    auto *error = child<QLabel>("labelLoginError");
    QTRY_COMPARE(error->text(), markup);
    QCOMPARE(error->textFormat(), Qt::PlainText);
    // The reset pages' labels, made when the pages are first shown.
    QTest::mouseClick(child<QPushButton>("btnForget"), Qt::LeftButton);
    child<QLineEdit>("verifyPhoneNumTextedit")->setText(QStringLiteral("13800000001"));
    child<QLineEdit>("verifyCodeTextedit")->setText(QStringLiteral("123456"));
    // Needs no code from the server: number and code only have to be well formed, and the second
    // reset page with its label is made now.
    QTest::mouseClick(child<QPushButton>("btnVerfyNextStep"), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>("stakedWidget")->currentIndex(), 2);
    for (const char *name : {"labelVerifyError", "labelPasswordError"})
        QCOMPARE(child<QLabel>(name)->textFormat(), Qt::PlainText);
}

// uid = id * 8 + type must fit the account number: larger (or negative) ids
// are refused before any signalling request.
void TestZmLoginWidget::userIdBeyondAccountNumbers_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("faultPath");
    QTest::addColumn<QByteArray>("faultBody");
    QTest::addColumn<int>("uid"); // 0: refused

    // 300000000 * 8 + 1 = 2400000001, more than the 2147483647 an int can hold.
    QTest::newRow("student id past the range") << 1 << "student/info.json"
                                               << QByteArray(R"({"status":"1","data":{"id":300000000,"name":"x"}})") << 0;
    // Too large for an int even before it is multiplied, so the check has to look at the JSON
    // number before narrowing it.
    QTest::newRow("teacher id far past the range") << 0 << "teacher/info.json"
                                                   << QByteArray(R"({"status":"1","data":{"id":1e12,"firstName":"x"}})") << 0;
    // 268435456 * 8 + 3 = 2147483651, four above the limit. The supervisor's id comes in the login
    // reply, so that reply is the one replaced here.
    QTest::newRow("supervisor uid one past the range") << 3 << "auth/login.json"
                                                       << QByteArray(R"({"status":"1","data":{"token":"t","uid":268435456}})") << 0;
    // -3 * 8 + 1 would be negative; such an id is refused although it fits an int.
    QTest::newRow("negative id") << 1 << "student/info.json"
                                 << QByteArray(R"({"status":"1","data":{"id":-3,"name":"x"}})") << 0;
    // 268435455 * 8 + 1 = 2147483641 still fits, which marks the border together with the
    // supervisor row.
    QTest::newRow("largest student id") << 1 << "student/info.json"
                                        << QByteArray(R"({"status":"1","data":{"id":268435455,"name":"x"}})")
                                        << 2147483641;
}

void TestZmLoginWidget::userIdBeyondAccountNumbers()
{
    QFETCH(int, role);
    QFETCH(QString, faultPath);
    QFETCH(QByteArray, faultBody);
    QFETCH(int, uid);

    makeWindow(role);
    const QString login = QStringLiteral("auth/login.json");
    if (faultPath != login) // any account: the login is accepted as it stands
        addFault(login, DevSchoolFault::Body, 0, QByteArray(R"({"status":"1","data":{"token":"t"}})"));
    // For the supervisor this is the only planted reply; for the others it answers the second
    // request of the chain.
    addFault(faultPath, DevSchoolFault::Body, 0, faultBody);
    signIn(QStringLiteral("someone"), QStringLiteral("secret1"), true);
    const QString sign = QStringLiteral("serve/agora/sign.json");
    if (uid) {
        QTRY_VERIFY(apiPaths().contains(sign));
        // Compares the number as sent, so a value that had wrapped around or lost digits on the
        // way would be noticed.
        QCOMPARE(bodyOf(apiRequests().last()), (QJsonObject{{"account", uid}}));
        QCOMPARE(ZmAppConfig::instance().userInfo().uid, uid);
        // Accepted ids end here; what the server makes of the made-up token afterwards has no
        // bearing on the range check.
        return;
    }
    auto *error = child<QLabel>("labelLoginError");
    QTRY_COMPARE(error->text(), QStringLiteral("Login failed [invalid user id]"));
    QVERIFY(!apiPaths().contains(sign));
    // The refused id leaves no trace in the user information, and the button is ready for another
    // attempt.
    QCOMPARE(ZmAppConfig::instance().userInfo().uid, 0);
    QCOMPARE(child<QPushButton>("btnLogin")->text(), QStringLiteral("登录"));
}

ZM_TEST_MAIN(TestZmLoginWidget)
#include "tst_zmloginwidget.moc"
