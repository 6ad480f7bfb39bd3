/*
 * Plays a list of recordings or web addresses on a player borrowed from ZmVideoManager.
 * takePlayer() acquires it, embeds its picture widget and connects its signals; letGoOfPlayer()
 * undoes this when another user takes over and leaves m_player null until a later action takes the
 * player back. List entries reach the player through setPlayerFile(), which filters them with
 * playableSource(). The player's signals in turn drive the play button, the time label and the bar
 * through m_position and m_duration.
 */
#include "zmvideoviewer.h"

#include "ui_zmvideoviewer.h"
#include "utils/zmcommon.h"
#include "view/classroom/web/zmvideomanager.h"
#include "view/classroom/web/zmweblog.h"
#include "zmvideolistwidget.h"

#include <QtAV/AVPlayer.h>
#include <QtAV/AudioOutput.h>
#include <QtAV/VideoRenderer.h>

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QTime>
#include <QUrl>

#include <cmath>

Q_LOGGING_CATEGORY(lcVideoViewer, "zm.material.viewer")

namespace {

// The panel's place: 15 pixels in from the left, 55 above the bottom.
constexpr int kListLeft = 15;
constexpr int kListBottom = 55;
// The title shows at most this width of a file name.
constexpr int kNameWidth = 420;

// 125000 ms reads "02 : 05"; 3605000 ms, an hour and five seconds, reads "00 : 05" because the
// hour is not printed.
QString clockText(qint64 ms)
{
    // A time of day from midnight, of the low 32 bits of the count.
    return QTime(0, 0).addMSecs(static_cast<int>(static_cast<quint32>(ms))).toString(QStringLiteral("mm : ss"));
}

} // namespace

ZmVideoViewer::ZmVideoViewer(QWidget *parent, const QString &localFolder)
    : ZmCommonDialog(parent)
    , m_form(new Ui::ZmVideoViewer)
    , m_localFolder(localFolder.isEmpty() ? getRecordPath() : localFolder)
{
    m_form->setupUi(this);
    m_listWidget = new ZmVideoListWidget(this);
    placeListWidget();
    m_listWidget->hide();

    setFramelessTranslucent();
    setAttribute(Qt::WA_QuitOnClose);
    setAttribute(Qt::WA_ShowModal);
    setWindowState(Qt::WindowActive);

    // The form must be set up by now, because takePlayer() puts the picture widget into its
    // layout.
    takePlayer();

    connect(m_form->btnPlay, &QPushButton::clicked, this, &ZmVideoViewer::onPlayClicked);
    connect(m_form->btnSize, &QPushButton::clicked, this, &ZmCommonDialog::toggleMaximized);
    connect(m_form->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_form->btnNextVideo, &QPushButton::clicked, this, &ZmVideoViewer::onNextClicked);
    connect(m_form->btnPreVideo, &QPushButton::clicked, this, &ZmVideoViewer::onPrevClicked);
    connect(m_form->btnVideoList, &QPushButton::clicked, this,
            [this] { m_listWidget->setVisible(m_listWidget->isHidden()); });
    connect(m_listWidget, &ZmVideoListWidget::onSelectVideo, this, &ZmVideoViewer::onSelectVideo);
    // A progress bar has no click signal, so eventFilter() picks up its mouse presses.
    m_form->progressBar->installEventFilter(this);
}

ZmVideoViewer::~ZmVideoViewer()
{
    m_form->progressBar->removeEventFilter(this);
    if (m_player) {
        // The connections are cut before stop(), so that the stop does not call back into a viewer
        // that is being torn down.
        for (const QMetaObject::Connection &c : qAsConst(m_playerConnections))
            disconnect(c);
        m_playerConnections.clear();
        m_player->stop();
        // This needs m_renderer, so it comes before the pointers are cleared. A picture widget
        // left under videoContent would be deleted along with the window.
        givePictureBack();
        ZmVideoManager::instance()->release(this);
        m_player = nullptr;
        m_renderer = nullptr;
    }
    delete m_form;
}

// ---- the shared player --------------------------------------------------

