/*
 * Runs one playback at a time for the application: play() starts a worker thread with its own
 * control block, and the worker's reports come back as queued calls to the on... handlers.
 * Starting or letting go of a worker raises the generation, so a report with an older number is
 * ignored. Pauses and seeks also have a request number, which keeps out frames and positions made
 * before the worker acted on them. play() sets the worker, the control block and the playing flag
 * together, and finishWorker() clears them together.
 */
#include "QtAV/AVPlayer.h"

#include "QtAV/AudioOutput.h"
#include "QtAV/VideoRenderer.h"
#include "avplayerworker.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcQtAV)

namespace QtAV {

AVPlayer::AVPlayer(QObject *parent)
    : QObject(parent)
    , m_audio(new AudioOutput(this))
{
    // Only a running worker needs telling; without one the new volume is picked up by the next
    // play().
    connect(m_audio, &AudioOutput::volumeChanged, this, [this](qreal volume) {
        if (m_control)
            m_control->volume = float(volume);
    });
}

AVPlayer::~AVPlayer()
{
    ++m_generation;
    // The link is cut under the lock before the worker is joined: a report being queued right now
    // finishes first, and later ones find null.
    if (m_control) {
        std::lock_guard<std::mutex> lock(m_control->playerLock);
        m_control->player = nullptr;
    }
    delete m_worker; // interrupts and joins
    m_worker = nullptr;
    if (m_renderer)
        m_renderer->m_player = nullptr;
}

AudioOutput *AVPlayer::audio() const
{
    return m_audio;
}

void AVPlayer::setRenderer(VideoRenderer *renderer)
{
    if (renderer == m_renderer)
        return;
    if (m_renderer)
        m_renderer->m_player = nullptr;
    // A renderer serves one player. The other player's nested call clears the renderer's back
    // pointer, so it has to come before that pointer is set to this player below.
    if (renderer && renderer->m_player && renderer->m_player != this)
        renderer->m_player->setRenderer(nullptr);
    m_renderer = renderer;
    if (m_renderer)
        m_renderer->m_player = this;
}

VideoRenderer *AVPlayer::renderer() const
{
    return m_renderer;
}

void AVPlayer::setMediaEndAction(MediaEndAction action)
{
    m_endAction = action;
    if (m_control)
        m_control->endAction = int(action);
}

MediaEndAction AVPlayer::mediaEndAction() const
{
    return m_endAction;
}

void AVPlayer::setVideoDecoderPriority(const QStringList &names)
{
    m_decoders = names;
}

QStringList AVPlayer::videoDecoderPriority() const
{
    return m_decoders;
}

void AVPlayer::setFile(const QString &path)
{
    m_file = path;
}

QString AVPlayer::file() const
{
    return m_file;
}

bool AVPlayer::isPlaying() const
{
    return m_playing;
}

bool AVPlayer::isPaused() const
{
    return m_paused;
}

qint64 AVPlayer::duration() const
{
    return m_duration;
}

qint64 AVPlayer::position() const
{
    return m_position;
}

void AVPlayer::play(const QString &path)
{
    setFile(path);
    play();
}

void AVPlayer::play()
{
    if (m_file.isEmpty())
        return;
    if (m_playing)
        stop();
    const int gen = ++m_generation;
    // Each play gets a new block, since a worker let go of may still hold the old one. Volume and
    // end action are filled in before the thread starts and can read them.
    m_control = std::make_shared<AVPlayerControl>();
    m_control->volume = float(m_audio->volume());
    m_control->endAction = int(m_endAction);
    m_control->player = this;
    m_playing = true;
    m_paused = false;
    m_position = 0;
    // Matches the number a new control block and a new worker start with, so reports made before
    // any pause or seek are accepted.
    m_request = 0;
    m_worker = new AVPlayerWorker(gen, m_file, m_control);
    m_worker->start();
}

void AVPlayer::pause(bool p)
{
    if (!m_playing || m_paused == p)
        return;
    m_paused = p;
    // From here on reports must carry this number: if the pause is request 3, a position tagged 2
    // is dropped by isCurrent().
    m_request = m_control->requestPause(p);
    emit paused(p);
}

void AVPlayer::togglePause()
{
    pause(!m_paused);
}

// The worker is let go of, not waited for: it may be stuck in a read.
void AVPlayer::finishWorker()
{
    // abandon() only stops new reports. Those already in the event queue still arrive, and the
    // raised generation makes the handlers ignore them.
    ++m_generation;
    if (m_worker)
        m_worker->abandon();
    m_worker = nullptr;
    m_control.reset();
    m_playing = false;
    m_paused = false;
}

void AVPlayer::stop()
{
    if (!m_playing)
        return;
    finishWorker();
    m_position = 0;
    if (m_renderer)
        m_renderer->receive(QImage());
    emit stopped();
}

void AVPlayer::seek(qreal position)
{
    seek(qint64(qBound<qreal>(0.0, position, 1.0) * m_duration));
}

void AVPlayer::seek(qint64 position)
{
    if (!m_playing || !m_control)
        return;
    if (m_duration > 0)
        position = qBound<qint64>(0, position, m_duration);
    else
        position = qMax<qint64>(0, position);
    // The worker counts in microseconds: 1500 ms goes out as 1500000. The position below changes
    // at once, without waiting for the worker.
    m_request = m_control->requestSeek(position * 1000);
    m_position = position;
    emit positionChanged(position);
}

void AVPlayer::onLoaded(int generation, qint64 duration)
{
    if (generation != m_generation)
        return;
    m_duration = duration;
    emit durationChanged(duration);
    emit started();
}

// Whether a report comes from the current worker after it acted on the last
// pause or seek: one made before still shows the state before.
bool AVPlayer::isCurrent(int generation, int request) const
{
    return generation == m_generation && request == m_request;
}

void AVPlayer::onFrame(int generation, int request, const QImage &image)
{
    if (isCurrent(generation, request) && m_renderer)
        m_renderer->receive(image);
}

void AVPlayer::onPosition(int generation, int request, qint64 position)
{
    if (!isCurrent(generation, request) || position == m_position)
        return;
    m_position = position;
    emit positionChanged(position);
}

void AVPlayer::onFailed(int generation, const QString &message)
{
    if (generation != m_generation)
        return;
    qCWarning(lcQtAV) << message;
    // The state is cleared before the signals, so a slot already sees isPlaying() as false.
    finishWorker();
    m_position = 0;
    emit error(message);
    emit stopped();
}

void AVPlayer::onEnded(int generation, bool pausedAtEnd)
{
    if (generation != m_generation)
        return;
    // The worker reports in steps, so its last position usually falls short of the end.
    if (m_duration > 0 && m_position != m_duration) {
        m_position = m_duration;
        emit positionChanged(m_duration);
    }
    // The worker stays alive here and playing stays true, so that a seek can still go back from
    // the end.
    if (pausedAtEnd) {
        if (!m_paused) {
            m_paused = true;
            m_request = m_control->requestPause(true);
            emit paused(true);
        }
        return;
    }
    finishWorker();
    if (m_renderer && !(m_endAction & MediaEndAction_KeepDisplay))
        m_renderer->receive(QImage());
    emit stopped();
}

} // namespace QtAV
