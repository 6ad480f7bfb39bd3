/*
 * Shows a video item by lending one process-wide local player to whichever item asked last.
 * g_holder records that item; setItem() and a setPlay(true) from another item claim the player by
 * setting the holder, attaching the item's render and starting its file. The first-frame signal
 * reaches the other connected items too, so the handler checks the holder before it keeps the
 * picture as the still. While paused, the window with the render is hidden and the item paints the
 * still itself.
 */
#include "zmwebvideoitemal.h"

#include "video/zmvideoplayer.h"
#include "video/zmvideorender.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The item that last asked the local player to play.
QPointer<ZmWebVideoItemAL> g_holder;

} // namespace

ZmVideoPlayer *ZmWebVideoItemAL::player()
{
    // Made on first use and owned by the application, so that its threads end
    // while Qt is still there.
    static QPointer<ZmVideoPlayer> player;
    if (!player)
        player = new ZmVideoPlayer(qApp);
    return player;
}

ZmWebVideoItemAL::ZmWebVideoItemAL(QWidget *parent)
    : ZmWebItem(parent)
    , m_player(player())
{
    m_window = makeWindow();
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_render = new ZmVideoRender(m_window);
    layout->addWidget(m_render);
    m_window->installEventFilter(this);
    installEventFilter(this);
    connect(m_player, &ZmVideoPlayer::onVideoFirstFrame, this, &ZmWebVideoItemAL::onVideoFirstFrame);
}

ZmWebVideoItemAL::~ZmWebVideoItemAL()
{
    // Another item may be using the player by now, so only the holder detaches the render and
    // stops it. The player outlives this item and must not keep m_render.
    if (!holdsPlayer())
        return;
    m_player->setVideoRender(nullptr);
    m_player->stop();
    g_holder = nullptr;
}

bool ZmWebVideoItemAL::holdsPlayer() const
{
    return g_holder == this;
}

void ZmWebVideoItemAL::setItem(const ZmWebItemInfo &info)
{
    ZmWebItem::setItem(info);
    setGeometry(placement(m_info, parentSize()));
    g_holder = this;
    m_player->setVideoRender(m_render);
    m_player->play(m_info.path);
}

void ZmWebVideoItemAL::setPlay(bool play)
{
    m_playing = play;
    if (!holdsPlayer()) {
        // Another item's file is in the player: hand it back to ours.
        if (!play)
            return;
        g_holder = this;
        m_player->setVideoRender(m_render);
        m_player->play(m_info.path);
    }
    if (play) {
        m_player->pause(false);
        placeWindow();
        m_window->show();
    } else {
        // The frame is taken before the window hides, so the item shows the last picture seen
        // instead of the older still.
        m_still = m_render->currentImage();
        update();
        m_window->hide();
        m_player->pause(true);
    }
}

bool ZmWebVideoItemAL::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == this || watched == m_window) && event->type() == QEvent::MouseButtonPress) {
        // setPlay() flips m_playing, so the signal after it carries the new state.
        setPlay(!m_playing);
        emit onPlayMedia(m_info.data, QVariantMap(), m_playing);
    }
    return ZmWebItem::eventFilter(watched, event);
}

void ZmWebVideoItemAL::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(49, 49, 49));
    if (!m_still.isNull())
        painter.drawImage(rect(), m_still);
}

void ZmWebVideoItemAL::onVideoFirstFrame(QImage image)
{
    if (!holdsPlayer())
        return;
    m_still = image.copy();
    m_playing = false;
    m_window->hide();
    update();
}
