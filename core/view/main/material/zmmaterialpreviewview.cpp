/*
 * Shows one material's page in a web view and keeps a decorator's items in step with it. The path
 * given to setUrl is stored and, after a delay, handed by load to both the web view and the
 * decorator. Page reports from the web view then drive the counter and the decorator, while each
 * resize of the page area runs fitPage, which places the web view and shows the current page's
 * items afresh.
 */
#include "zmmaterialpreviewview.h"

#include "view/classroom/web/webview/zmcoursewebpage.h"

#include "ui_zmmaterialpreviewview.h"
#include "utils/zmcommon.h"
#include "view/classroom/web/webview/cefcoursewebview.h"
#include "view/classroom/web/webview/qtcoursewebview.h"
#include "view/classroom/web/zmwebdecorator.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cmath>

Q_LOGGING_CATEGORY(lcMaterialPreview, "zm.material.preview")

namespace {

// The comparison is exact: "true" in lower case, or a missing value, selects the Qt web view.
bool coreMode()
{
    return getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
}


} // namespace

ZmMaterialPreviewView::ZmMaterialPreviewView(QWidget *parent)
    : ZmCommonDialog(parent)
    , m_form(new Ui::ZmMaterialPreviewView)
{
    m_form->setupUi(this);

    if (coreMode())
        m_webView = new CefCourseWebView(m_form->webWidget);
    else
        m_webView = new QtCourseWebView(m_form->webWidget);
    m_webView->resize(m_form->webWidget->size());
    m_webView->lower();

    m_decorator = new ZmWebDecorator(m_webView);

    setFramelessTranslucent();
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);

    connect(m_form->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_form->btnPrev, &QPushButton::clicked, m_webView, &ZmWebViewBase::prev);
    connect(m_form->btnNext, &QPushButton::clicked, m_webView, &ZmWebViewBase::next);
    connect(m_form->btnSize, &QPushButton::clicked, this, &ZmCommonDialog::toggleMaximized);
    connect(m_webView, &ZmWebViewBase::onPageInfo, this, &ZmMaterialPreviewView::onPageInfo);

    // Installed once the web view and decorator exist, because fitPage uses both, and before
    // showMaximized, so that the resize it causes is already fitted.
    m_form->webWidget->installEventFilter(this);

    if (coreMode()) {
        m_form->btnSize->hide();
        showMaximized();
    }
}

ZmMaterialPreviewView::~ZmMaterialPreviewView()
{
    // The filter goes first, since eventFilter reads m_form. The decorator is deleted while its
    // web view, a child widget freed later by the base class, still exists.
    m_form->webWidget->removeEventFilter(this);
    delete m_decorator;
    m_decorator = nullptr;
    delete m_form;
    m_form = nullptr;
}

void ZmMaterialPreviewView::setUrl(const QString &path)
{
    m_path = path;
    // The timer reads m_path only when it fires, so two calls within a second both load the later
    // path.
    QTimer::singleShot(1000, this, &ZmMaterialPreviewView::load);
}

void ZmMaterialPreviewView::load()
{
    if (m_path.isEmpty()) {
        qCWarning(lcMaterialPreview) << "no page to preview";
        return;
    }
    // Served from the material's own folder by the courseware scheme, as in
    // the classroom: the page reads nothing outside it and goes nowhere.
    m_webView->loadUrl(ZmCourseWebPage::coursewareUrl(m_path));
    m_decorator->load(m_path);
}

void ZmMaterialPreviewView::onPageInfo(int totalPage, int page, int frame)
{
    m_form->txtProgress->setText(QStringLiteral("(%1/%2)").arg(page).arg(totalPage));
    m_decorator->showPage(page, frame);
}

QRect ZmMaterialPreviewView::pageGeometry(const QSize &area, double ratio)
{
    // An 800x500 area at ratio 1.5 gives W=1200 and H=750. The height 900 for full width is too
    // tall, so the page becomes 1000x750, x is 600-500=100 device pixels, and the result is placed
    // at (67, 0).
    const int W = qRound(area.width() * ratio);
    const int H = qRound(area.height() * ratio);
    int h = int(float(W) * 0.25f * 3);
    int w = W;
    if (h > H) {
        h = H;
        w = int(H * 4.0 / 3.0);
    }
    const int x = W / 2 - w / 2;
    const int y = H / 2 - h / 2;
    return QRect(QPoint(qRound(x / ratio), qRound(y / ratio)), QSize(w, h));
}

void ZmMaterialPreviewView::fitPage()
{
    const QRect place = pageGeometry(m_form->webWidget->size(), getDevicePixelRatio());
    m_webView->resize(place.size());
    m_webView->move(place.topLeft());
    m_decorator->clearItems();
    m_decorator->showPage(m_webView->getCurPage(), m_webView->getCurFrame());
}

bool ZmMaterialPreviewView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form->webWidget && event->type() == QEvent::Resize)
        fitPage();
    return ZmCommonDialog::eventFilter(watched, event);
}

void ZmMaterialPreviewView::moveEvent(QMoveEvent *event)
{
    ZmCommonDialog::moveEvent(event);
    if (m_decorator)
        m_decorator->updateItemPositions();
}