void ZmVideoViewer::takePlayer()
{
    ZmVideoManager *manager = ZmVideoManager::instance();
    manager->acquire(this, [this] { letGoOfPlayer(); });
    m_player = manager->player();
    m_renderer = manager->renderer();
    // What played for the previous holder ends here.
    m_player->stop();
    m_player->audio()->setVolume(1.0);
    m_player->setRenderer(m_renderer);
    m_player->setMediaEndAction(1); // keep the last picture shown
    m_player->setVideoDecoderPriority(QStringList{QStringLiteral("FFmpeg")});
    // Adding the widget to the layout also makes it a child of videoContent, which
    // givePictureBack() later checks.
    if (QWidget *picture = m_renderer->widget())
        m_form->videoContentLayout->addWidget(picture);
    // Figures from an earlier holding would otherwise mix with new ones, such as a new position
    // measured against an old duration.
    m_duration = 0;
    m_position = 0;
    // The handles are kept so that exactly these connections can be cut again; the shared player
    // lives on after the viewer lets go.
    m_playerConnections = {
        connect(m_player, &QtAV::AVPlayer::durationChanged, this, &ZmVideoViewer::onDurationChanged),
        connect(m_player, &QtAV::AVPlayer::positionChanged, this, &ZmVideoViewer::onPositionChanged),
        connect(m_player, &QtAV::AVPlayer::stopped, this, &ZmVideoViewer::onStopped),
        connect(m_player, &QtAV::AVPlayer::paused, this, &ZmVideoViewer::onPaused),
        connect(m_player, &QtAV::AVPlayer::started, this, &ZmVideoViewer::onStarted),
    };
}

// Another user took the player: its playback is left alone.
void ZmVideoViewer::letGoOfPlayer()
{
    for (const QMetaObject::Connection &c : qAsConst(m_playerConnections))
        disconnect(c);
    m_playerConnections.clear();
    givePictureBack();
    // The null pointer is what tells playIndex(), onPlayClicked() and setVideoList() to take the
    // player again.
    m_player = nullptr;
    m_renderer = nullptr;
    // The player's signals no longer arrive here, so the button has to be reset by hand.
    m_form->btnPlay->setChecked(false);
}

void ZmVideoViewer::givePictureBack()
{
    QWidget *picture = m_renderer ? m_renderer->widget() : nullptr;
    // A different parent means that the widget already sits in another user's window and must not
    // be pulled out of it.
    if (!picture || picture->parentWidget() != m_form->videoContent)
        return;
    // setVideoList() may have hidden the widget explicitly, and that state would follow it to the
    // next holder. It is shown while it still has a parent, since showing it without one would
    // open a separate window.
    if (picture->testAttribute(Qt::WA_WState_ExplicitShowHide) && picture->testAttribute(Qt::WA_WState_Hidden))
        picture->show();
    m_form->videoContentLayout->removeWidget(picture);
    picture->setParent(nullptr);
}

void ZmVideoViewer::showPicture()
{
    if (QWidget *picture = m_renderer ? m_renderer->widget() : nullptr)
        picture->show();
}

