#pragma once

#include "view/zmcommondialog.h"

#include <QString>

class ZmWebViewBase;

namespace Ui {
class ZmLessPreviewWidget;
}

// A lesson page in a plain window: the browser view (always the CEF view),
// maximise and close; no overlays, counter or step buttons. Only web
// addresses (http or https with a host) are loaded. GUI thread only.
class ZmLessPreviewWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmLessPreviewWidget(QWidget *parent = nullptr);
    ~ZmLessPreviewWidget() override;

    // Stores the address and loads it at once when it is a web address;
    // anything else is refused (logged) and nothing is loaded.
    void setUrl(const QString &url);

    // For inspection.
    Ui::ZmLessPreviewWidget *form() const { return m_form; }
    ZmWebViewBase *webView() const { return m_webView; }
    QString url() const { return m_url; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::ZmLessPreviewWidget *m_form = nullptr;
    ZmWebViewBase *m_webView = nullptr;
    QString m_url;
};
