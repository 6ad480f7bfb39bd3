/*
 * Builds the player's shared picture and sound blocks with placement new in av_malloc memory, so
 * each deleter frees the payload first and then the block with av_free.
 */
#include "zmaudioframe.h"
#include "zmvideoframe.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <new>


std::shared_ptr<ZmVideoFrame> ZmVideoFrame::create(QImage *image, qint64 pts, qint64 duration, bool firstFrame)
{
    void *mem = av_malloc(sizeof(ZmVideoFrame));
    if (!mem) {
        delete image;
        return nullptr;
    }
    auto *frame = new (mem) ZmVideoFrame{image, pts, duration, firstFrame};
    return std::shared_ptr<ZmVideoFrame>(frame, [](ZmVideoFrame *f) {
        delete f->image;
        av_free(f);
    });
}

std::shared_ptr<ZmAudioFrame> ZmAudioFrame::create(uint8_t *data, int size, qint64 pts, qint64 duration,
                                                   bool firstFrame)
{
    void *mem = av_malloc(sizeof(ZmAudioFrame));
    if (!mem) {
        // Ownership passed with the call, so data is freed on failure too.
        av_free(data);
        return nullptr;
    }
    auto *frame = new (mem) ZmAudioFrame{data, size, pts, duration, firstFrame};
    return std::shared_ptr<ZmAudioFrame>(frame, [](ZmAudioFrame *f) {
        // No destructor runs here; that suffices while the fields are plain values.
        av_free(f->data);
        av_free(f);
    });
}
