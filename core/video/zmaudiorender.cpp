/*
 * Plays queued sound on a thread of its own. run prepares the source, then calls fill about every
 * 23 ms to replace played buffers with queue blocks or silence, and releases OpenAL at the end.
 * Other threads pause it through a mutex and read the clock through atomics.
 */
#include "zmaudiorender.h"

#include <QtAV/ALDevice.h>

#include <AL/al.h>

#include <QDebug>

#include <cstring>

ZmAudioRender::ZmAudioRender(QObject *parent)
    : QThread(parent)
{
    std::memset(m_silence, 0, sizeof(m_silence));
}

ZmAudioRender::~ZmAudioRender()
{
    // The interruption is requested before the queue closes, so fill finds it set once pop
    // returns. wait then keeps the members alive until run has ended.
    requestInterruption();
    if (m_queue)
        m_queue->setClosed(true);
    wait();
}

void ZmAudioRender::setAudioQueue(ZmSyncQueue<ZmAudioFramePtr> *queue)
{
    m_queue = queue;
}

void ZmAudioRender::setPaused(bool paused)
{
    QMutexLocker lock(&m_pausedMutex);
    m_paused = paused;
}

bool ZmAudioRender::isPaused()
{
    QMutexLocker lock(&m_pausedMutex);
    return m_paused;
}

qint64 ZmAudioRender::audioClock()
{
    if (!m_ready)
        return -1;
    ALint offset = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    // The offset counts from the start of the ten queued buffers. With m_lastPts 500000 and offset
    // 1024, 9216 samples remain, or 208979 µs, and the clock is 291021.
    const qint64 remaining = qint64(kBuffers) * 1024 - offset;
    return m_lastPts.load() - remaining * 1000000 / kRate;
}

bool ZmAudioRender::createALDevie()
{
    int code = 0;
    QString text;
    switch (QtAV::ALDevice::acquire(&code, &text)) {
    case QtAV::ALDevice::OpenFailed:
        qInfo() << "can not open default audio device !";
        return false;
    case QtAV::ALDevice::ContextFailed:
        qWarning().nospace() << "make current error ! error code : " << code;
        qWarning().nospace().noquote() << "err info " << text;
        return false;
    case QtAV::ALDevice::Ok:
        break;
    }
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    alGenSources(1, &m_source);
    const ALfloat zero[3] = {0.0f, 0.0f, 0.0f};
    alSourcef(m_source, AL_PITCH, 1.0f);
    alSourcef(m_source, AL_GAIN, 1.0f);
    alSourcefv(m_source, AL_POSITION, zero);
    alSourcefv(m_source, AL_VELOCITY, zero);
    alSourcef(m_source, AL_REFERENCE_DISTANCE, 50.0f);
    alSourcei(m_source, AL_LOOPING, AL_FALSE);
    alGenBuffers(kBuffers, m_buffers);
    return true;
}

void ZmAudioRender::run()
{
    if (!createALDevie())
        return;
    // All ten buffers start out queued with silence, and fill requeues each one it takes;
    // audioClock relies on that constant number.
    for (ALuint buffer : m_buffers) {
        alBufferData(buffer, AL_FORMAT_STEREO16, m_silence, kBlockBytes, kRate);
        alSourceQueueBuffers(m_source, 1, &buffer);
    }
    alSourcePlay(m_source);
    m_lastPts = 0;
    m_ready = true;
    while (!isInterruptionRequested()) {
        fill();
        msleep(23); // about one buffer: 1024 samples at 44100 Hz
    }
    releaseAL();
}

void ZmAudioRender::fill()
{
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !isInterruptionRequested()) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_source, 1, &buffer);
        ZmAudioFramePtr block;
        if (!isPaused() && m_queue)
            block = m_queue->pop(true);
        if (block) {
            m_lastPts = block->pts;
            alBufferData(buffer, AL_FORMAT_STEREO16, block->data, block->size, kRate);
        } else {
            // Silence leaves m_lastPts unchanged.
            alBufferData(buffer, AL_FORMAT_STEREO16, m_silence, kBlockBytes, kRate);
        }
        alSourceQueueBuffers(m_source, 1, &buffer);
    }
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // A source that has played its whole queue stops by itself and needs a new start.
    if (state == AL_STOPPED || state == AL_INITIAL)
        alSourcePlay(m_source);
}

void ZmAudioRender::releaseAL()
{
    // Cleared first, so later clock calls return -1 instead of asking a deleted source.
    m_ready = false;
    alSourceStop(m_source);
    // Detaches the queued buffers; OpenAL does not delete buffers still attached to a source.
    alSourcei(m_source, AL_BUFFER, 0);
    alDeleteBuffers(kBuffers, m_buffers);
    alDeleteSources(1, &m_source);
    QtAV::ALDevice::release();
}
