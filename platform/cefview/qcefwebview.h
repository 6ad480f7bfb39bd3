#pragma once

#include "qcefcrashreload.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QWebEngineView;
class QWebEnginePage;
class QCefWebBridge;

// Browser widget of the browser library. Here a Qt WebEngine view underneath:
// it shows the page, runs scripts in it and publishes, on the page's web
// channel, the object "QtCourseWebViewHandler" through which a courseware
// page reports its state (see the program's html/zmcourseware.js):
// - page and step, page count, slide size and media state come back as this
//   widget's signals and getters;
// - "onVideoPlay" and "onAudioPlay" go out through
//   QCefWebInstance::onCefWebJsHandle with their arguments as texts.
//
// The program gives the page it wants its content shown in (as the browser
// library takes the program's request and scheme handlers): a page factory
// makes it with the given parent; without one the widget makes a plain page
// of its own.
//
// Fake mode (tests): made while setFakeMode(true) holds, the widget has no
// engine. It records what was loaded and run, and pageCall() plays the page.
class QCefWebView : public QWidget
{
    Q_OBJECT
public:
    using PageFactory = std::function<QWebEnginePage *(QObject *parent)>;

    // `crash`: how a page whose render process ends is brought back.
    explicit QCefWebView(QWidget *parent = nullptr, const PageFactory &pageFactory = PageFactory(),
                         const QCefCrashReload::Options &crash = QCefCrashReload::Options());
    ~QCefWebView() override;

    void loadUrl(const QString &url);
    // Runs a script in the page; until the page has loaded, scripts wait and
    // run in order once it has (a script run earlier would find no page).
    void runJs(const QString &js);
    bool pageReady() const { return m_ready; }

    int getCurPage() const { return m_page; }
    int getCurFrame() const { return m_frame; }
    int getTotalPage() const { return m_totalPage; }

    // Identifies this browser in QCefWebInstance::onCefWebJsHandle.
    int browserId() const { return m_browserId; }

    // A call of the page by name with its arguments as texts. Calls with
    // fewer arguments than their name needs are dropped.
    void pageCall(const QString &name, const QStringList &args);

    // Test seams.
    static void setFakeMode(bool fake);
    static bool isFakeMode();
    bool isFake() const { return !m_view; }
    QStringList loadedUrls() const { return m_loaded; } // fake mode only
    QStringList scripts() const { return m_scripts; }   // fake mode only
    QWebEngineView *engineView() const { return m_view; } // null in fake mode
    QCefCrashReload *crashReload() const { return m_crashReload; } // null in fake mode

signals:
    // The page has loaded (again): scripts reach it from now on.
    void pageLoaded();
    void onWebPptInfo(int width, int height);
    void onWebPageInfo(int totalPage, int page, int frame);
    void onWebPlayMedia(QString name, bool isPlaying);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWebEngineView *m_view = nullptr;
    QCefWebBridge *m_bridge = nullptr;
    QCefCrashReload *m_crashReload = nullptr;
    int m_browserId = 0;
    int m_page = 0;
    int m_frame = 0;
    int m_totalPage = 0;
    QStringList m_loaded;
    QStringList m_scripts;
    bool m_ready = false;
    QStringList m_waiting; // scripts for the page being loaded
};
