/*
 * Hosts a browser view inside a dialog and hands it web addresses only. The view is given the size
 * of the content widget by hand, at creation and again after each resize of the dialog.
 */
#include "zmlesspreviewwidget.h"

#include "ui_zmlesspreviewwidget.h"
#include "utils/zmcommon.h"
#include "view/classroom/web/webview/cefcoursewebview.h"
#include "view/classroom/web/zmweblog.h"

#include <QLoggingCategory>
#include <QResizeEvent>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLessonPreview, "zm.material.lessonpreview")

ZmLessPreviewWidget::ZmLessPreviewWidget(QWidget *parent)
    : ZmCommonDialog(parent)
    , m_form(new Ui::ZmLessPreviewWidget)
{
    m_form->setupUi(this);
    setFramelessTranslucent();
    m_webView = new CefCourseWebView(m_form->contentWidget, CefCourseWebView::Content::WebPage);
    m_webView->resize(m_form->contentWidget->size());
    connect(m_form->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_form->btnSize, &QPushButton::clicked, this, &ZmCommonDialog::toggleMaximized);
}

ZmLessPreviewWidget::~ZmLessPreviewWidget()
{
    delete m_form;
    m_form = nullptr;
}

void ZmLessPreviewWidget::setUrl(const QString &url)
{
    // Kept even when the address is refused below, so url() tells what was asked for, not what is
    // loaded.
    m_url = url;
    if (!isHttpAddress(url)) {
        qCWarning(lcLessonPreview).noquote() << QStringLiteral("not a web address, not loaded: ") + zmWebLogText(url, 256);
        return;
    }
    m_webView->loadUrl(url);
}

void ZmLessPreviewWidget::resizeEvent(QResizeEvent *event)
{
    ZmCommonDialog::resizeEvent(event);
    // The view is null until the constructor has created it; a resize before that has nothing to
    // adjust.
    if (m_webView)
        m_webView->resize(m_form->contentWidget->size());
}
