#pragma once

// Small GStreamer helpers and the figures shared by the parts of the media path.

#include <QString>

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace orvel {

constexpr int kRate = 48000;
constexpr int kTestSourceSamples = kRate * 40 / 1000; // a virtual microphone's buffer: one 40 ms packet
constexpr int kMaxMessage = 64 * 1024;              // a message this engine sends
constexpr int kMaxReceivedMessage = 4 * kMaxMessage; // a peer's message it surfaces
// A frame of the broker it reads. The broker wraps a peer's message in keys
// of its own, so a frame can be larger than any the broker takes from a
// peer: a frame over the connection's limit would close the connection, and
// a peer must not be able to do that. Larger texts are read and dropped.
constexpr int kMaxBrokerFrame = 16 * kMaxMessage;
constexpr int kRetryMs = 1000;
constexpr int kJoinAttempts = 5; // tries to reach the broker before a first join fails
constexpr int kQualityDown = 6;  // network quality while the connection is lost
constexpr double kRttSmoothing = 0.2; // weight of a new round-trip figure

QString gstErrorText(GError *e);

// Level 0..100 from the RMS of 16-bit samples: -60 dBFS and below is 0.
int levelFromRms(double rms);
double rmsOf(const qint16 *s, int n);

// An element of the factory, or null with a warning.
GstElement *make(const char *factory, const char *name = nullptr);

// ICE on 127.0.0.1 only: no other address, no TCP, no UPnP.
void restrictIce(GstElement *webrtc);

// An SDP whose candidates all name 127.0.0.1.
bool loopbackOnly(const QString &sdp);

GstWebRTCSessionDescription *parseSdp(const QString &text, GstWebRTCSDPType type);
QString sdpText(GstWebRTCSessionDescription *desc);

// 16-bit mono PCM at 48 kHz, the format of every audio path here.
GstCaps *monoPcmCaps();

// Sets (and releases) the caps of a capsfilter or appsrc.
void setCaps(GstElement *element, GstCaps *caps);

// CPU time of the process so far.
qint64 cpuMicros();

} // namespace orvel
