#pragma once

#include "libmedia.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
class MediaAudioSource;
class MediaGrabber;

// What one recording is asked to do.
struct MediaRecordJob
{
    std::string path;        // UTF-8
    std::string title;       // window title; empty with screen = true
    std::string audioInput;  // see libmedia_set_audioin
    int fps = 15;
    bool screen = false;
    bool audio = true;
};

// One recording: a thread that captures the pictures at the frame rate and the
// sound, encodes them and writes the fragmented MP4. Everything that can fail
// inside the thread ends the recording with a closed file; nothing is thrown
// out of it.
class MediaRecorder
{
public:
    explicit MediaRecorder(MediaRecordJob job);
    ~MediaRecorder(); // stops and joins

    // Opens the file and the encoders, then starts the thread. False when the
    // file or an encoder cannot be opened (nothing runs then).
    bool start();
    // Asks the thread to end; the file is completed by the thread.
    void requestStop();
    // Waits for the thread (after requestStop, or when it ended by itself).
    void join();
    bool finished() const { return m_finished.load(); }

    LibMediaStats stats() const;

private:
    bool openOutput(int width, int height);
    void closeOutput(bool complete);
    void run();
    bool writeVideo(long long pts);
    void repeatVideo(long long times);
    bool encodeVideo(long long pts);
    bool writeAudio(bool flush);
    bool encode(AVCodecContext *ctx, AVStream *stream, AVFrame *frame);
    bool writePacket(AVStream *stream, AVPacket *packet);
    bool muxVideo(AVPacket *packet, long long endPts);
    void fillBlack();

    MediaRecordJob m_job;
    std::unique_ptr<MediaGrabber> m_grabber;
    std::unique_ptr<MediaAudioSource> m_audioSource;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_videoCtx = nullptr;
    AVCodecContext *m_audioCtx = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    AVFrame *m_videoFrame = nullptr;
    AVFrame *m_audioFrame = nullptr;
    AVPacket *m_packet = nullptr;
    SwsContext *m_sws = nullptr;
    int m_swsWidth = 0;
    int m_swsHeight = 0;
    std::vector<uint8_t> m_pixels;       // the last capture, BGRX
    std::vector<uint8_t> m_previous;     // the capture before it
    int m_previousWidth = 0, m_previousHeight = 0;
    bool m_havePicture = false;          // m_videoFrame holds a captured picture
    // Only pictures that differ from the one before are encoded; a picture
    // stays on until the next one's time (variable picture times). The last
    // encoded picture is held back until the next one (or the end) gives its
    // duration. A key picture of the current picture is made at least once
    // a second, so that the file still has a fragment a second.
    AVPacket *m_heldVideo = nullptr;
    long long m_lastEncodedPts = -1;
    long long m_lastKeyPts = -1;
    std::vector<float> m_audioBuffer;    // samples not yet encoded
    long long m_audioPts = 0;            // samples encoded or padded so far

    // The first picture is taken no earlier: a window whose contents began
    // to be kept off the screen at the start is given time to draw the
    // parts that were covered.
    std::chrono::steady_clock::time_point m_firstPictureAt;

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_finished{false};

    mutable std::mutex m_statsMutex;
    LibMediaStats m_stats{};
};
