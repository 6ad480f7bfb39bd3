#pragma once

#include <QStringList>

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
    explicit QtCourseWebView(QWidget *parent = nullptr);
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

public slots:
    // Reloads 100 ms after a crash or kill of the render process.
    void onWebEngineViewCrash(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void onUserJoin(int userId);
    void onUserLeave(int userId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWebEngineView *m_webView = nullptr;
    QtCourseWebViewHandler *m_handler = nullptr;
    QWebChannel *m_channel = nullptr;
    QString m_url;
    bool m_ready = false;  // the page has loaded: scripts reach it
    QStringList m_waiting; // scripts sent before that, run once it has
};
