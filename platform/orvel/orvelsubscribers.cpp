// The other participants' streams in the media worker: subscribing, the
// decoding of what arrives, and its hand-over to the views and the speaker.

#include "orvelworker.h"
#include "orvelvideogate.h"
#include "orvelvp8decoder.h"
#include "kalivetestpattern.h"

#include <QDateTime>

namespace orvel {

void MediaWorker::addRemote(const QString &feed)
{
    bool ok = false;
    const int uid = feed.toInt(&ok);
    if (!ok || feed == m_params.uid || m_subs.contains(feed))
        return;
    if (!m_known.contains(feed)) {
        m_known.insert(feed);
        emitLater([feed](KaLiveObject *obj) { emit obj->onLiveJoinSuccess(feed); });
    }
    auto *sub = new Subscriber;
    sub->feed = feed;
    sub->uid = uid;
    sub->generation = ++m_generation;
    sub->videoMuted = m_engine->settings().remoteVideoMuted.value(uid, false);
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        m_subs.insert(feed, sub);
    }
    sendBroker({{"op", "subscribe"}, {"feed", feed}});
}

void MediaWorker::removeRemote(const QString &feed, bool announce)
{
    m_peerRttMs.remove(feed);
    Subscriber *sub = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        sub = m_subs.take(feed);
    }
    if (sub) {
        destroySubscriber(sub);
        if (joined)
            sendBroker({{"op", "unsubscribe"}, {"feed", feed}});
    }
    if (announce && m_known.remove(feed)) {
        bool ok = false;
        const int uid = feed.toInt(&ok);
        if (ok)
            m_engine->deliverFrame(uid, KaLiveVideoFrame());
        emitLater([feed](KaLiveObject *obj) { emit obj->onLiveUserLeave(feed); });
    }
}

void MediaWorker::onRemoteFrame(Subscriber *sub, const KaLiveVideoFrame &frame)
{
    if (sub->videoMuted)
        return;
    ++sub->frames;
    const qint64 stamp = KaLiveTestPattern::readStamp(frame);
    if (stamp >= 0) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch() % 86400000;
        const qint64 d = now - stamp;
        if (d >= 0 && d < 60000)
            sub->stampDelay = d;
    }
    m_engine->deliverFrame(sub->uid, frame);
}

void MediaWorker::onSubscribeOffer(const QString &feed, const QString &sdp)
{
    Subscriber *sub = m_subs.value(feed);
    if (!sub || sub->pipeline)
        return;
    if (!loopbackOnly(sdp)) {
        qCWarning(lcOrvel) << "offer refused: a candidate is not on 127.0.0.1";
        return;
    }
    GstWebRTCSessionDescription *offer = parseSdp(sdp, GST_WEBRTC_SDP_TYPE_OFFER);
    if (!offer)
        return;
    GstElement *pipe = gst_pipeline_new("orvel-subscriber");
    GstElement *rtc = make("webrtcbin");
    g_object_set(rtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 100u, nullptr);
    gst_bin_add(GST_BIN(pipe), rtc);
    restrictIce(rtc);
    sub->pipeline = pipe;
    sub->webrtc = rtc;
    watchErrors(pipe);
    connectGathering(rtc, feed, sub->generation);
    auto *ref = new PeerRef{this, feed, sub->generation};
    g_signal_connect_data(rtc, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                              if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                                  return;
                              auto *r = static_cast<PeerRef *>(data);
                              r->worker->onRemotePad(r->feed, r->generation, pad);
                          }),
                          ref, [](gpointer data, GClosure *) { delete static_cast<PeerRef *>(data); }, GConnectFlags(0));
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    auto *ref2 = new PeerRef{this, feed, sub->generation};
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            gst_promise_unref(p);
            auto *r = static_cast<PeerRef *>(data);
            MediaWorker *w = r->worker;
            const QString f = r->feed;
            const quint64 g = r->generation;
            QMetaObject::invokeMethod(w, [w, f, g] { w->createDescription(f, g); }, Qt::QueuedConnection);
        },
        ref2, [](gpointer data) { delete static_cast<PeerRef *>(data); });
    g_signal_emit_by_name(rtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
}

