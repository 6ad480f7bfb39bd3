#pragma once

#include "zmaudioframe.h"
#include "zmpicturepool.h"
#include "zmsyncqueue.h"
#include "zmvideoframe.h"

#include <QImage>
#include <QThread>

#include <atomic>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVRational;
struct SwsContext;
class ZmPcmFactory;

// The decoding thread of the local player: reads the file, decodes its
// pictures into the video queue and its sound (converted to 16-bit stereo at
// 44100 Hz, in blocks of 1024 samples) into the audio queue. At the end of
// the file it waits until both queues are empty and starts over, until the
// owner requests an interruption.
class ZmVideoDemuxer : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxQueuedPictures = 10;
    static constexpr int kMaxQueuedBlocks = 200; // about 4.6 s of sound
    static constexpr int kBlockSamples = 1024;
    static constexpr int kOutputRate = 44100;

    explicit ZmVideoDemuxer(QObject *parent = nullptr);
    ~ZmVideoDemuxer() override;

    void setVideoQueue(ZmSyncQueue<ZmVideoFramePtr> *queue);
    void setAudioQueue(ZmSyncQueue<ZmAudioFramePtr> *queue);
    // Stores the path and starts the thread.
    void setPath(const QString &path);
    QString path() const;
    // Whether anybody plays the sound (true at first). Without a sound
    // output the sound is dropped, so that it cannot hold up the pictures.
    void setAudioOutput(bool present);

    // Duration of one picture in µs at a stream's frame rate; 0 when the rate
    // is unknown.
    static qint64 frameDuration(const AVRational &rate);

    // Horizontal bands converted at once per picture; set before the start.
    void setConversionBands(int bands) { m_conversionBands = bands < 1 ? 1 : bands; }
    int conversionBands() const { return m_conversionBands; }

signals:
    void onVideoOpened();
    void onVideoFirstFrame(QImage img);

protected:
    void run() override;

private:
    bool openFile();
    void closeFile();
    // One packet read and decoded: Decoded, Skipped (a packet the decoder
    // refused), End (end of the input) or Error (the input cannot be read).
    enum class Step { Decoded, Skipped, End, Error };
    Step readAndDecode();
    bool decode(AVCodecContext *ctx, const AVPacket *packet);
    bool receiveFrames(AVCodecContext *ctx);
    void handleVideo(AVFrame *frame);
    void handleAudio(AVFrame *frame);
    void drain();
    void pushBlocks(bool flushTail);

    QString m_path;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_videoCtx = nullptr;
    AVCodecContext *m_audioCtx = nullptr;
    std::unique_ptr<ZmPcmFactory> m_pcm;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    double m_videoClock = 0;
    ZmSyncQueue<ZmVideoFramePtr> *m_videoQueue = nullptr;
    bool m_firstVideo = true;
    ZmSyncQueue<ZmAudioFramePtr> *m_audioQueue = nullptr;
    bool m_firstAudio = true;
    qint64 m_lastVideoPts = 0;
    qint64 m_lastAudioPts = 0;
    qint64 m_lastAudioDuration = 0;
    qint64 m_fifoStartPts = 0; // time of the first sample waiting in the converter

    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    SwsContext *m_sws = nullptr;
    bool m_pcmFailed = false;
    std::atomic<bool> m_audioOutput{true};
    bool m_decodedSinceOpen = false;
    // Queued pictures, the one being shown, the widget's and a few in flight.
    ZmPicturePool m_pictures{kMaxQueuedPictures + 6};
    // One band: the decoder's frame threads already use every core, and more
    // bands measured faster only on an idle machine, slower on a busy one.
    int m_conversionBands = 1;
};