QString ZmVideoViewer::playableSource(const QString &video, const QString &localFolder)
{
    if (video.isEmpty())
        return QString();
    const QUrl url(video, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme.size() > 1) {
        return isHttpUrl(url) ? url.toString(QUrl::FullyEncoded) : QString();
    }
    // No scheme (or a drive letter): a local path, played only from the folder.
    const QString folder = QFileInfo(localFolder).canonicalFilePath();
    const QFileInfo file(video);
    // The canonical path is empty for a file that does not exist, and it has links and ".."
    // resolved, so the prefix test below compares real places.
    const QString path = file.canonicalFilePath();
    if (folder.isEmpty() || path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    // The closing slash keeps out sibling folders: with the folder "/rec", "/rec/a.mp4" passes and
    // "/records/a.mp4" does not.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) ? path : QString();
}

void ZmVideoViewer::setPlayerFile(int index)
{
    // value() gives an empty string for an index outside the list. A refused entry still sets an
    // empty source, so the previous file does not stay set under the new title. m_player must not
    // be null.
    const QString source = playableSource(m_videos.value(index), m_localFolder);
    if (source.isEmpty())
        qCWarning(lcVideoViewer).noquote() << QStringLiteral("not a playable video: ") + zmWebLogText(m_videos.value(index), 256);
    m_player->setFile(source);
}

// ---- the list -----------------------------------------------------------

void ZmVideoViewer::setVideoList(const QStringList &videos)
{
    m_videos = videos;
    m_listWidget->setVideoList(videos);
    m_index = 0;
    // An empty list ends here, because first() below needs an entry.
    if (m_videos.isEmpty())
        return;
    if (!m_player)
        takePlayer();
    setPlayerFile(0);
    // The file is only set, not played, so the widget stays hidden until showPicture() rather than
    // showing a picture left from earlier playback.
    if (QWidget *picture = m_renderer->widget())
        picture->hide();
    m_listWidget->setCurrentVideo(m_videos.first());
    showVideoName(0);
}

void ZmVideoViewer::showVideoName(int index)
{
    const QString name = ZmVideoListWidget::displayName(m_videos.value(index));
    const QFontMetrics metrics(m_form->labelVideoName->font());
    m_form->labelVideoName->setText(metrics.elidedText(name, Qt::ElideMiddle, kNameWidth));
}

// Expects an index that the caller has checked. It leaves the panel's selection alone: previous
// and next update it themselves, and a pick comes from the panel.
void ZmVideoViewer::playIndex(int index)
{
    if (!m_player)
        takePlayer();
    m_index = index;
    m_player->stop();
    setPlayerFile(index);
    m_player->play();
    showPicture();
    showVideoName(index);
}

// ---- buttons ------------------------------------------------------------

void ZmVideoViewer::onPlayClicked()
{
    if (!m_player) {
        // A player taken back no longer has this viewer's file set, so the current entry is set
        // again before playing.
        takePlayer();
        if (!m_videos.isEmpty())
            setPlayerFile(m_index);
    }
    showPicture();
    // A paused player still counts as playing, so the other branch both pauses and resumes.
    if (!m_player->isPlaying())
        m_player->play();
    else
        m_player->pause(!m_player->isPaused());
    // Nothing to play (no file): the button shows play again.
    if (!m_player->isPlaying())
        m_form->btnPlay->setChecked(false);
}

void ZmVideoViewer::onNextClicked()
{
    // There is no wrap-around: with three videos and m_index 2, 3 >= 3 returns. An empty list
    // returns too.
    if (m_index + 1 >= m_videos.size())
        return;
    playIndex(m_index + 1);
    m_listWidget->setCurrentVideo(m_videos.at(m_index));
}

void ZmVideoViewer::onPrevClicked()
{
    if (m_index - 1 < 0)
        return;
    playIndex(m_index - 1);
    m_listWidget->setCurrentVideo(m_videos.at(m_index));
}

void ZmVideoViewer::onSelectVideo(const QString &video)
{
    const int index = m_videos.indexOf(video);
    if (index < 0)
        return;
    playIndex(index);
}

// ---- player signals -----------------------------------------------------

void ZmVideoViewer::onDurationChanged(qint64 duration)
{
    m_duration = duration;
    updateTime();
}

void ZmVideoViewer::onPositionChanged(qint64 position)
{
    m_position = position;
    updateTime();
}

void ZmVideoViewer::onStarted()
{
    m_form->btnPlay->setChecked(true);
}

void ZmVideoViewer::onPaused(bool paused)
{
    m_form->btnPlay->setChecked(!paused);
}

void ZmVideoViewer::onStopped()
{
    m_form->btnPlay->setChecked(false);
    // The duration is kept, so the label goes back to "00 : 00" beside the full length and the bar
    // to zero.
    m_position = 0;
    updateTime();
}

QString ZmVideoViewer::timeText(qint64 position, qint64 duration)
{
    return QStringLiteral("%1 | %2").arg(clockText(position), clockText(duration));
}

std::optional<int> ZmVideoViewer::progressValue(qint64 position, qint64 duration, int maximum)
{
    // An unknown (0) or nonsensical duration gives no value: no division
    // by zero, no infinite or undefined number turned into an int.
    if (duration <= 0 || position < 0 || position > duration || maximum <= 0)
        return std::nullopt;
    // The product is formed in double, so large times cannot overflow an integer. 30000 of 120000
    // ms with a maximum of 100 gives 25; 119999 ms gives 99, as truncation leaves the maximum to
    // the very end.
    const double value = double(maximum) * double(position) / double(duration);
    return int(std::trunc(value));
}

void ZmVideoViewer::updateTime()
{
    m_form->labelTime->setText(timeText(m_position, m_duration));
    QProgressBar *bar = m_form->progressBar;
    // Without a value the bar keeps what it last showed, while the label has already changed.
    if (const std::optional<int> value = progressValue(m_position, m_duration, bar->maximum()))
        bar->setValue(*value);
}

// ---- seeking and layout ---------------------------------------------------

bool ZmVideoViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form->progressBar && event->type() == QEvent::MouseButtonPress && m_player) {
        const int width = m_form->progressBar->width();
        if (width > 0) {
            const auto *press = static_cast<QMouseEvent *>(event);
            // A press at x = 150 on a bar 600 wide gives 0.25. The qreal cast below picks the
            // seek() that takes a share of the whole length, not milliseconds.
            const float fraction = float(press->pos().x()) / float(width);
            m_player->seek(qreal(qBound(0.0f, fraction, 1.0f)));
        }
    }
    // The press is passed on and not swallowed, whether or not it led to a seek.
    return ZmCommonDialog::eventFilter(watched, event);
}

void ZmVideoViewer::resizeEvent(QResizeEvent *event)
{
    ZmCommonDialog::resizeEvent(event);
    placeListWidget();
}

void ZmVideoViewer::placeListWidget()
{
    // The panel is in no layout, so each resize has to place it anew. A window 600 high with a
    // panel 200 high puts its top at 345.
    m_listWidget->move(kListLeft, height() - m_listWidget->height() - kListBottom);
}
