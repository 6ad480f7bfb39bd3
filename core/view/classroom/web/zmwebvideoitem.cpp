/*
 * Plays video overlays through one shared player that passes from item to item. setPlay takes the
 * player when needed, and the manager is given a callback that makes this item let go. Player
 * signals then drive the display: the window appears once playback has advanced, and hides on
 * pause or stop, when the item paints a still or its poster instead. In a live channel the player
 * is muted and a matching mp3 is mixed into the lesson.
 */
#include "zmwebvideoitem.h"

#include "qtavframemanager.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "zmvideomanager.h"
#include "zmwebmediasession.h"

#include <QtAV/AVPlayer.h>
#include <QtAV/AudioOutput.h>
#include <QtAV/VideoRenderer.h>

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

bool isTeacher()
{
    return ZmAppConfig::instance().userInfo().type == 0;
}

} // namespace

bool zmWebVideoClickAllowed()
{
    ZmAppConfig &config = ZmAppConfig::instance();
    return isTeacher() || config.classInfo().roomId.isEmpty() || !config.teacherInfo().online;
}

ZmWebVideoItem::ZmWebVideoItem(QWidget *parent)
    : ZmWebItem(parent)
{
    m_window = makeWindow();
    m_window->hide();
    m_layout = new QVBoxLayout(m_window);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Clicks land on the item while the poster shows and on the window while the video does, so
    // both are watched.
    m_window->installEventFilter(this);
    installEventFilter(this);
    connect(QTAVFrameManager::instance(), &QTAVFrameManager::onCaptureFrame, this, &ZmWebVideoItem::onCaptureFrame);
    setCursor(Qt::PointingHandCursor);
    m_window->setCursor(Qt::PointingHandCursor);
}

ZmWebVideoItem::~ZmWebVideoItem()
{
    if (!m_player)
        return;
    // Disconnected before stop(), so its signals do not call into an item being destroyed.
    for (const QMetaObject::Connection &c : qAsConst(m_playerConnections))
        disconnect(c);
    m_playerConnections.clear();
    ZmWebMediaSession::current().stopAudioMixing();
    m_player->stop();
    if (QWidget *picture = m_renderer->widget()) {
        m_layout->removeWidget(picture);
        // The picture widget is shared; left as a child of m_window it would be deleted with it.
        picture->setParent(nullptr);
    }
    ZmVideoManager::instance()->release(this);
}

void ZmWebVideoItem::setItem(const ZmWebItemInfo &info)
{
    ZmWebItem::setItem(info);
    setGeometry(scaledPlacement(m_info, parentSize()));
    const QString key = QStringLiteral("captureFrame");
    // Writes the default only when nothing is stored; any other stored value stays and switches
    // the poster request off.
    if (getConfigValue(key).toString().isEmpty())
        setConfigValue(key, QStringLiteral("TRUE"));
    if (getConfigValue(key).toString() == QLatin1String("TRUE"))
        QTAVFrameManager::instance()->request(m_info.path);
    const QFileInfo file(m_info.path);
    // baseName() ends at the first dot: "/a/clip.v2.mp4" gives "/a/clip.mp3".
    m_soundFile = file.absolutePath() + QLatin1Char('/') + file.baseName() + QStringLiteral(".mp3");
}

void ZmWebVideoItem::setPlay(bool play)
{
    if (!m_player) {
        // A pause for an item that is not playing leaves another item's
        // playback alone.
        QObject *holder = ZmVideoManager::instance()->holder();
        if (!play && holder && holder != this) {
            m_playing = false;
            update();
            return;
        }
        takePlayer();
    }
    m_playing = play;
    ZmWebMediaSession &session = ZmWebMediaSession::current();
    const bool inChannel = session.isInChannel();
    m_player->audio()->setVolume(inChannel ? 0.0 : 1.0);
    const bool pageVideo = !m_info.webKey.isEmpty();
    // A page video is mixed by the teacher only, a listed overlay by everyone in the channel.
    const bool mixHere = (pageVideo && inChannel && isTeacher()) || (!pageVideo && inChannel);
    // isPlaying() stays true during a pause, so this branch starts from a stopped player and the
    // next one resumes.
    if (play && !m_player->isPlaying()) {
        if (pageVideo && inChannel && isTeacher())
            session.startAudioMixing(m_soundFile, false);
        else if (!pageVideo && inChannel)
            session.startAudioMixing(m_soundFile, true);
        m_player->play();
    } else if (play) {
        if (mixHere)
            session.resumeAudioMixing();
        m_player->pause(false);
    } else {
        if (inChannel)
            session.pauseAudioMixing();
        m_player->pause(true);
    }
}

