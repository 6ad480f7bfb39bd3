#include "zmwebviewbase.h"
#include "zmwebviewlog.h"

Q_LOGGING_CATEGORY(lcWebView, "zm.courseware.webview")

ZmWebViewBase::ZmWebViewBase(QWidget *parent) : QWidget(parent) {}

ZmWebViewBase::~ZmWebViewBase() = default;

QString ZmWebViewBase::prevScript()
{
    return QStringLiteral("Presentation.Prev();");
}

QString ZmWebViewBase::nextScript()
{
    return QStringLiteral("Presentation.Next();");
}

QString ZmWebViewBase::jumpToAnimScript(int page, int frame)
{
    return QStringLiteral("Presentation.JumpToAnim(%1,%2,1);").arg(frame).arg(page);
}

QString ZmWebViewBase::maskScript(bool shown)
{
    return shown ? QStringLiteral("document.getElementById(\"bg_mask\").style.display = \"block\";")
                 : QStringLiteral("document.getElementById(\"bg_mask\").style.display = \"none\";");
}
