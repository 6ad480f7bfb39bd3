#pragma once

// The worker of the real media path: GStreamer's webrtcbin publishing to and
// subscribing from the SFU of the lesson, through the media broker of the
// school services.
//
// One worker thread (a Qt event loop) owns the broker connection, the
// pipelines and the negotiation. GStreamer calls back on its own threads;
// those callbacks hand frames to the views directly and post everything else
// to the worker.
//
// The worker's members are defined by concern:
//   orvelbackend.cpp      calls from the engine, settings, the backend itself
//   orvelbroker.cpp       the broker connection and its events
//   orvelsources.cpp      camera, microphone, speaker and the device watch
//   orvelmix.cpp          sound files: the mix into the microphone, the speaker test
//   orvelpublisher.cpp    the own publication and what feeds it
//   orvelnegotiation.cpp  offers, answers and ICE gathering of every peer
//   orvelsubscribers.cpp  the other participants' streams
//   orvelstats.cpp        levels, statistics, delay and quality reports

#include "orvelengine.h"
#include "orvelgst.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <gst/app/gstappsink.h>

#include <atomic>
#include <deque>
#include <mutex>

class QTimer;
class QWebSocket;

namespace orvel {

struct Subscriber
{
    QString feed;
    int uid = 0;
    quint64 generation = 0;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstElement *volume = nullptr;
    std::atomic<double> rms{0};
    std::atomic<quint64> frames{0};
    std::atomic<qint64> stampDelay{-1};
    std::atomic<bool> videoMuted{false}; // its pictures are not shown here
    qint64 lastBytes = 0;
    bool answered = false;
};

// Owns everything of the media path; lives in the media thread.
class MediaWorker : public QObject
{
public:
    MediaWorker(OrvelEngine *engine);
    ~MediaWorker() override { shutdown(); }

    // State read from other threads.
    std::atomic<bool> joined{false};
    std::atomic<bool> micTest{false};
    std::atomic<int> ownLevel{0};
    std::atomic<qint64> mixDurationMs{0};
    std::atomic<qint64> mixPositionMs{0};

    void shutdown();

    // --- calls from the engine (queued) ---

    void watchDevices();
    void checkDevices();
    void join(const KaLiveJoinParams &p, const QUrl &broker);
    void startMedia();
    void leave();
    void applySettings();
    void cameraTest(bool on);
    void microphoneTest(bool on);
    void speakerTest(const QString &file, bool on);
    bool mixStart(const QString &path, bool loopback, bool replace, int cycles);
    void mixStop() { stopMix(true); }
    void mixPause(bool pause);
    void sendMessage(const QString &json);
    int mixQuery(bool duration);

    // --- from GStreamer threads ---

    void onCameraFrame(const QImage &frame);
    void onMicSamples(const qint16 *in, int n);
    void onMixSamples(const qint16 *in, int n);
    void onRemoteFrame(Subscriber *sub, const KaLiveVideoFrame &frame);

    QHash<QString, Subscriber *> m_subs;
    std::mutex m_subLock; // guards m_subs against the GStreamer threads

    // The settings the media threads read for every buffer, kept here so
    // that no buffer copies the whole settings under the engine's lock.
    void takeHotSettings(const OrvelSettings &s);
    std::atomic<bool> m_hotMuteAudio{false}, m_hotMuteVideo{false};
    std::atomic<int> m_hotRecordVolume{100}, m_hotMixVolume{100};

private:
    struct PeerRef
    {
        MediaWorker *worker;
        QString feed; // empty: the publisher
        quint64 generation;
    };

    struct StatsPart
    {
        qint64 bytesSent = 0, bytesReceived = 0;
        double rtt = -1;
        qint64 packetsLost = 0, packetsReceived = 0;
        double jitter = 0;
    };

    // --- broker (orvelbroker.cpp) ---

    void tryJoin();
    void sendJoin();
    void sendBroker(const QJsonObject &o);
    void onBrokerLost();
    void connectionLost();
    void onBrokerText(const QString &text);
    bool senderClaimHolds(const QString &text, const QString &from);
    void onJoined(const QJsonObject &o);
    void teardownCall();

    template<typename F>
    void emitLater(F f)
    {
        QPointer<KaLiveObject> obj(m_engine->liveObject());
        // Emitted from this (the engine's) thread; receivers connect queued.
        if (obj)
            f(obj.data());
    }

    // --- sources (orvelsources.cpp) ---

    bool needCamera() const { return m_cameraTest || (joined && m_mediaWanted) || (joined && m_pubPipeline); }
    bool needMicrophone() const { return micTest || joined; }
    void updateSources();
    void startCamera();
    void stopCamera();
    void drawCameraFrame();
    GstElement *buildCameraPipeline(const QString &devicePath);
    static QImage imageFromSample(GstSample *sample);
    void startMicrophone();
    void stopMicrophone();
    // The output of the current speaker. `paced`: what it plays is not paced
    // by itself (a file) and the null speaker waits for each buffer's time;
    // received sound arrives in time already.
    GstElement *makeSpeakerSink(bool paced);