void ZmWebVideoItem::takePlayer()
{
    ZmVideoManager *manager = ZmVideoManager::instance();
    manager->acquire(this, [this] { letGoOfPlayer(); });
    m_player = manager->player();
    m_renderer = manager->renderer();
    m_player->stop();
    m_layout->addWidget(m_renderer->widget());
    m_player->setFile(m_info.path);
    // Connected last, so signals emitted during the stop and file change above do not reach this
    // item.
    m_playerConnections = {
        connect(m_player, &QtAV::AVPlayer::paused, this, &ZmWebVideoItem::onPlayerPaused),
        connect(m_player, &QtAV::AVPlayer::stopped, this, &ZmWebVideoItem::onPlayerStopped),
        connect(m_player, &QtAV::AVPlayer::positionChanged, this, &ZmWebVideoItem::onPositionChanged),
    };
}

// Run when the manager hands the player on. It leaves player and mixing alone and gives up only
// this item's hold on them.
void ZmWebVideoItem::letGoOfPlayer()
{
    for (const QMetaObject::Connection &c : qAsConst(m_playerConnections))
        disconnect(c);
    m_playerConnections.clear();
    if (QWidget *picture = m_renderer->widget()) {
        m_layout->removeWidget(picture);
        picture->setParent(nullptr);
    }
    m_player = nullptr;
    m_renderer = nullptr;
    m_playing = false;
    hideWindow();
    update();
}

void ZmWebVideoItem::seekTo(qint64 position)
{
    // Small drift is left alone to avoid needless seeks: at 10000 ms a request for 10400 is
    // ignored, one for 10600 seeks.
    if (m_player && qAbs(m_player->position() - position) > 500)
        m_player->seek(position);
}

bool ZmWebVideoItem::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == this || watched == m_window) && event->type() == QEvent::MouseButtonPress
        && zmWebVideoClickAllowed()) {
        // setPlay updates m_playing first, so the signal carries the new state.
        setPlay(!m_playing);
        emit onPlayMedia(m_info.data, mediaMap(m_info), m_playing);
    }
    return ZmWebItem::eventFilter(watched, event);
}

void ZmWebVideoItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(49, 49, 49));
    if (m_player && m_player->isPlaying() && m_player->isPaused())
        painter.drawImage(rect(), m_still);
    else if (m_poster.width() > 0 && m_poster.height() > 0)
        painter.drawImage(rect(), m_poster);
}

void ZmWebVideoItem::onCaptureFrame(QString path, QString savePath)
{
    // The manager's signal reaches every video item; the path picks out the one it is for.
    if (path != m_info.path)
        return;
    m_poster = QImage(savePath);
    update();
}

void ZmWebVideoItem::onPlayerPaused(bool paused)
{
    // A signal queued before the player was given up can still arrive afterwards.
    if (!m_player || !paused)
        return;
    // Grabbed before hiding, so that paintEvent can show the paused frame in the window's place.
    m_still = m_window->grab().toImage();
    update();
    hideWindow();
}

void ZmWebVideoItem::onPlayerStopped()
{
    if (!m_player)
        return;
    m_playing = false;
    update();
    hideWindow();
}

void ZmWebVideoItem::onPositionChanged(qint64 position)
{
    if (!m_player)
        return;
    // Up to 300 ms the poster stays visible; the hidden flag makes the window show once, not at
    // each position.
    if (m_playing && m_windowHidden && position > 300) {
        placeWindow();
        m_window->show();
        m_windowHidden = false;
    }
}

// Keeps window and flag in step; onPositionChanged relies on the flag to show the window again.
void ZmWebVideoItem::hideWindow()
{
    m_window->hide();
    m_windowHidden = true;
}
