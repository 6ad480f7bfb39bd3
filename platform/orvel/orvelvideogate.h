#pragma once

// The size check of received video, before anything is decoded: a picture
// larger than the engine shows is refused from its key frame on.

#include "orvel_global.h"

#include <QString>

#include <cstddef>

typedef struct _GstPad GstPad;

class ORVEL_EXPORT OrvelVideoGate
{
public:
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;

    // The size a VP8 key frame announces; false for any other frame.
    static bool vp8KeyFrameSize(const unsigned char *data, std::size_t size, int *width, int *height);

    // Whether a depayloaded VP8 frame may go on to the decoder. A key frame
    // over the limit closes the gate (logged once per refusal) until a key
    // frame within it opens it again.
    bool pass(const unsigned char *data, std::size_t size);
    bool refusing() const { return m_refusing; }

    // Puts a gate on the source pad of a VP8 depayloader; `who` names the
    // stream in the log. The gate lives as long as the pad's probe.
    static void install(GstPad *depayloaded, const QString &who);

private:
    bool m_refusing = false;
    QString m_who;
};