// A decoded stream of a subscriber: called on a GStreamer thread.
void MediaWorker::onRemotePad(const QString &feed, quint64 gen, GstPad *pad)
{
    std::lock_guard<std::mutex> lock(m_subLock);
    Subscriber *sub = m_subs.value(feed);
    if (!sub || sub->generation != gen)
        return;
    GstCaps *rtpCaps = gst_pad_get_current_caps(pad);
    if (!rtpCaps)
        rtpCaps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *rtp = rtpCaps && !gst_caps_is_empty(rtpCaps) ? gst_caps_get_structure(rtpCaps, 0) : nullptr;
    const QString media = rtp ? QString::fromUtf8(gst_structure_get_string(rtp, "media")) : QString();
    const QString encoding = rtp ? QString::fromUtf8(gst_structure_get_string(rtp, "encoding-name")).toUpper() : QString();
    if (rtpCaps)
        gst_caps_unref(rtpCaps);
    if (media == QLatin1String("video")) {
        // Video is depayloaded here, its size checked, and only then decoded.
        if (encoding != QLatin1String("VP8")) {
            qCWarning(lcOrvel) << "video of" << feed.left(16) << "refused: not VP8";
            return;
        }
        GstElement *depay = make("rtpvp8depay");
        GstElement *frames = make("appsink");
        if (!depay || !frames) {
            for (GstElement *e : {depay, frames})
                if (e)
                    gst_object_unref(gst_object_ref_sink(e));
            return;
        }
        // A lost packet asks the sender for a key frame, and nothing is
        // decoded until it comes: no broken pictures in between.
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
        attachVideoDecoder(frames, feed, gen);
        gst_bin_add_many(GST_BIN(sub->pipeline), depay, frames, nullptr);
        GstPad *depayOut = gst_element_get_static_pad(depay, "src");
        OrvelVideoGate::install(depayOut, feed);
        gst_object_unref(depayOut);
        feedThrough(pad, depay, frames);
        return;
    }
    if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
        // The sound the SFU forwards: depayloaded and decoded directly.
        GstElement *depay = make("rtpopusdepay");
        GstElement *adec = make("opusdec");
        if (!depay || !adec)
            return;
        gst_bin_add_many(GST_BIN(sub->pipeline), depay, adec, nullptr);
        // The decoder itself mixes down to one channel at 48 kHz.
        GstPad *decoded = gst_element_get_static_pad(adec, "src");
        attachDecoded(sub, feed, gen, decoded, Decoded::SoundInOurFormat);
        gst_object_unref(decoded);
        feedThrough(pad, depay, adec);
        return;
    }
    GstElement *dec = make("decodebin");
    gst_bin_add(GST_BIN(sub->pipeline), dec);
    gst_element_sync_state_with_parent(dec);
    GstPad *sink = gst_element_get_static_pad(dec, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    auto *ref = new PeerRef{this, feed, gen};
    g_signal_connect_data(dec, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                              auto *r = static_cast<PeerRef *>(data);
                              r->worker->onDecodedPad(r->feed, r->generation, pad);
                          }),
                          ref, [](gpointer data, GClosure *) { delete static_cast<PeerRef *>(data); }, GConnectFlags(0));
}

// The received VP8 frames of a subscriber, at the end of its video branch:
// decoded on the streaming thread by a decoder of its own, and each picture
// handed to the view as the decoder's planes (the view converts what it
// shows, when it shows it).
void MediaWorker::attachVideoDecoder(GstElement *appsink, const QString &feed, quint64 gen)
{
    struct RemoteVideo
    {
        PeerRef ref;
        OrvelVp8Decoder decoder;
    };
    GstCaps *c = gst_caps_new_empty_simple("video/x-vp8");
    // Every frame is kept: the decoder needs each one after a key frame.
    g_object_set(appsink, "caps", c, "sync", FALSE, nullptr);
    gst_caps_unref(c);
    GstAppSinkCallbacks cb{};
    cb.new_sample = [](GstAppSink *s, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(s);
        if (!sample)
            return GST_FLOW_OK;
        auto *v = static_cast<RemoteVideo *>(data);
        KaLiveVideoFrame img;
        GstBuffer *buf = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
            img = v->decoder.decode(map.data, map.size);
            gst_buffer_unmap(buf, &map);
        }
        gst_sample_unref(sample);
        if (img.isNull())
            return GST_FLOW_OK;
        MediaWorker *w = v->ref.worker;
        std::lock_guard<std::mutex> lock(w->m_subLock);
        Subscriber *sub = w->m_subs.value(v->ref.feed);
        if (sub && sub->generation == v->ref.generation)
            w->onRemoteFrame(sub, img);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &cb, new RemoteVideo{{this, feed, gen}, {}},
                               [](gpointer data) { delete static_cast<RemoteVideo *>(data); });
}

