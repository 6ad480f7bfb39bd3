#include "zmapp.h"

#include "zmlessonstage.h"
#include "zmsingleinstance.h"

#include "http/zmhttpapi.h"
#include "http/zmhttpmanager.h"
#include "http/zmnet.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "utils/zmlogger.h"
#include "utils/zmstartupworker.h"
#include "view/main/zmloginwidget.h"

#include <qcefwebinstance.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QUrl>

#ifdef QT_DBUS_LIB
#include <QDBusConnection>
#endif

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcApp, "zm.app")

namespace {

const QString kCloseApp = QStringLiteral("CLOSE_APP");
const QString kLoginSuccess = QStringLiteral("APP_LOGIN_SUCCESS");

QString &startupOptionsPathOverride()
{
    static QString path;
    return path;
}

// appMode "1" teacher, "2" student, "3" supervisor; -1 for anything else.
int userTypeForAppMode(const QString &appMode)
{
    if (appMode == QLatin1String("1"))
        return 0;
    if (appMode == QLatin1String("2"))
        return 1;
    if (appMode == QLatin1String("3"))
        return 3;
    return -1;
}

// The organisation is the first level of the data folders: a single folder
// name, never a path or a step out of the data location.
bool isFolderName(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c == QLatin1Char(':'); });
}

QString applicationNameForType(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Teacher");
    case 1:
        return QStringLiteral("Student");
    case 3:
        return QStringLiteral("employee");
    default:
        return QString();
    }
}

} // namespace

float scaleFactorForRatio(double ratio)
{
    return float(std::round(ratio * 100.0) / 100.0 * double(0.8f));
}

double x11ScreenRatio(int widthPx, int heightPx, int widthMm, int heightMm)
{
    if (widthMm <= 0 || heightMm <= 0)
        return 0;
    // Qt's X11 platform: the mean of both directions' dots per inch, at a
    // device pixel ratio of 1.
    const double dpiX = 25.4 * widthPx / widthMm;
    const double dpiY = 25.4 * heightPx / heightMm;
    return (dpiX + dpiY) / 2.0 / 96.0;
}

namespace {

// Qt picks its platform from QT_QPA_PLATFORM ("name:options"); X11 by default.
bool onX11Platform()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').first();
    return platform.isEmpty() || platform == "xcb";
}

// Settings with which Qt would scale or set the dots per inch by itself.
bool qtScalesByItself()
{
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_DEVICE_PIXEL_RATIO", "QT_FONT_DPI"}) {
        if (qEnvironmentVariableIsSet(name))
            return true;
    }
    return false;
}


} // namespace

// The primary screen's ratio straight from the X server: one short connection
// instead of a whole Qt application started and stopped. False when the
// display cannot be read, or its resources force a DPI (Qt's business then).
bool x11PrimaryScreenRatio(double *ratio)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    bool ok = false;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem) {
            const xcb_screen_t *screen = it.data;
            xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER,
                                                                XCB_ATOM_STRING, 0, 64 * 1024);
            bool forcedDpi = false;
            if (xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr)) {
                const QByteArray resources(static_cast<const char *>(xcb_get_property_value(reply)),
                                           xcb_get_property_value_length(reply));
                forcedDpi = resources.contains("Xft.dpi");
                free(reply);
            }
            *ratio = x11ScreenRatio(screen->width_in_pixels, screen->height_in_pixels, screen->width_in_millimeters,
                                    screen->height_in_millimeters);
            ok = !forcedDpi && *ratio > 0;
        }
    }
    xcb_disconnect(c);
    return ok;
}

float screenScaleFactor()
{
    double ratio = 1.0;
    auto measure = [&ratio](QScreen *screen) {
        if (screen)
            ratio = screen->logicalDotsPerInch() / 96.0 * screen->devicePixelRatio();
    };
    if (qGuiApp) {
        measure(QGuiApplication::primaryScreen());
    } else if (!onX11Platform() || qtScalesByItself() || !x11PrimaryScreenRatio(&ratio)) {
        // Elsewhere Qt knows the screens only once it runs: ask a short-lived instance.
        ratio = 1.0;
        static char name[] = "zemiko";
        int argc = 1;
        char *argv[] = {name, nullptr};
        QGuiApplication probe(argc, argv);
        measure(QGuiApplication::primaryScreen());
    }
    return scaleFactorForRatio(ratio);
}

void setScaleFactor(float factor)
{
    if (factor > 1.0f)
        qputenv("QT_SCALE_FACTOR", QString::number(factor, 'g', 6).toUtf8());
}

const char kNoSessionBusAddress[] = "disabled:";

