#pragma once

#include "zmwebitem.h"

#include <QImage>

class ZmVideoPlayer;
class ZmVideoRender;

// A video overlay over the program's own local player (one for the process)
// instead of the shared QtAV player. The player starts paused on the first
// frame, which becomes the still picture; a click toggles playback. Nothing
// in the program makes it.
//
// Like the QtAV item, the item that last asked the player to play holds it:
// only that item reacts to the player's first-frame signal, and only it stops
// the player when it goes.
class ZmWebVideoItemAL : public ZmWebItem
{
    Q_OBJECT
public:
    explicit ZmWebVideoItemAL(QWidget *parent = nullptr);
    ~ZmWebVideoItemAL() override;

    void setItem(const ZmWebItemInfo &info) override;
    void setPlay(bool play) override;

    bool holdsPlayer() const;
    bool isPlaying() const { return m_playing; }
    QImage still() const { return m_still; }
    ZmVideoRender *render() const { return m_render; }

    // The process's local player for these items.
    static ZmVideoPlayer *player();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void onVideoFirstFrame(QImage image);

    ZmVideoPlayer *m_player = nullptr;
    ZmVideoRender *m_render = nullptr;
    bool m_playing = false;
    QImage m_still;
};
