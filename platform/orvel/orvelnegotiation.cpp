// Offers, answers and ICE gathering of every peer of the media worker (the
// publisher offers, a subscriber answers), and the error watch of a pipeline.

#include "orvelworker.h"

namespace orvel {

// Takes each webrtcbin from its offer or answer to the SDP sent to the broker. createDescription
// asks for the description and sets it as the local one, which starts gathering; when that
// completes, onGatheringComplete sends the SDP with its candidates in a single message.
// GStreamer's callbacks come on its own threads, so they queue their work to the worker. They
// carry a feed (empty for the publisher) and a generation instead of an element, and rtcOf gives
// null once that generation has been replaced.
GstElement *MediaWorker::rtcOf(const QString &feed, quint64 gen)
{
    if (feed.isEmpty())
        return m_pubGeneration == gen ? m_pubRtc : nullptr;
    Subscriber *sub = m_subs.value(feed);
    return sub && sub->generation == gen ? sub->webrtc : nullptr;
}

void MediaWorker::connectGathering(GstElement *rtc, const QString &feed, quint64 gen)
{
    // The signal connection owns this reference and deletes it when the connection goes.
    auto *ref = new PeerRef{this, feed, gen};
    g_signal_connect_data(rtc, "notify::ice-gathering-state", G_CALLBACK(+[](GstElement *rtc, GParamSpec *, gpointer data) {
                              GstWebRTCICEGatheringState st;
                              g_object_get(rtc, "ice-gathering-state", &st, nullptr);
                              // The signal comes at each change of state; an SDP read before
                              // completion could lack candidates.
                              if (st != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                                  return;
                              auto *r = static_cast<PeerRef *>(data);
                              MediaWorker *w = r->worker;
                              const QString feed = r->feed;
                              const quint64 g = r->generation;
                              QMetaObject::invokeMethod(w, [w, feed, g] { w->onGatheringComplete(feed, g); }, Qt::QueuedConnection);
                          }),
                          ref, [](gpointer data, GClosure *) { delete static_cast<PeerRef *>(data); }, GConnectFlags(0));
}

// The publisher (empty feed) offers, a subscriber answers; the result
// becomes the local description, and gathering starts.
void MediaWorker::createDescription(const QString &feed, quint64 gen)
{
    GstElement *rtc = rtcOf(feed, gen);
    if (!rtc)
        return;
    auto *ref = new PeerRef{this, feed, gen};
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            auto *r = static_cast<PeerRef *>(data);
            const GstStructure *reply = gst_promise_get_reply(p);
            GstWebRTCSessionDescription *desc = nullptr;
            // The reply names its field after the request, so this choice must match the signal
            // emitted below. A failed request has no such field and ends without a description.
            if (reply)
                gst_structure_get(reply, r->feed.isEmpty() ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                  &desc, nullptr);
            // The description was copied out of the reply, so it outlives the promise and belongs
            // to the queued call.
            gst_promise_unref(p);
            if (!desc)
                return;
            MediaWorker *w = r->worker;
            const QString f = r->feed;
            const quint64 g = r->generation;
            // The peer may have been stopped or restarted while this call waited, so it is looked
            // up again. The description is freed either way, or a stale one would leak.
            QMetaObject::invokeMethod(w, [w, f, g, desc] {
                if (GstElement *rtc = w->rtcOf(f, g))
                    g_signal_emit_by_name(rtc, "set-local-description", desc, nullptr);
                gst_webrtc_session_description_free(desc);
            }, Qt::QueuedConnection);
        },
        ref, [](gpointer data) { delete static_cast<PeerRef *>(data); });
    g_signal_emit_by_name(rtc, feed.isEmpty() ? "create-offer" : "create-answer", nullptr, promise);
}

void MediaWorker::onGatheringComplete(const QString &feed, quint64 gen)
{
    GstElement *rtc = rtcOf(feed, gen);
    if (!rtc)
        return;
    // Read anew from the element, because the description made earlier had no candidates yet.
    GstWebRTCSessionDescription *local = nullptr;
    g_object_get(rtc, "local-description", &local, nullptr);
    const QString sdp = sdpText(local);
    if (local)
        gst_webrtc_session_description_free(local);
    if (sdp.isEmpty())
        return;
    if (feed.isEmpty()) {
        sendBroker({{"op", "publish"}, {"sdp", sdp}});
    } else if (Subscriber *sub = m_subs.value(feed); sub && !sub->answered) {
        // Set before sending, so that a repeated completion does not answer the same offer twice.
        sub->answered = true;
        sendBroker({{"op", "answer"}, {"feed", feed}, {"sdp", sdp}});
    }
}

// Errors are logged and nothing more: the pipeline is neither stopped nor restarted from here.
void MediaWorker::watchErrors(GstElement *pipe)
{
    GstBus *bus = gst_element_get_bus(pipe);
    gst_bus_set_sync_handler(bus, [](GstBus *, GstMessage *msg, gpointer) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            GError *e = nullptr;
            gst_message_parse_error(msg, &e, nullptr);
            qCWarning(lcOrvel) << "media error from" << GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)) << gstErrorText(e);
            g_clear_error(&e);
        }
        // Nothing takes messages from this bus, so they are dropped instead of piling up in it.
        return GST_BUS_DROP;
    }, nullptr, nullptr);
    gst_object_unref(bus);
}

} // namespace orvel
