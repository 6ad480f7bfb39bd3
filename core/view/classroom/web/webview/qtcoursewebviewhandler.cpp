/*
 * Passes the page's calls on as signals of the target view and keeps the last page, frame and
 * total for its getters. The total comes only with onPptInfo, so until that call onPageInfo
 * reports a total of 0.
 */
#include "qtcoursewebviewhandler.h"

#include "zmwebviewbase.h"

#include <QTimer>

namespace {
int toInt(const QString &text)
{
    return text.toInt(nullptr, 10);
}
} // namespace

// The target is also the parent, so the handler is deleted with it and does not outlive m_target.
QtCourseWebViewHandler::QtCourseWebViewHandler(ZmWebViewBase *target) : QObject(target), m_target(target) {}

void QtCourseWebViewHandler::onPageInfo(QString strPage, QString strFrame)
{
    m_page = toInt(strPage);
    m_frame = toInt(strFrame);
    emit m_target->onPageInfo(m_totalPage, m_page, m_frame);
}

void QtCourseWebViewHandler::onPptInfo(QString strWidth, QString strHeight, QString strTotalPage)
{
    m_totalPage = toInt(strTotalPage);
    emit m_target->onPptInfo(toInt(strWidth), toInt(strHeight));
}

// The signal carries playing, not paused: "false" in upper or lower case gives true, any other
// text gives false.
void QtCourseWebViewHandler::onPlayMedia(QString name, QString mediaType, QString isPaused)
{
    Q_UNUSED(mediaType)
    emit m_target->onPlayMedia(name, isPaused.toUpper() == QLatin1String("FALSE"));
}

void QtCourseWebViewHandler::onVideoPlay(QString name, double x, double y, double w, double h)
{
    ZmWebViewBase *target = m_target;
    QTimer::singleShot(100, target, [target, name, x, y, w, h] { emit target->onVideoPlay(name, x, y, w, h); });
}

void QtCourseWebViewHandler::onAudioPlay(QString name)
{
    ZmWebViewBase *target = m_target;
    QTimer::singleShot(100, target, [target, name] { emit target->onAudioPlay(name); });
}