bool sessionBusAutolaunchIsFutile(const QStringList &programDirs)
{
    // As the D-Bus library decides: a set address is used as it is, even empty.
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus")))
        return false;
    return std::none_of(programDirs.begin(), programDirs.end(), [](const QString &dir) {
        const QFileInfo launcher(QDir(dir.isEmpty() ? QStringLiteral(".") : dir), QStringLiteral("dbus-launch"));
        return launcher.isFile() && launcher.isExecutable();
    });
}

bool avoidFutileBusAutolaunch(const QString &libraryBinDir)
{
    // The library runs dbus-launch from its own folder first, then from $PATH.
    QStringList dirs{libraryBinDir};
    dirs += qEnvironmentVariable("PATH").split(QLatin1Char(':'));
    if (!sessionBusAutolaunchIsFutile(dirs))
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress);
    return true;
}

QStringList styleSheetFontFamilies()
{
    return {QStringLiteral("\u5fae\u8f6f\u96c5\u9ed1"), QStringLiteral("Microsoft YaHei")};
}

QString styleFontFamilyFor(const QStringList &installed, const QStringList &chinese)
{
    const auto has = [](const QStringList &families, const QString &family) {
        return families.contains(family, Qt::CaseInsensitive);
    };
    const QStringList own = styleSheetFontFamilies();
    if (std::any_of(own.begin(), own.end(), [&](const QString &f) { return has(installed, f); }))
        return QString();
    static const char *const preferred[] = {"Noto Sans CJK SC", "Source Han Sans SC", "Source Han Sans CN",
                                            "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
    for (const char *family : preferred) {
        const QString name = QString::fromLatin1(family);
        if (has(installed, name) && has(chinese, name))
            return name;
    }
    for (const QString &family : chinese) {
        if (!family.contains(QLatin1String("Serif"), Qt::CaseInsensitive)
            && !family.contains(QLatin1String("Mono"), Qt::CaseInsensitive))
            return family;
    }
    return chinese.value(0);
}

void useStyleFontFamily(const QString &family)
{
    if (family.isEmpty())
        return;
    for (const QString &styleFamily : styleSheetFontFamilies()) {
        QFont::removeSubstitutions(styleFamily);
        QFont::insertSubstitution(styleFamily, family);
    }
    // Texts that no style sheet reaches (size hints taken before a widget
    // is polished, for one) in the same family: no other font is loaded.
    if (qApp) {
        QFont font = QGuiApplication::font();
        font.setFamily(family);
        QGuiApplication::setFont(font);
    }
}

std::shared_future<QString> prepareForFirstWindow()
{
    // The font database is filled from the system's fonts on the first text;
    // filled here, that text only looks up its font. The style sheets name
    // one family for all texts; a system without it has each text look for
    // a fallback, font by font, on the GUI thread. A family the system has
    // is chosen here once, for the whole style.
    auto family = std::make_shared<std::promise<QString>>();
    std::shared_future<QString> chosen = family->get_future().share();
    ZmStartupWorker::post([family] {
        const QFontDatabase fonts;
        family->set_value(styleFontFamilyFor(fonts.families(), fonts.families(QFontDatabase::SimplifiedChinese)));
    });
#ifdef QT_DBUS_LIB
    // The desktop's accessibility bridge asks for the session bus when the
    // first control of the login window is made; connecting to it (or
    // finding that there is none) takes a while and would be waited for there.
    // Where the program has named no bus at all, there is nothing to connect
    // to: the connection's thread would be started for a refusal.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS") != kNoSessionBusAddress)
        ZmStartupWorker::post([] { QDBusConnection::sessionBus(); });
#endif
    // The first picture that the style sheets load, of whatever format, has
    // every picture plugin loaded to be asked whether it reads it; reading one
    // of the login window's pictures here does that beforehand.
    ZmStartupWorker::post([] { QImageReader(QStringLiteral(":/image/logon/error.png")).read(); });
    return chosen;
}

void showAsRasterWindow(QWidget *window)
{
    // Top-level widgets are made OpenGL-capable by default, and the first
    // such window loads the OpenGL driver; windows made later (the
    // classroom's web views need it) are OpenGL-capable again.
    const bool forceRaster = QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets);
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
    window->show();
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, forceRaster);
}

ZmApp::ZmApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The program ends on "CLOSE_APP" only: a window closed while the next
    // one is not shown yet must not end the event loop.
    setQuitOnLastWindowClosed(false);

    RmEventDispatcher::instance().registEvent(kCloseApp, &ZmApp::onCloseApp, this);
    RmEventDispatcher::instance().registEvent(kLoginSuccess, &ZmApp::onLoginSuccess, this);
}

