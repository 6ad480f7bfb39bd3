#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace QtAV {
class AudioResampler;
}

// Converts the sound of a media file into an mp3 file in-process: decodes the
// last audio stream of the input and encodes it with libmp3lame. Ends early,
// without output, when the input has no sound.
class ZmAudioMuxer : public QThread
{
public:
    explicit ZmAudioMuxer(QObject *parent = nullptr);
    ~ZmAudioMuxer() override;

    void setInputFile(const QString &path);
    void setOutputFile(const QString &path);
    // Whether the last run wrote a complete file (read after the thread ended).
    bool succeeded() const { return m_succeeded; }

protected:
    void run() override;

private:
    int openInput();
    int openOutput();
    AVFrame *decodeNextFrame();
    bool encodeFrame(const AVFrame *frame);
    bool encodeFifo(bool flush);
    bool writePackets(const AVFrame *frame);
    void closeAll();

    QString m_inputFile;
    QString m_outputFile;
    AVFormatContext *m_input = nullptr;
    AVCodecContext *m_decoder = nullptr;
    int m_audioIndex = -1;
    AVFormatContext *m_output = nullptr;
    AVCodecContext *m_encoder = nullptr;

    std::unique_ptr<QtAV::AudioResampler> m_resampler;
    AVAudioFifo *m_fifo = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    qint64 m_nextPts = 0;
    qint64 m_lastFramePts = 0; // µs, of the last decoded frame
    bool m_inputEnded = false;
    bool m_outputOpen = false;
    std::atomic<bool> m_succeeded{false};
};
