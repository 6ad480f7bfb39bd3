#pragma once

#include "qcefcrashreload.h"
#include "zmwebviewbase.h"

#include <QStringList>

class QCefWebView;

// The courseware web view over the browser library's widget QCefWebView.
// Page state comes from the widget; the page's video and audio requests come
// through QCefWebInstance::onCefWebJsHandle. While the class teacher is in
// the live channel, pupils' pages show their "bg_mask" element: the mask
// waits for the page to load and is shown again on every new load.
class CefCourseWebView : public ZmWebViewBase
{
    Q_OBJECT
public:
    // Courseware: the material's pages under the courseware scheme and its
    // rules, with the page bridge. WebPage: an ordinary web page (the lesson
    // preview), without the bridge.
    enum class Content { Courseware, WebPage };
    // `crash`: how a page whose render process ends is brought back.
    explicit CefCourseWebView(QWidget *parent = nullptr, Content content = Content::Courseware,
                              const QCefCrashReload::Options &crash = QCefCrashReload::Options());
    ~CefCourseWebView() override;

    // Loads at once.
    void loadUrl(const QString &url) override;
    // Does nothing.
    void reload() override;
    void prev() override;
    void next() override;
    void jumpToAnim(int page, int frame) override;
    void runJs(const QString &js) override;
    int getCurPage() override;
    int getCurFrame() override;
    int getTotalPage() override;
    QString getUrl() override;

    QCefWebView *browser() const { return m_browser; }

    // "onVideoPlay" (id, x, y, w, h) and "onAudioPlay" (id) of this view's
    // own browser become the view's signals 100 ms later; calls of other
    // browsers, shorter argument lists and other names are dropped.
    void onCefWebJsHandle(int browserId, const QString &name, const QStringList &args);
    void onUserJoin(int userId);
    void onUserLeave(int userId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCefWebView *m_browser = nullptr;
    QString m_url;
    bool m_masked = false; // the teacher is in the channel: a pupil's page is masked
};
