#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace QtAV {

class AVPlayer;
class AudioResampler;

// What the player changes while its worker runs. Pauses and seeks are
// numbered requests: the worker tags what it sends with the number of the
// last request it has acted on, so the player can tell reports made before
// a pause or seek from those made after.
struct AVPlayerControl
{
    struct Requests {
        bool paused;
        qint64 seekUs; // -1: no seek asked for
        int number;
    };

    int requestPause(bool paused)
    {
        QMutexLocker lock(&m_mutex);
        m_paused = paused;
        return ++m_number;
    }
    int requestSeek(qint64 us)
    {
        QMutexLocker lock(&m_mutex);
        m_seekUs = us;
        return ++m_number;
    }
    // The current state, taking the pending seek.
    Requests take()
    {
        QMutexLocker lock(&m_mutex);
        const Requests r{m_paused, m_seekUs, m_number};
        m_seekUs = -1;
        return r;
    }

    std::atomic<float> volume{1.0f};
    std::atomic<int> endAction{0};

    // The player the worker reports to; null once the player has let go of
    // the worker. A report is queued only under the lock, so none reaches a
    // player that has let go (or is gone).
    std::mutex playerLock;
    AVPlayer *player = nullptr;

private:
    QMutex m_mutex;
    bool m_paused = false;
    qint64 m_seekUs = -1;
    int m_number = 0;
};

// Opens, decodes and presents one file for an AVPlayer. Results go back to
// the player as queued calls tagged with the play generation, so the player
// ignores what a stopped worker still sends.
class AVPlayerWorker : public QThread
{
public:
    AVPlayerWorker(int generation, const QString &path, std::shared_ptr<AVPlayerControl> control);
    // Interrupts the worker and waits for its end.
    ~AVPlayerWorker() override;

    // The player lets go of the worker without waiting for it (a source can
    // block the decoder's reading for any time): it reports nothing more, is
    // told to stop, and deletes itself once it has ended. GUI thread.
    void abandon();

    // Waits up to `ms` for the workers let go of and still running; true when
    // none is left. The application's end does this (a few seconds at most),
    // so that no worker is still closing its sound output while the process
    // tears down the libraries it uses.
    static bool waitForAbandoned(int ms);

protected:
    void run() override;

private:
    struct Picture {
        QImage image;
        qint64 pts;
    };

    bool open();
    void close();
    bool openAudioOutput();
    void closeAudioOutput();
    void decodePacket();
    void decode(AVCodecContext *ctx, const AVPacket *packet);
    void receiveFrames(AVCodecContext *ctx);
    void onVideoFrame(AVFrame *frame);
    void onAudioFrame(AVFrame *frame);
    void flushDecoders();
    bool needMore() const;
    void feedAudio();
    void present();
    void seekTo(qint64 us);
    void setPausedState(bool paused);
    bool audioActive() const;
    qint64 clock() const;
    void postPosition(bool force);

    static int interruptCallback(void *opaque);
    // Queues a call on the player, unless it has let go.
    void report(std::function<void(AVPlayer *)> call);

    const int m_generation;
    const QString m_path;
    std::shared_ptr<AVPlayerControl> m_control;
    int m_request = 0; // the last request acted on
    qint64 m_durationMs = 0;

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_video = nullptr;
    AVCodecContext *m_audio = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    SwsContext *m_sws = nullptr;
    std::unique_ptr<AudioResampler> m_resampler;
    AVAudioFifo *m_fifo = nullptr;

    std::deque<Picture> m_pictures;
    qint64 m_lastVideoPts = -1;
    qint64 m_frameDuration = 40000;
    qint64 m_skipUntil = -1;
    bool m_eof = false;
    bool m_flushed = false;
    bool m_firstShown = false;
    bool m_paused = false;
    float m_gain = -1.0f;

    // Sound output.
    bool m_alOpen = false;
    unsigned int m_source = 0;
    QHash<unsigned int, int> m_bufferSamples; // queued buffer -> samples
    QVector<unsigned int> m_freeBuffers;
    qint64 m_samplesDone = 0;
    qint64 m_audioStart = 0;
    bool m_audioStartKnown = false;
    bool m_audioStarted = false;

    // Wall clock when there is no sound to follow.
    qint64 m_wallBase = 0;
    QElapsedTimer m_wall;
    bool m_wallRunning = false;
    bool m_wallFromAudio = false;

    qint64 m_lastPosted = -1;
};

} // namespace QtAV
