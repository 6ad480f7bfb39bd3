/*
 * Creates one QtAV player tied to one renderer on first use and passes the pair from holder to
 * holder, telling the one that loses it through a callback.
 */
#include "zmvideomanager.h"

#include <QtAV/QtAV.h>

ZmVideoManager *ZmVideoManager::instance()
{
    static ZmVideoManager manager;
    return &manager;
}

ZmVideoManager::ZmVideoManager()
{
    m_player = new QtAV::AVPlayer();
    m_renderer = QtAV::VideoRenderer::create(QtAV::VideoRendererId_Widget);
    m_player->setRenderer(m_renderer);
    m_player->setMediaEndAction(QtAV::MediaEndAction_KeepDisplay);
    m_player->setVideoDecoderPriority(QStringList{QStringLiteral("FFmpeg")});
}

void ZmVideoManager::acquire(QObject *holder, std::function<void()> lost)
{
    if (m_holder == holder) {
        m_lost = std::move(lost);
        return;
    }
    QPointer<QObject> previous = m_holder;
    std::function<void()> previousLost = std::move(m_lost);
    m_holder = holder;
    m_lost = std::move(lost);
    // The new hold is already in place, so a release() that the previous holder makes from its
    // callback changes nothing.
    if (previous && previousLost)
        previousLost();
}

void ZmVideoManager::release(const QObject *holder)
{
    if (!isHeldBy(holder))
        return;
    m_holder = nullptr;
    m_lost = nullptr;
}
