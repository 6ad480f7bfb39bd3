#pragma once

#include "view/zmcommondialog.h"

#include <QRect>
#include <QString>

class ZmWebDecorator;
class ZmWebViewBase;

namespace Ui {
class ZmMaterialPreviewView;
}

// Pages through a downloaded, unpacked courseware material outside the
// classroom: its template page in the courseware web view that the setting
// "CoreMode" chooses (the same views and page rules as the classroom's),
// kept at 4:3 with the media overlays on top, step buttons, a page counter,
// maximise and close. Run modally; GUI thread only.
class ZmMaterialPreviewView : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmMaterialPreviewView(QWidget *parent = nullptr);
    ~ZmMaterialPreviewView() override;

    // The local path of the material's template page; loaded 1000 ms later
    // (nothing is loaded once the window is gone).
    void setUrl(const QString &path);

    // The web view's place for a page area of `area` (widget pixels) at the
    // device pixel ratio `ratio`: its size in device pixels (as the web
    // views take it), its top-left in the area's widget coordinates. The
    // page is 4:3, as wide as the area or, when that is too tall, as high.
    static QRect pageGeometry(const QSize &area, double ratio);

    // For inspection.
    Ui::ZmMaterialPreviewView *form() const { return m_form; }
    ZmWebDecorator *decorator() const { return m_decorator; }
    ZmWebViewBase *webView() const { return m_webView; }
    QString path() const { return m_path; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void load();
    void onPageInfo(int totalPage, int page, int frame);
    void fitPage();

    Ui::ZmMaterialPreviewView *m_form = nullptr;
    ZmWebDecorator *m_decorator = nullptr;
    ZmWebViewBase *m_webView = nullptr;
    QString m_path;
};
