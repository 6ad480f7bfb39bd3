#pragma once

#include "qceflinkpolicy.h"
#include "zmpageconsolelog.h"

#include <QPointer>
#include <QWebEnginePage>

class QWebChannel;

// The page of both courseware views (the Qt WebEngine view and the browser
// widget of the CEF view), and of every other window that shows a material's
// pages. A courseware package is outside data, so its page:
// - is served from its own material folder under the program's own scheme
//   (see coursewareUrl and zmcoursewarescheme.h), never as a file:// page, in
//   a profile of its own that refuses every request to another scheme and
//   keeps nothing on disk;
// - cannot navigate away: a navigation that leaves its material folder (by
//   script, form, redirect or frame) is refused; a clicked link never
//   replaces it (a web address opens in the system browser when the user
//   pressed a mouse button in the page's view just before, once per press;
//   a script's click opens nothing; anything else goes nowhere); new windows
//   are refused;
// - shows no dialog: alert, confirm and prompt are refused (logged at most
//   once a second), leave-this-page questions stopped by the page guard;
// - gets the web channel its owner set only while it shows a courseware
//   document;
// - writes its console into the log escaped, cut and rate-limited.
class ZmCourseWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // A widget parent is the view the page is shown in, whose mouse presses
    // let links open in the system browser.
    explicit ZmCourseWebPage(QObject *parent = nullptr);

    // The address under which a material's page is loaded in any courseware
    // view: `templatePath` is the local path of its page (the material
    // record's templatePath; a "file:" address is taken as its path). The
    // address names the page's folder as its root, from which alone it is
    // served. An empty path gives "about:blank", a blank page.
    static QString coursewareUrl(const QString &templatePath);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceId) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    bool allowsNavigation(const QUrl &url, NavigationType type, bool isMainFrame) const;
    void offerBridge(bool courseware);
    void refuseDialog(const char *kind);

    QPointer<QWebChannel> m_bridge;
    ZmPageConsoleLog m_console;
    ZmLogLimiter m_refusals;
    QPointer<QCefUserClicks> m_clicks;
    QCefDialogRefusals m_dialogs;
};
