#pragma once

struct AVCodecContext;
struct AVStream;

namespace QtAV {

// Opens a decoder for the stream with the given thread count (0: FFmpeg
// chooses) and the stream's time base for its packets. Returns null when the
// codec is unknown or cannot be opened.
AVCodecContext *openStreamDecoder(AVStream *stream, int threads);

} // namespace QtAV
