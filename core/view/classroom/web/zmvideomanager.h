#pragma once

#include <QObject>

namespace QtAV {
class AVPlayer;
class VideoRenderer;
} // namespace QtAV

// The one player of the process that courseware videos and the video viewer
// share, with its widget renderer. A user that puts the renderer's widget
// into its own layout takes it out again (no parent) before its own widgets
// go. Neither the player nor the renderer is ever deleted.
class ZmVideoManager : public QObject
{
public:
    static ZmVideoManager *instance();

    QtAV::AVPlayer *player() const { return m_player; }
    QtAV::VideoRenderer *renderer() const { return m_renderer; }

private:
    ZmVideoManager();

    QtAV::VideoRenderer *m_renderer = nullptr;
    QtAV::AVPlayer *m_player = nullptr;
};
