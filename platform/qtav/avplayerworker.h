#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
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

// What the player changes while its worker runs.
struct AVPlayerControl
{
    std::atomic<bool> paused{false};
    std::atomic<float> volume{1.0f};
    std::atomic<qint64> seekUs{-1};
    std::atomic<int> endAction{0};

    // The player the worker reports to; null once the player has let go of
    // the worker. A report is queued only under the lock, so none reaches a
    // player that has let go (or is gone).
    std::mutex playerLock;
    AVPlayer *player = nullptr;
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
