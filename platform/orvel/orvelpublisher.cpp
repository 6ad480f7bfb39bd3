// The own publication of the media worker: its pipeline, and the pictures and
// sound that feed it (called on the capture threads).

#include "orvelworker.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

namespace orvel {

void MediaWorker::onCameraFrame(const QImage &frame)
{
    m_engine->deliverFrame(0, KaLiveVideoFrame(frame));
    const bool muted = m_hotMuteVideo.load();
    std::lock_guard<std::mutex> lock(m_pubLock);
    if (!m_videoSrc)
        return;
    // The offer waits for a picture on every branch: a publisher that
    // starts with the camera muted sends one black picture, so that its
    // sound and (later) its pictures are published all the same.
    if (muted && m_videoPrimed)
        return;
    m_videoPrimed = true;
    // The encoder takes I420: the picture is converted here in one pass.
    GstVideoInfo info;
    if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(frame.width()), guint(frame.height())))
        return;
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame out;
    if (!buf || !gst_video_frame_map(&out, &info, buf, GST_MAP_WRITE)) {
        if (buf)
            gst_buffer_unref(buf);
        return;
    }
    auto plane = [&out](int i) { return static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&out, i)); };
    auto stride = [&out](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(&out, i); };
    if (muted) {
        // Black.
        libyuv::I420Rect(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), 0, 0, frame.width(),
                         frame.height(), 16, 128, 128);
    } else {
        const QImage argb = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
                                ? frame
                                : frame.convertToFormat(QImage::Format_RGB32);
        libyuv::ARGBToI420(argb.constBits(), int(argb.bytesPerLine()), plane(0), stride(0), plane(1), stride(1), plane(2),
                           stride(2), argb.width(), argb.height());
    }
    gst_video_frame_unmap(&out);
    gst_app_src_push_buffer(GST_APP_SRC(m_videoSrc), buf);
}

void MediaWorker::onMicSamples(const qint16 *in, int n)
{
    QVector<qint16> out(n);
    const double gain = m_hotRecordVolume.load() / 100.0;
    const bool muted = m_hotMuteAudio.load();
    {
        std::lock_guard<std::mutex> lock(m_mixLock);
        const double mixGain = m_hotMixVolume.load() / 100.0;
        for (int i = 0; i < n; ++i) {
            double v = m_mixReplace && !m_mixSamples.empty() ? 0.0 : in[i] * gain;
            if (!m_mixSamples.empty()) {
                v += m_mixSamples.front() * mixGain;
                m_mixSamples.pop_front();
            }
            out[i] = qint16(qBound(-32768.0, v, 32767.0));
        }
    }
    const int level = levelFromRms(rmsOf(out.constData(), n));
    ownLevel = qMax(level, ownLevel.load());
    std::lock_guard<std::mutex> lock(m_pubLock);
    if (!m_audioSrc)
        return;
    // Muted: silence keeps the sound branch (and with it the whole
    // publication) negotiated and flowing.
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, gsize(n) * 2, nullptr);
    if (muted)
        gst_buffer_memset(buf, 0, 0, gsize(n) * 2);
    else
        gst_buffer_fill(buf, 0, out.constData(), gsize(n) * 2);
    gst_app_src_push_buffer(GST_APP_SRC(m_audioSrc), buf);
}

