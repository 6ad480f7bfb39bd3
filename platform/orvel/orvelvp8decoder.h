#pragma once

// The decoder of one received VP8 stream: depayloaded frames in, pictures for
// the views out, as the decoder's own planes (shared, not copied).

#include "kalivevideoframe.h"
#include "orvel_global.h"

#include <cstddef>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class ORVEL_EXPORT OrvelVp8Decoder
{
public:
    OrvelVp8Decoder();
    ~OrvelVp8Decoder();
    OrvelVp8Decoder(const OrvelVp8Decoder &) = delete;
    OrvelVp8Decoder &operator=(const OrvelVp8Decoder &) = delete;

    // The picture of one frame (I420); null when the frame cannot be
    // decoded or shows nothing. A broken frame leaves the decoder usable:
    // the next key frame starts the stream again.
    KaLiveVideoFrame decode(const unsigned char *data, std::size_t size);

    bool isValid() const { return m_context != nullptr; }

private:
    AVCodecContext *m_context = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
};
