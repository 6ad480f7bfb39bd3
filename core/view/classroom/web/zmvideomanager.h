#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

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

    // The player has one user at a time. acquire() makes `holder` that user;
    // a different previous holder still alive is told first through the
    // `lost` it gave, so that it lets go of the player and the renderer.
    void acquire(QObject *holder, std::function<void()> lost);
    // Ends the hold of `holder`; nothing when it does not hold the player.
    void release(const QObject *holder);
    bool isHeldBy(const QObject *holder) const { return holder && m_holder == holder; }
    QObject *holder() const { return m_holder; }

private:
    ZmVideoManager();

    QtAV::VideoRenderer *m_renderer = nullptr;
    QtAV::AVPlayer *m_player = nullptr;
    QPointer<QObject> m_holder;
    std::function<void()> m_lost;
};
