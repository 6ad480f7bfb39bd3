/*
 * Keeps oversized VP8 pictures from the decoder with a buffer probe on the depayloader's source
 * pad. Each key frame's header sets the verdict in m_refusing, and the frames after it follow that
 * verdict, since they carry no size of their own.
 */
#include "orvelvideogate.h"
#include "orvelengine.h"

#include <gst/gst.h>

// The outputs are written only on success. The mask drops the two scaling bits above each size:
// bytes 80 02 give 0x0280, a width of 640.
bool OrvelVideoGate::vp8KeyFrameSize(const unsigned char *data, std::size_t size, int *width, int *height)
{
    // Frame tag (3 bytes, bit 0 clear on key frames), start code 9d 01 2a,
    // then 14-bit width and height, little endian.
    if (!data || size < 10 || (data[0] & 1) != 0 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a)
        return false;
    *width = (data[6] | (data[7] << 8)) & 0x3fff;
    *height = (data[8] | (data[9] << 8)) & 0x3fff;
    return true;
}

bool OrvelVideoGate::pass(const unsigned char *data, std::size_t size)
{
    int w = 0, h = 0;
    if (vp8KeyFrameSize(data, size, &w, &h)) {
        const bool tooLarge = w <= 0 || h <= 0 || w > kMaxWidth || h > kMaxHeight;
        // Only a change of the verdict is logged, so repeated oversized key frames do not fill the
        // log.
        if (tooLarge && !m_refusing)
            qCWarning(lcOrvel).noquote() << "video of" << m_who << "refused: its pictures are" << w << "x" << h
                                         << "(at most" << kMaxWidth << "x" << kMaxHeight << ")";
        else if (!tooLarge && m_refusing)
            qCInfo(lcOrvel).noquote() << "video of" << m_who << "accepted again at" << w << "x" << h;
        m_refusing = tooLarge;
    }
    return !m_refusing;
}

void OrvelVideoGate::install(GstPad *depayloaded, const QString &who)
{
    // One gate per stream, owned by the probe, whose destroy callback deletes it.
    auto *gate = new OrvelVideoGate;
    gate->m_who = who.left(64);
    gst_pad_add_probe(depayloaded, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
        GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
        auto *g = static_cast<OrvelVideoGate *>(data);
        GstMapInfo map;
        // A buffer that cannot be read cannot be checked, so it is dropped.
        if (!buf || !gst_buffer_map(buf, &map, GST_MAP_READ))
            return GST_PAD_PROBE_DROP;
        const bool ok = g->pass(map.data, map.size);
        gst_buffer_unmap(buf, &map);
        // A refused picture never reaches the decoder; the view keeps the last one.
        return ok ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }, gate, [](gpointer data) { delete static_cast<OrvelVideoGate *>(data); });
}
