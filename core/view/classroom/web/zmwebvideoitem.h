#pragma once

#include "zmwebitem.h"

#include <QImage>
#include <QMetaObject>
#include <QVector>

class QVBoxLayout;

namespace QtAV {
class AVPlayer;
class VideoRenderer;
} // namespace QtAV

// A video overlay: shows the first frame of its file as a poster and plays
// the file in the process's shared player (ZmVideoManager), whose picture
// widget it puts into a frameless window of its own over its place. In a live
// channel the player is silent and the sound is mixed into the lesson.
//
// The item that plays holds the shared player: it stops what played before,
// sets its own file and takes the picture widget and the player's signals.
// The previous holder lets go (its window is hidden and it shows its poster)
// and no longer reacts to the player.
class ZmWebVideoItem : public ZmWebItem
{
    Q_OBJECT
public:
    explicit ZmWebVideoItem(QWidget *parent = nullptr);
    ~ZmWebVideoItem() override;

    void setItem(const ZmWebItemInfo &info) override;
    void seekTo(qint64 position) override;
    void setPlay(bool play) override;

    bool holdsPlayer() const { return m_player != nullptr; }
    bool isPlaying() const { return m_playing; }
    bool isWindowHidden() const { return m_windowHidden; }
    QString soundFile() const { return m_soundFile; }
    QImage poster() const { return m_poster; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void onCaptureFrame(QString path, QString savePath);
    void onPlayerPaused(bool paused);
    void onPlayerStopped();
    void onPositionChanged(qint64 position);
    void takePlayer();
    void letGoOfPlayer();
    void hideWindow();

    QtAV::VideoRenderer *m_renderer = nullptr;
    QtAV::AVPlayer *m_player = nullptr;
    QVBoxLayout *m_layout = nullptr;
    bool m_playing = false;
    bool m_windowHidden = true;
    QImage m_poster;
    QImage m_still;
    QString m_soundFile;
    QVector<QMetaObject::Connection> m_playerConnections;
};

// Whether a click on a video overlay counts here: always for the teacher,
// outside a class, and while the class teacher is not online.
bool zmWebVideoClickAllowed();
