#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>

// One block of converted sound of the local player: interleaved signed 16-bit
// stereo at 44100 Hz. Records and data are allocated with av_malloc and
// freed by the shared pointer's deleter.
struct ZmAudioFrame
{
    uint8_t *data;    // owned, av_malloc
    int size;         // bytes in data
    qint64 pts;       // time of the decoded frame the block was cut from, µs
    qint64 duration;  // duration of that decoded frame, µs
    bool firstFrame;  // the first block after the file was opened

    // Takes ownership of data (allocated with av_malloc).
    static std::shared_ptr<ZmAudioFrame> create(uint8_t *data, int size, qint64 pts, qint64 duration, bool firstFrame);
};

typedef std::shared_ptr<ZmAudioFrame> ZmAudioFramePtr;
