// Small GStreamer helpers of the media path.

#include "orvelgst.h"
#include "orvelengine.h"

#include <QStringList>

#include <gst/sdp/sdp.h>

#include <sys/resource.h>

#include <cmath>

namespace orvel {

// Only reads the error; the caller still has to free it. Null gives an empty string.
QString gstErrorText(GError *e) { return e ? QString::fromUtf8(e->message) : QString(); }

// Level 0..100 from the RMS of 16-bit samples: -60 dBFS and below is 0.
int levelFromRms(double rms)
{
    // The logarithm of zero is minus infinity, so silence is answered first.
    if (rms <= 0)
        return 0;
    const double db = 20.0 * std::log10(rms / 32768.0);
    // Maps -60..0 dB linearly to 0..100. An RMS of 3276.8 is -20 dB, so 40 * 100 / 60 rounds to
    // 67.
    return qBound(0, int(std::lround((db + 60.0) * 100.0 / 60.0)), 100);
}

double rmsOf(const qint16 *s, int n)
{
    if (n <= 0)
        return 0;
    double sum = 0;
    // Summed as double because two squares of full-scale samples already overflow a 32-bit int.
    for (int i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / n);
}

GstElement *make(const char *factory, const char *name)
{
    // Null when the plugin is not installed, so callers must check the result.
    GstElement *e = gst_element_factory_make(factory, name);
    if (!e)
        qCWarning(lcOrvel) << "GStreamer element missing:" << factory;
    return e;
}

// ICE on 127.0.0.1 only: no other address, no TCP, no UPnP.
void restrictIce(GstElement *webrtc)
{
    GObject *ice = nullptr;
    // g_object_get() hands out a new reference for ice, and likewise for agent, so each is
    // released here.
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    GObject *agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        g_object_unref(agent);
    }
    g_object_unref(ice);
}

// An SDP whose candidates all name 127.0.0.1.
bool loopbackOnly(const QString &sdp)
{
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("a=candidate:")))
            continue;
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 6 || f.at(4) != QLatin1String("127.0.0.1"))
            return false;
    }
    return true;
}

GstWebRTCSessionDescription *parseSdp(const QString &text, GstWebRTCSDPType type)
{
    GstSDPMessage *msg = nullptr;
    if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &msg) != GST_SDP_OK || !msg)
        return nullptr;
    // The description takes over msg, so the caller frees only the description.
    return gst_webrtc_session_description_new(type, msg);
}

QString sdpText(GstWebRTCSessionDescription *desc)
{
    if (!desc || !desc->sdp)
        return {};
    gchar *t = gst_sdp_message_as_text(desc->sdp);
    const QString s = QString::fromUtf8(t);
    g_free(t);
    return s;
}

// 16-bit mono PCM at 48 kHz, the format of every audio path here.
GstCaps *monoPcmCaps()
{
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kRate, "channels",
                               G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
}

// Sets (and releases) the caps of a capsfilter or appsrc.
void setCaps(GstElement *element, GstCaps *caps)
{
    g_object_set(element, "caps", caps, nullptr);
    // The element holds its own reference, so this drops the caller's; caps from monoPcmCaps() can
    // be passed straight in but not used afterwards.
    gst_caps_unref(caps);
}

qint64 cpuMicros()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User plus system time of the whole process: 2.5 s and 1.25 s give 3750000. Widening to
    // qint64 comes before the multiplication.
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}
} // namespace orvel
