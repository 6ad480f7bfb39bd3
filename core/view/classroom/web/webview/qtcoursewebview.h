#pragma once

#include <QStringList>

#include "qcefcrashreload.h"
#include "zmwebviewbase.h"

#include <QWebEnginePage>

class QWebChannel;
class QWebEngineView;
class QtCourseWebViewHandler;

// The courseware web view over Qt WebEngine. The page talks back through the
// web channel object "QtCourseWebViewHandler". On every client but the
// teacher's, the page takes no input while the class teacher is in the live
// channel.
class QtCourseWebView : public ZmWebViewBase
{
    Q_OBJECT
public:
    // `crash`: how a page whose render process ends is brought back.
    explicit QtCourseWebView(QWidget *parent = nullptr, const QCefCrashReload::Options &crash = QCefCrashReload::Options());
    ~QtCourseWebView() override;

    // Loads the stored url 500 ms later (dropped when the view goes first).
    void loadUrl(const QString &url) override;
    void reload() override;
    void prev() override;
    void next() override;
    void jumpToAnim(int page, int frame) override;
    void runJs(const QString &js) override;
    int getCurPage() override;
    int getCurFrame() override;
    int getTotalPage() override;
    QString getUrl() override;

    QWebEngineView *webView() const { return m_webView; }
    QtCourseWebViewHandler *handler() const { return m_handler; }
    QCefCrashReload *crashReload() const { return m_crashReload; }

public slots:
    // After a crash or kill of the render process: reloads later and later,
    // then gives up with a message (see QCefCrashReload).
    void onWebEngineViewCrash(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void onUserJoin(int userId);
    void onUserLeave(int userId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWebEngineView *m_webView = nullptr;
    QtCourseWebViewHandler *m_handler = nullptr;
    QWebChannel *m_channel = nullptr;
    QCefCrashReload *m_crashReload = nullptr;
    QString m_url;
    bool m_ready = false;  // the page has loaded: scripts reach it
    QStringList m_waiting; // scripts sent before that, run once it has
};
