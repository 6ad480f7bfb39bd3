#pragma once

#include "QtAV/QtAV_Global.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <memory>

namespace QtAV {

class AudioOutput;
class VideoRenderer;
class AVPlayerWorker;
struct AVPlayerControl;

// Plays one media file or URL: FFmpeg decoding on a worker thread, sound
// through OpenAL, pictures paced against the sound (or the wall clock when
// there is none) and handed to the renderer. All calls and all signals are
// on the thread that owns the player.
//
// Signals: durationChanged then started once the file is open;
// positionChanged while playing and after a seek; paused(bool) on each
// change; stopped after stop() or at the end of the media (unless the end
// action is MediaEndAction_Pause); error when the file cannot be played
// (followed by stopped).
//
// stop(), a new play() and the end of the media never wait for the worker:
// it is told to stop and ends (and is deleted) on its own, so a source whose
// reading blocks cannot hold up the player's thread. Only the destruction of
// the player waits for its current worker.
//
// From pause(true) on, position and picture hold (what the worker sent
// before it saw the pause is dropped; a seek while paused shows its picture
// and keeps the sought position), and after seek() no position from before
// the seek arrives. Reported positions only rise between seeks and never
// pass the duration.
class AVPlayer : public QObject
{
    Q_OBJECT
public:
    explicit AVPlayer(QObject *parent = nullptr);
    ~AVPlayer() override;

    AudioOutput *audio() const;

    void setRenderer(VideoRenderer *renderer);
    VideoRenderer *renderer() const;

    void setMediaEndAction(MediaEndAction action);
    void setMediaEndAction(int action) { setMediaEndAction(MediaEndAction(action)); }
    MediaEndAction mediaEndAction() const;

    // Names of the video decoders to try, in order. Decoding is always done
    // by FFmpeg here; the list is kept for the caller.
    void setVideoDecoderPriority(const QStringList &names);
    QStringList videoDecoderPriority() const;

    // The file or URL the next play() opens; does not start playback.
    void setFile(const QString &path);
    QString file() const;

    bool isPlaying() const;
    bool isPaused() const;
    qint64 duration() const; // ms, 0 until known
    qint64 position() const; // ms

public slots:
    void play();
    void play(const QString &path);
    void pause(bool p = true);
    void togglePause();
    void stop();
    // Seek to a fraction of the duration (0 to 1).
    void seek(qreal position);
    // Seek to a position in ms.
    void seek(qint64 position);

signals:
    void durationChanged(qint64 duration);
    void positionChanged(qint64 position);
    void started();
    void paused(bool paused);
    void stopped();
    void error(const QString &message);

private:
    friend class AVPlayerWorker;
    friend class VideoRenderer;

    void finishWorker();
    void onLoaded(int generation, qint64 duration);
    bool isCurrent(int generation, int request) const;
    void onFrame(int generation, int request, const QImage &image);
    void onPosition(int generation, int request, qint64 position);
    void onFailed(int generation, const QString &message);
    void onEnded(int generation, bool pausedAtEnd);

    AudioOutput *m_audio;
    VideoRenderer *m_renderer = nullptr;
    MediaEndAction m_endAction = MediaEndAction_Default;
    QStringList m_decoders;
    QString m_file;
    bool m_playing = false;
    bool m_paused = false;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    int m_generation = 0;
    int m_request = 0; // the last pause or seek asked of the worker
    AVPlayerWorker *m_worker = nullptr;
    std::shared_ptr<AVPlayerControl> m_control;
};

} // namespace QtAV
