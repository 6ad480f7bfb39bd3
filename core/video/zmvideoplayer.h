#pragma once

#include "zmaudioframe.h"
#include "zmsyncqueue.h"
#include "zmvideoframe.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>

class QWidget;
class ZmAudioRender;
class ZmVideoDemuxer;
class ZmVideoRender;
class ZmVideoRenderThread;

// The local player: plays one local file in a loop into a ZmVideoRender,
// with FFmpeg decoding, OpenAL sound and pictures paced against the sound.
// Playback starts paused; pause(false) starts it. All calls on the GUI thread.
class ZmVideoPlayer : public QObject
{
    Q_OBJECT
public:
    explicit ZmVideoPlayer(QObject *parent = nullptr);
    // Stops playback and ends and joins every thread.
    ~ZmVideoPlayer() override;

    void play(const QString &path);
    void pause(bool paused);
    void stop();
    void setVideoRender(QWidget *render);
    // Ends every thread of the player; a later play() starts them again.
    void release();

    QString path() const { return m_path; }
    // The running parts (null while not made), for diagnostics.
    ZmAudioRender *audioRender() const { return m_audioRender; }
    ZmVideoRenderThread *renderThread() const { return m_renderThread; }
    ZmVideoDemuxer *demuxer() const { return m_demuxer; }
    ZmSyncQueue<ZmVideoFramePtr> *videoQueue() { return &m_videoQueue; }
    ZmSyncQueue<ZmAudioFramePtr> *audioQueue() { return &m_audioQueue; }

signals:
    void onVideoFirstFrame(QImage img);

private:
    void onDemuxerFinished();
    void onAudioRenderFinished();
    void onRenderThreadFinished();
    void pauseRenders(bool paused);
    bool threadsEnding() const;

    QString m_path;
    ZmVideoDemuxer *m_demuxer = nullptr;
    ZmAudioRender *m_audioRender = nullptr;
    ZmVideoRenderThread *m_renderThread = nullptr;
    QPointer<ZmVideoRender> m_render;
    ZmSyncQueue<ZmVideoFramePtr> m_videoQueue;
    ZmSyncQueue<ZmAudioFramePtr> m_audioQueue;
    bool m_replay = false;
    bool m_released = false;
    QMutex m_rendersMutex; // the two render pointers, also read by the demuxer thread
};