ZmApp::~ZmApp()
{
    finishKillingPreviousInstance();
    if (!m_shutDown) {
        RmEventDispatcher::instance().removeEvent(kCloseApp, &ZmApp::onCloseApp, this);
        RmEventDispatcher::instance().removeEvent(kLoginSuccess, &ZmApp::onLoginSuccess, this);
    }
    delete m_loginWidget;
    delete m_mainWidget;
}

QString ZmApp::startupOptionsPath()
{
    if (!startupOptionsPathOverride().isEmpty())
        return startupOptionsPathOverride();
    return QCoreApplication::applicationFilePath() + QStringLiteral(".json");
}

void ZmApp::setStartupOptionsPath(const QString &path)
{
    startupOptionsPathOverride() = path;
}

QVariantMap ZmApp::readStartupOptions(const QString &path)
{
    QByteArray text;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return QVariantMap();
    return doc.object().toVariantMap();
}

void ZmApp::applyStartupOptions(const QVariantMap &options)
{
    // The file also carries keys and addresses for other parts: keep them all.
    ZmAppConfig::instance().setStartupOptions(QJsonObject::fromVariantMap(options));

    // The live engines find the signalling relay and the media broker in the
    // environment; the options file names them (an address already in the
    // environment wins). Only web or websocket addresses with a host are passed on.
    const auto passOn = [](const char *variable, const QString &url) {
        const QUrl u(url, QUrl::StrictMode);
        const bool web = u.scheme() == QLatin1String("ws") || u.scheme() == QLatin1String("wss")
                         || u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https");
        if (!url.isEmpty() && u.isValid() && web && !u.host().isEmpty() && qEnvironmentVariableIsEmpty(variable))
            qputenv(variable, u.toString().toUtf8());
    };
    passOn("ZM_SIGNAL_RELAY_URL", options.value(QStringLiteral("signalRelayUrl")).toString());
    passOn("ZM_LIVE_BROKER_URL", options.value(QStringLiteral("liveBrokerUrl")).toString());

    ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    const int type = userTypeForAppMode(options.value(QStringLiteral("appMode")).toString());
    if (type != -1)
        user.type = type;
    ZmAppConfig::instance().setUserInfo(user);

    QString organization = options.value(QStringLiteral("organization")).toString();
    if (!isFolderName(organization)) {
        qCWarning(lcApp) << "the start-up option \"organization\" is not a folder name; ignored";
        organization.clear();
    }
    QCoreApplication::setOrganizationName(organization);
    const QString appName = applicationNameForType(user.type);
    if (!appName.isEmpty())
        QCoreApplication::setApplicationName(appName);
}

void ZmApp::killPreviousInstance()
{
    // A helper process of the browser library runs the same program file: it
    // must never end the main process that started it. Helpers exist only
    // while the library is in use; otherwise "--type=" is just an argument.
    if (QCefWebInstance::isSubProcess(arguments()) && browserLibraryInUse())
        return;
    finishKillingPreviousInstance();
    auto done = std::make_shared<std::promise<void>>();
    m_previousInstanceKiller = done->get_future();
    ZmStartupWorker::postLater([done, system = ZmProcessSystem::instance(), program = applicationFilePath()] {
        ZmSingleInstance::killPreviousInstance(*system, program);
        done->set_value();
    });
}

void ZmApp::finishKillingPreviousInstance()
{
    if (m_previousInstanceKiller.valid())
        m_previousInstanceKiller.get();
}

bool ZmApp::browserLibraryInUse() const
{
    // As the start-up decides below: a scaled screen or a student forces it.
    const int type = ZmAppConfig::instance().userInfo().type;
    return float(devicePixelRatio()) > 1.0f || type == 1
        || getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
}

