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
