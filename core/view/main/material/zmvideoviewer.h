#pragma once

#include "view/zmcommondialog.h"

#include <QMetaObject>
#include <QStringList>
#include <QVector>

#include <optional>

class ZmVideoListWidget;

namespace QtAV {
class AVPlayer;
class VideoRenderer;
} // namespace QtAV

namespace Ui {
class ZmVideoViewer;
}

// A modal player window for a list of videos (recordings on this computer or
// web addresses):
// play and pause, previous and next, a click-to-seek bar, the time, a
// playlist panel and a maximise toggle. It borrows the process's shared
// player and its picture widget (ZmVideoManager): it holds them from its
// construction, and on destruction stops the player and gives the picture
// widget back without a parent. When another user takes the player over
// meanwhile, the viewer lets go and leaves that user's playback alone; its
// next play, previous, next or pick takes the player back. Closing never waits
// for the player's worker: it is told to stop and ends on its own. GUI thread
// only.
class ZmVideoViewer : public ZmCommonDialog
{
    Q_OBJECT
public:
    // localFolder: the only folder whose files (at any depth) the viewer
    // plays; empty: the program's recordings folder.
    explicit ZmVideoViewer(QWidget *parent = nullptr, const QString &localFolder = QString());
    ~ZmVideoViewer() override;

    // Called once, before exec: the first entry is set on the player
    // (not played) and shown in the title and the panel.
    void setVideoList(const QStringList &videos);

    // "mm : ss | mm : ss" of a position and a duration in ms (minutes wrap
    // at the hour).
    static QString timeText(qint64 position, qint64 duration);
    // The bar's value for a position, or none while the duration is unknown
    // (0) or the position lies outside it.
    static std::optional<int> progressValue(qint64 position, qint64 duration, int maximum);
    // What the player may open for a list entry: an http/https address with
    // a host, or the path of a regular file that lies (symbolic links
    // resolved) inside localFolder; empty for anything else: other schemes,
    // file: addresses included, would reach the decoder's own protocols, and
    // another local file could be a device or a pipe that never ends.
    static QString playableSource(const QString &video, const QString &localFolder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void takePlayer();
    void letGoOfPlayer();
    void givePictureBack();
    void showPicture();
    void setPlayerFile(int index);
    void playIndex(int index);
    void showVideoName(int index);
    void placeListWidget();
    void updateTime();

    void onPlayClicked();
    void onNextClicked();
    void onPrevClicked();
    void onSelectVideo(const QString &video);
    void onDurationChanged(qint64 duration);
    void onPositionChanged(qint64 position);
    void onStarted();
    void onPaused(bool paused);
    void onStopped();

    Ui::ZmVideoViewer *m_form = nullptr;
    const QString m_localFolder;
    QStringList m_videos;
    QtAV::AVPlayer *m_player = nullptr;
    QtAV::VideoRenderer *m_renderer = nullptr;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    int m_index = 0;
    ZmVideoListWidget *m_listWidget = nullptr;
    QVector<QMetaObject::Connection> m_playerConnections;
};