int ZmApp::appExec()
{
    const QVariantMap options = readStartupOptions(startupOptionsPath());
    applyStartupOptions(options);
    std::shared_future<QString> styleFamily = prepareForFirstWindow();
    killPreviousInstance();

    const int type = ZmAppConfig::instance().userInfo().type;
    // Written only when it changes: writing the settings file waits for the
    // disk, on the GUI thread, before the login window can be shown.
    if ((float(devicePixelRatio()) > 1.0f || type == 1)
        && getConfigValue(QStringLiteral("CoreMode")).toString() != QLatin1String("TRUE"))
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("TRUE"));

    if (getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE")) {
        const int result = QCefWebInstance::instance()->cefInit();
        qInfo() << "use cef browser !";
        if (result > 0) {
            finishKillingPreviousInstance();
            return result;
        }
    }

    // Not in a helper process of the browser library: it has returned above.
    ZmLogger::instance()->setLogDir(getLogPath());
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS") == kNoSessionBusAddress)
        qInfo() << "no session bus, and none can be started: its clients go without";
    setApiBaseUrl(options.value(QStringLiteral("url")).toString());

    const qreal ratio = devicePixelRatio();
    const QSize screenSize = primaryScreen() ? primaryScreen()->geometry().size() : QSize();
    qInfo() << "screen device scale : " << ratio
            << QSize(qRound(screenSize.width() * ratio), qRound(screenSize.height() * ratio));

    m_translator.load(type == 0 ? QStringLiteral(":/language_EN.qm") : QStringLiteral(":/language_CN.qm"));
    installTranslator(&m_translator);

    QDir::setCurrent(applicationDirPath());

    // The style's family before the first text is laid out.
    useStyleFontFamily(styleFamily.get());
    m_loginWidget = new ZmLoginWidget;
    endProgramWhenRejected(m_loginWidget);
    // The login window holds no OpenGL content: shown as a plain raster
    // window, it comes up without the OpenGL driver being loaded.
    showAsRasterWindow(m_loginWidget);
    // The start's side work is all posted; what comes later goes to the pool.
    ZmStartupWorker::finish();
    // The network module, which the first request needs, loads on a thread
    // from the first turn of the event loop, once the window is on its way.
    QTimer::singleShot(0, this, [] { ZmNet::prepare(); });
    signInFromOptions();

    return exec();
}

void ZmApp::onLoginSuccess(const QString &name, const RmAny &data)
{
    Q_UNUSED(name)
    Q_UNUSED(data)

    // Upload keys name the user; older log folders go up in the background.
    const ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    ZmLogger::instance()->setUserId(QString::number(user.uid));
    ZmLogger::instance()->setUserName(user.name);
    ZmLogger::instance()->uploadHistoryLogs();

    // The login window dispatched this event and is deleted inside the dispatch.
    delete m_loginWidget;
    m_loginWidget = nullptr;

    // The main window lives with the lesson side, loaded now.
    if (!m_mainWidget) {
        const ZmLessonStageApi *stage = ZmLessonStage::api();
        if (!stage) {
            qCCritical(lcApp) << "the main window cannot be made: the lesson module is missing";
            RmEventDispatcher::instance().dispatchEvent(kCloseApp, RmAny(nullptr));
            return;
        }
        m_mainWidget = stage->createMainWindow();
        endProgramWhenRejected(m_mainWidget);
        m_mainWidget->show();
    }
}

void ZmApp::signInFromOptions()
{
    // The demo's start: the options "signInAccount" and "signInPassword" are
    // typed into the login window and sent, as a person would.
    const QString account = ZmAppConfig::instance().startupOption(QStringLiteral("signInAccount"));
    if (account.isEmpty())
        return;
    QPointer<ZmLoginWidget> window(m_loginWidget);
    QTimer::singleShot(0, this, [window, account] {
        if (!window)
            return;
        auto *accountEdit = window->findChild<QLineEdit *>(QStringLiteral("loginAccountText"));
        auto *passwordEdit = window->findChild<QLineEdit *>(QStringLiteral("loginPasswordText"));
        auto *button = window->findChild<QPushButton *>(QStringLiteral("btnLogin"));
        if (!accountEdit || !passwordEdit || !button)
            return;
        accountEdit->setText(account);
        passwordEdit->setText(ZmAppConfig::instance().startupOption(QStringLiteral("signInPassword")));
        button->click();
    });
}

void ZmApp::onCloseApp(const QString &name, const RmAny &data)
{
    Q_UNUSED(name)
    Q_UNUSED(data)

    delete m_loginWidget;
    m_loginWidget = nullptr;
    delete m_mainWidget;
    m_mainWidget = nullptr;
    shutdown();
    QCoreApplication::exit(0);
}

void ZmApp::endProgramWhenRejected(QDialog *window)
{
    // Escape hides a frameless dialog; for the login and the main window that
    // means the user is done, so the program shuts down as on "CLOSE_APP". The
    // dispatch is queued: the window is still inside its own key handler.
    connect(window, &QDialog::rejected, this, [this] {
        if (!m_shutDown)
            RmEventDispatcher::instance().dispatchEvent(kCloseApp, RmAny(nullptr));
    }, Qt::QueuedConnection);
}

void ZmApp::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    finishKillingPreviousInstance();
    RmEventDispatcher::instance().removeEvent(kCloseApp, &ZmApp::onCloseApp, this);
    RmEventDispatcher::instance().removeEvent(kLoginSuccess, &ZmApp::onLoginSuccess, this);
    ZmHttpManager::instance()->stop();
    ZmLogger::instance()->uninit();
    QCefWebInstance::instance()->cefDeInit();
}
