#pragma once

#include <QApplication>
#include <QDialog>
#include <QTranslator>
#include <QVariantMap>

#include <future>

class RmAny;
class ZmLoginWidget;

// The program's application object: the start-up sequence, the hand-over from
// the login window to the main window and the shutdown on "CLOSE_APP".
class ZmApp : public QApplication
{
public:
    ZmApp(int &argc, char **argv);
    ~ZmApp() override;

    // Runs the start-up and then the event loop; returns the loop's result, or
    // the browser library's result in one of its helper processes.
    int appExec();

    // The start-up options file: the program file's path with ".json" appended.
    static QString startupOptionsPath();
    // Tests read their options from elsewhere (empty: the file beside the program).
    static void setStartupOptionsPath(const QString &path);
    // The options file's top-level object; empty when the file is missing,
    // unreadable, not JSON or not an object.
    static QVariantMap readStartupOptions(const QString &path);
    // Role, organisation and application names from the options.
    void applyStartupOptions(const QVariantMap &options);

    ZmLoginWidget *loginWidget() const { return m_loginWidget; }
    // The main window (a ZmMainWidget, made by the lesson side) once signed in.
    QDialog *mainWidget() const { return m_mainWidget; }
    const QTranslator &translator() const { return m_translator; }

private:
    void onCloseApp(const QString &name, const RmAny &data);
    void onLoginSuccess(const QString &name, const RmAny &data);
    void shutdown();
    void signInFromOptions();
    void endProgramWhenRejected(QDialog *window);
    // Starts ending an earlier copy of the program on the start-up worker:
    // the look through the process list is not waited for at start.
    void killPreviousInstance();
    void finishKillingPreviousInstance();
    bool browserLibraryInUse() const;

    ZmLoginWidget *m_loginWidget = nullptr;
    QDialog *m_mainWidget = nullptr;
    QTranslator m_translator;
    bool m_shutDown = false;
    std::future<void> m_previousInstanceKiller;
};

// Scale of the primary screen against a 96 dpi desktop, times 0.8, in steps
// of 1/100: 0.8 at 100 %, 1.0 at 125 %, 1.2 at 150 %, 1.6 at 200 %.
float scaleFactorForRatio(double ratio);
// The factor for the primary screen; called before the application object exists.
float screenScaleFactor();
// The ratio that Qt's X11 platform gives the primary screen (its logical dots
// per inch over 96) for an X screen of this size, in pixels and millimetres;
// 0 when the size in millimetres is unknown.
double x11ScreenRatio(int widthPx, int heightPx, int widthMm, int heightMm);
// That ratio for the X server of $DISPLAY, read without starting Qt; false
// when it cannot be read or the X resources force a DPI.
bool x11PrimaryScreenRatio(double *ratio);
// Puts QT_SCALE_FACTOR when the factor is above 1; otherwise sets nothing.
void setScaleFactor(float factor);
// With no session bus named in the environment (DBUS_SESSION_BUS_ADDRESS
// unset) and none at $XDG_RUNTIME_DIR/bus, the D-Bus library "autolaunches"
// one when asked for it: it forks the whole process to run dbus-launch. True
// when that can only fail: it would be tried, and dbus-launch is in none of
// programDirs.
bool sessionBusAutolaunchIsFutile(const QStringList &programDirs);
// Where autolaunching is futile (dbus-launch's own folder libraryBinDir and
// $PATH), names a session bus address of no known kind, at which every D-Bus
// client of the program and of its children fails at once instead of forking
// first. It changes the environment: called before any other thread runs.
// True when it did.
bool avoidFutileBusAutolaunch(const QString &libraryBinDir = QStringLiteral("/usr/bin"));
// The address it names.
extern const char kNoSessionBusAddress[];
// The families that the style sheets name for every text. A system without
// them would have each text look for a fallback font of its own.
QStringList styleSheetFontFamilies();
// The family that stands in for the style sheets' families on a system with
// these font families (installed) and, among them, these with Chinese
// writing (chinese): empty when the system has a style family itself or has
// nothing to offer; else a preferred sans-serif family with Chinese writing
// (the texts are in Chinese or English), else the first family with Chinese
// writing that is neither serif nor monospace, else the first one.
QString styleFontFamilyFor(const QStringList &installed, const QStringList &chinese);
// Has every style sheet family, and the application's font, drawn in family
// (nothing when it is empty). Called on the GUI thread before the first text.
void useStyleFontFamily(const QString &family);
// Starts, on the start-up worker, what the first window would otherwise wait
// for while it is built: the session bus connection (unless the program has
// named none, kNoSessionBusAddress), the font database with
// the family that the style's texts are drawn in (the result), and the
// picture plugins that the login window needs.
std::shared_future<QString> prepareForFirstWindow();
// Shows a top-level window that holds no OpenGL content as a plain raster
// window, which needs no OpenGL driver; later windows are made as before.
void showAsRasterWindow(QWidget *window);