    // Hands every buffer of an appsink to a member as 16-bit samples (on the streaming thread).
    template<void (MediaWorker::*Handler)(const qint16 *, int)>
    void deliverSamples(GstElement *sink)
    {
        GstAppSinkCallbacks cb{};
        cb.new_sample = [](GstAppSink *s, gpointer self) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(s);
            if (!sample)
                return GST_FLOW_OK;
            GstBuffer *buf = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
                (static_cast<MediaWorker *>(self)->*Handler)(reinterpret_cast<const qint16 *>(map.data), int(map.size / 2));
                gst_buffer_unmap(buf, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, this, nullptr);
    }

    // --- sound files (orvelmix.cpp) ---

    void mixEvent(const char *type);
    GstElement *playFile(const QString &path, GstElement **tap, quint64 *serialOut);
    void onFileEnded(quint64 serial, bool error);
    void stopSpeakerTest();
    void stopMix(bool announce);

    // --- publishing (orvelpublisher.cpp) ---

    void startPublisher();
    void stopPublisher();
    static void setPictureFormat(GstElement *videoSrc, int width, int height, int fps);
    void followCameraFormat();
    void onPublishAnswer(const QString &sdp);

    // --- negotiation (orvelnegotiation.cpp) ---

    GstElement *rtcOf(const QString &feed, quint64 gen);
    void connectGathering(GstElement *rtc, const QString &feed, quint64 gen);
    void createDescription(const QString &feed, quint64 gen);
    void onGatheringComplete(const QString &feed, quint64 gen);
    void watchErrors(GstElement *pipe);

    // --- subscribing (orvelsubscribers.cpp) ---

    void addRemote(const QString &feed);
    void removeRemote(const QString &feed, bool announce);
    void onSubscribeOffer(const QString &feed, const QString &sdp);
    void onRemotePad(const QString &feed, quint64 gen, GstPad *pad);
    void onDecodedPad(const QString &feed, quint64 gen, GstPad *pad);
    // What a decoded stream of a subscriber carries.
    enum class Decoded { Sound, SoundInOurFormat };
    void attachVideoDecoder(GstElement *appsink, const QString &feed, quint64 gen);
    void attachDecoded(Subscriber *sub, const QString &feed, quint64 gen, GstPad *pad, Decoded what);
    static void feedThrough(GstPad *pad, GstElement *depay, GstElement *next);
    void destroySubscriber(Subscriber *sub);

    // --- reports (orvelstats.cpp) ---

    void report();
    void collectStats();
    static gboolean statsField(GQuark, const GValue *value, gpointer data);
    static StatsPart parseStats(const GstStructure *reply);
    void onStats(const QString &feed, const StatsPart &part);
    qint64 linkDelayMs(const QString &feed) const;
    static int qualityOf(qint64 lost, qint64 received, double rtt);

    OrvelEngine *m_engine;
    QWebSocket *m_socket;
    QTimer *m_retry;
    QTimer *m_camTimer;
    QTimer *m_report;
    QUrl m_broker;
    KaLiveJoinParams m_params;
    bool m_wantJoin = false;
    bool m_mediaWanted = false;
    bool m_lost = false;
    bool m_everJoined = false;
    int m_unreachable = 0;
    // Members' messages that claimed another sender: counted, told once a second.
    int m_forgedDropped = 0;
    QElapsedTimer m_forgedTold;
    bool m_closing = false;
    bool m_cameraTest = false;
    bool m_sentMuteAudio = false, m_sentMuteVideo = false;
    QSet<QString> m_known;
    quint64 m_generation = 0;
    QTimer *m_deviceWatch = nullptr;
    KaLiveDeviceMap m_lastDevices;

    QString m_cameraId, m_micId, m_displayName;
    int m_width = 640, m_height = 360, m_fps = 15;
    quint64 m_frameNo = 0;
    QImage m_patternBackground; // of the test pattern, for m_patternName
    QString m_patternName;
    GstElement *m_camPipeline = nullptr;
    GstElement *m_micPipeline = nullptr;
    GstElement *m_speakerTest = nullptr;

    GstElement *m_mix = nullptr;
    GstElement *m_mixTap = nullptr;
    QString m_mixPath;
    bool m_mixLoopback = false;
    std::atomic<bool> m_mixReplace{false};
    quint64 m_fileSerial = 0, m_mixSerial = 0, m_speakerSerial = 0;
    int m_mixCycles = 1;
    std::mutex m_mixLock;
    std::deque<qint16> m_mixSamples;

    std::mutex m_pubLock;
    GstElement *m_pubPipeline = nullptr;
    GstElement *m_pubRtc = nullptr;
    GstElement *m_videoSrc = nullptr;
    GstElement *m_audioSrc = nullptr;
    bool m_videoPrimed = false; // a picture went into this publisher
    quint64 m_pubGeneration = 0;
    qint64 m_pubLastBytes = 0;

    double m_ownRttMs = -1; // smoothed round trip to the SFU, -1 before the first figure
    QHash<QString, int> m_peerRttMs; // the others' round trips, as they tell them
    int m_statsPending = 0;
    StatsPart m_stats;
    qint64 m_lastSent = 0, m_lastRecv = 0;
    QElapsedTimer m_statsClock;
    QElapsedTimer m_cpuClock;
    qint64 m_cpuStart = 0;
};

} // namespace orvel