// A received stream's depayloader and what follows it, both already in the
// subscriber's pipeline (and what they lead to attached): linked, started,
// and then fed from `pad`.
void MediaWorker::feedThrough(GstPad *pad, GstElement *depay, GstElement *next)
{
    gst_element_link(depay, next);
    for (GstElement *e : {depay, next})
        gst_element_sync_state_with_parent(e);
    GstPad *in = gst_element_get_static_pad(depay, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

void MediaWorker::onDecodedPad(const QString &feed, quint64 gen, GstPad *pad)
{
    std::lock_guard<std::mutex> lock(m_subLock);
    Subscriber *sub = m_subs.value(feed);
    if (!sub || sub->generation != gen)
        return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const QString kind = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
    gst_caps_unref(caps);
    // Video comes through the size check only, never through decodebin.
    if (kind.startsWith(QLatin1String("audio/")))
        attachDecoded(sub, feed, gen, pad, Decoded::Sound);
}

// Links a decoded sound stream of a subscriber to its speaker (subscriber lock held).
void MediaWorker::attachDecoded(Subscriber *sub, const QString &feed, quint64 gen, GstPad *pad, Decoded what)
{
    GstElement *bin = sub->pipeline;
    // Sound of another format is converted to ours first.
    GstElement *conv = what == Decoded::Sound ? make("audioconvert") : nullptr;
    GstElement *res = what == Decoded::Sound ? make("audioresample") : nullptr;
    GstElement *cf = make("capsfilter");
    GstElement *vol = make("volume");
    // Received sound is live: the null speaker takes it as it comes, without
    // a wait on the clock for every buffer.
    GstElement *out = makeSpeakerSink(false);
    if ((what == Decoded::Sound && (!conv || !res)) || !cf || !vol || !out) {
        for (GstElement *e : {conv, res, cf, vol, out})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return;
    }
    setCaps(cf, monoPcmCaps());
    const OrvelSettings s = m_engine->settings();
    g_object_set(vol, "volume", s.playbackVolume / 100.0, "mute", gboolean(s.remoteAudioMuted.value(sub->uid, false)), nullptr);
    GstElement *first = cf;
    if (conv) {
        gst_bin_add_many(GST_BIN(bin), conv, res, nullptr);
        gst_element_link(conv, res);
        first = conv;
    }
    gst_bin_add_many(GST_BIN(bin), cf, vol, out, nullptr);
    if (conv)
        gst_element_link(res, cf);
    gst_element_link_many(cf, vol, out, nullptr);
    for (GstElement *e : {conv, res, cf, vol, out})
        if (e)
            gst_element_sync_state_with_parent(e);
    sub->volume = vol;
    // The level of what arrives, before mute and volume.
    GstPad *vin = gst_element_get_static_pad(vol, "sink");
    gst_pad_add_probe(vin, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
        GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
            auto *r = static_cast<PeerRef *>(data);
            const double rms = rmsOf(reinterpret_cast<const qint16 *>(map.data), int(map.size / 2));
            gst_buffer_unmap(buf, &map);
            std::lock_guard<std::mutex> lock(r->worker->m_subLock);
            Subscriber *sub = r->worker->m_subs.value(r->feed);
            if (sub && sub->generation == r->generation)
                sub->rms = qMax(rms, sub->rms.load());
        }
        return GST_PAD_PROBE_OK;
    }, new PeerRef{this, feed, gen}, [](gpointer data) { delete static_cast<PeerRef *>(data); });
    gst_object_unref(vin);
    GstPad *in = gst_element_get_static_pad(first, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

void MediaWorker::destroySubscriber(Subscriber *sub)
{
    if (sub->pipeline) {
        gst_element_set_state(sub->pipeline, GST_STATE_NULL);
        gst_object_unref(sub->pipeline);
    }
    m_engine->deliverFrame(sub->uid, KaLiveVideoFrame());
    delete sub;
}

} // namespace orvel
