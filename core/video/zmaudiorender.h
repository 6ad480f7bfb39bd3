#pragma once

#include "zmaudioframe.h"
#include "zmsyncqueue.h"

#include <QMutex>
#include <QThread>

#include <atomic>

// The sound output of the local player: plays the audio queue through one
// OpenAL source with ten buffers of 1024 samples and gives the audio clock
// that the pictures follow. While paused it keeps the source fed with
// silence.
class ZmAudioRender : public QThread
{
    Q_OBJECT
public:
    static constexpr int kBuffers = 10;
    static constexpr int kBlockBytes = 4096;
    static constexpr int kRate = 44100;

    explicit ZmAudioRender(QObject *parent = nullptr);
    ~ZmAudioRender() override;

    void setAudioQueue(ZmSyncQueue<ZmAudioFramePtr> *queue);
    void setPaused(bool paused);
    bool isPaused();

    // The time (µs) of the sound being heard now: the last block handed to
    // OpenAL minus what is still queued before it. -1 while no sound output
    // is running.
    qint64 audioClock();

    // Opens or shares the process-wide device and makes the source and
    // buffers; false (logged) when there is no usable device.
    bool createALDevie();

protected:
    void run() override;

private:
    void fill();
    void releaseAL();

    std::atomic<qint64> m_lastPts{0};
    unsigned int m_source = 0;
    unsigned int m_buffers[kBuffers] = {};
    char m_silence[kBlockBytes];
    bool m_paused = false;
    QMutex m_pausedMutex;
    ZmSyncQueue<ZmAudioFramePtr> *m_queue = nullptr;
    std::atomic<bool> m_ready{false};
};