void MediaWorker::startPublisher()
{
    stopPublisher();
    const OrvelSettings s = m_engine->settings();
    GError *err = nullptr;
    // The encoder at its fastest real-time speed: every participant encodes
    // while it decodes all the others. It runs on the picture source's own
    // thread, which keeps the newest two pictures and drops older ones when
    // the encoder falls behind (no queue and no thread of its own between).
    // Key frames cost every receiver a good deal more than the others: one
    // at least every 10 s, and at once when a receiver asks (a new one, or
    // one that lost a packet; the SFU passes the request on). Sound goes in
    // 40 ms packets at 32 kbit/s: every packet costs each receiver (and the
    // SFU) about as much as its decoding (it wakes three threads of each
    // receiver on its way), and half the packets of 20 ms ones cost 20 ms
    // more delay.
    GstElement *pipe = gst_parse_launch(
        "webrtcbin name=rtc bundle-policy=max-bundle "
        "appsrc name=vsrc is-live=true do-timestamp=true format=time max-buffers=2 leaky-type=downstream "
        "! vp8enc deadline=1 cpu-used=16 target-bitrate=400000 keyframe-max-dist=150 error-resilient=partitions "
        "! rtpvp8pay pt=96 ! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! rtc. "
        "appsrc name=asrc is-live=true do-timestamp=true format=time ! audioconvert ! opusenc frame-size=40 bitrate=32000 "
        "! rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! rtc. ",
        &err);
    if (!pipe) {
        qCWarning(lcOrvel) << "publisher pipeline:" << gstErrorText(err);
        g_clear_error(&err);
        return;
    }
    g_clear_error(&err);
    GstElement *rtc = gst_bin_get_by_name(GST_BIN(pipe), "rtc");
    GstElement *vsrc = gst_bin_get_by_name(GST_BIN(pipe), "vsrc");
    GstElement *asrc = gst_bin_get_by_name(GST_BIN(pipe), "asrc");
    setPictureFormat(vsrc, s.width, s.height, s.fps);
    setCaps(asrc, monoPcmCaps());
    restrictIce(rtc);
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(rtc, "get-transceivers", &transceivers);
    if (transceivers) {
        for (guint i = 0; i < transceivers->len; ++i)
            g_object_set(g_array_index(transceivers, GstWebRTCRTPTransceiver *, i), "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        g_array_unref(transceivers);
    }
    const quint64 gen = ++m_generation;
    m_pubGeneration = gen;
    auto *ctx = new PeerRef{this, QString(), gen};
    g_signal_connect_data(rtc, "on-negotiation-needed", G_CALLBACK(+[](GstElement *, gpointer data) {
                              auto *r = static_cast<PeerRef *>(data);
                              MediaWorker *w = r->worker;
                              const quint64 g = r->generation;
                              QMetaObject::invokeMethod(w, [w, g] { w->createDescription(QString(), g); }, Qt::QueuedConnection);
                          }),
                          ctx, [](gpointer data, GClosure *) { delete static_cast<PeerRef *>(data); }, GConnectFlags(0));
    connectGathering(rtc, QString(), gen);
    m_pubPipeline = pipe;
    m_pubRtc = rtc;
    watchErrors(pipe);
    {
        std::lock_guard<std::mutex> lock(m_pubLock);
        m_videoSrc = vsrc;
        m_audioSrc = asrc;
        m_videoPrimed = false;
    }
    gst_element_set_state(pipe, GST_STATE_PLAYING);
}

// The format of the pictures an appsrc of the publisher takes.
void MediaWorker::setPictureFormat(GstElement *videoSrc, int width, int height, int fps)
{
    GstCaps *vc = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
    // Room for four pictures.
    g_object_set(videoSrc, "caps", vc, "max-bytes", guint64(width + 1) * (height + 1) * 3 / 2 * 4, nullptr);
    gst_caps_unref(vc);
}

// The camera (re)starts with its pictures' format: the publication takes the
// same from now on, so that a new size during the call is encoded as such
// (and the receivers' decoders follow at its next key frame).
void MediaWorker::followCameraFormat()
{
    std::lock_guard<std::mutex> lock(m_pubLock);
    if (!m_videoSrc)
        return;
    GstCaps *now = nullptr;
    g_object_get(m_videoSrc, "caps", &now, nullptr);
    const GstStructure *st = now && !gst_caps_is_empty(now) ? gst_caps_get_structure(now, 0) : nullptr;
    int w = 0, h = 0, num = 0, den = 0;
    const bool same = st && gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h)
                      && gst_structure_get_fraction(st, "framerate", &num, &den) && w == m_width && h == m_height
                      && num == m_fps && den == 1;
    if (now)
        gst_caps_unref(now);
    if (!same)
        setPictureFormat(m_videoSrc, m_width, m_height, m_fps);
}

void MediaWorker::stopPublisher()
{
    GstElement *v = nullptr, *a = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_pubLock);
        v = m_videoSrc;
        a = m_audioSrc;
        m_videoSrc = nullptr;
        m_audioSrc = nullptr;
    }
    m_pubGeneration = 0;
    if (m_pubPipeline) {
        gst_element_set_state(m_pubPipeline, GST_STATE_NULL);
        gst_object_unref(m_pubRtc);
        gst_object_unref(m_pubPipeline);
        m_pubPipeline = nullptr;
        m_pubRtc = nullptr;
    }
    if (v)
        gst_object_unref(v);
    if (a)
        gst_object_unref(a);
    m_pubLastBytes = 0;
}

void MediaWorker::onPublishAnswer(const QString &sdp)
{
    if (!m_pubRtc)
        return;
    if (!loopbackOnly(sdp)) {
        qCWarning(lcOrvel) << "answer refused: a candidate is not on 127.0.0.1";
        return;
    }
    GstWebRTCSessionDescription *answer = parseSdp(sdp, GST_WEBRTC_SDP_TYPE_ANSWER);
    if (!answer)
        return;
    g_signal_emit_by_name(m_pubRtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

} // namespace orvel
