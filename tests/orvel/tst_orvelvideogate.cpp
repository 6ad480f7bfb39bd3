#include "zmtestmain.h"

#include "orvelvideogate.h"
#include "orvelvp8decoder.h"

#include <gst/app/gstappsink.h>

#include <gst/gst.h>

#include <QtTest/QtTest>

namespace {
// Encodes `count` test pictures of the given size to VP8, sends them through
// RTP and back, and counts the pictures the engine's decoder gives out behind
// a gate (or without one).
int decodedThrough(int width, int height, int count, bool gated)
{
    const QByteArray description = QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,width=%2,height=%3,framerate=15/1 "
                                                  "! vp8enc deadline=1 cpu-used=16 keyframe-max-dist=5 ! rtpvp8pay mtu=1200 "
                                                  "! rtpvp8depay name=depay ! appsink name=sink sync=false")
                                       .arg(count)
                                       .arg(width)
                                       .arg(height)
                                       .toUtf8();
    GError *err = nullptr;
    GstElement *pipe = gst_parse_launch(description.constData(), &err);
    if (!pipe) {
        qWarning() << (err ? err->message : "no pipeline");
        g_clear_error(&err);
        return -1;
    }
    g_clear_error(&err);
    if (gated) {
        GstElement *depay = gst_bin_get_by_name(GST_BIN(pipe), "depay");
        GstPad *out = gst_element_get_static_pad(depay, "src");
        OrvelVideoGate::install(out, QStringLiteral("test"));
        gst_object_unref(out);
        gst_object_unref(depay);
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    OrvelVp8Decoder decoder;
    int decoded = 0;
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 120 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer *buf = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            if (!decoder.decode(map.data, map.size).isNull())
                ++decoded;
            gst_buffer_unmap(buf, &map);
        }
        gst_sample_unref(sample);
    }
    const bool ended = gst_app_sink_is_eos(GST_APP_SINK(sink));
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipe);
    return ended ? decoded : -1;
}
} // namespace

// Received video is checked before decoding: a picture over 1920x1080 is
// never decoded (so a participant cannot make another's engine allocate
// without bound), smaller ones pass unchanged.
class TestOrvelVideoGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(gst_init_check(nullptr, nullptr, nullptr)); }

    void keyFrameSizeIsRead_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("key");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Frame tag, start code, then width and height (14 bits each, the top
        // two bits are the scale and are ignored).
        QTest::newRow("640x360") << QByteArray::fromHex("5043009d012a8002680100") << true << 640 << 360;
        QTest::newRow("8192x8192 scaled bits") << QByteArray::fromHex("5043009d012a0060006000") << true << 8192 << 8192;
        QTest::newRow("inter frame") << QByteArray::fromHex("5143009d012a8002680100") << false << 0 << 0;
        QTest::newRow("no start code") << QByteArray::fromHex("5043009d002a8002680100") << false << 0 << 0;
        QTest::newRow("too short") << QByteArray::fromHex("5043009d012a80026801") .left(9) << false << 0 << 0;
    }

    void keyFrameSizeIsRead()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, key);
        QFETCH(int, width);
        QFETCH(int, height);
        int w = 0, h = 0;
        QCOMPARE(OrvelVideoGate::vp8KeyFrameSize(reinterpret_cast<const unsigned char *>(frame.constData()),
                                                 std::size_t(frame.size()), &w, &h),
                 key);
        if (key) {
            QCOMPARE(w, width);
            QCOMPARE(h, height);
        }
    }

    // Refusal holds from an oversized key frame to the next acceptable one,
    // inter frames in between included.
    void gateOpensAndClosesOnKeyFrames()
    {
        const QByteArray small = QByteArray::fromHex("5043009d012a8002680100");
        const QByteArray large = QByteArray::fromHex("5043009d012a0008700400"); // 2048x1136
        const QByteArray inter = QByteArray::fromHex("51430000000000000000");
        auto bytes = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
        OrvelVideoGate gate;
        QVERIFY(gate.pass(bytes(small), std::size_t(small.size())));
        QVERIFY(gate.pass(bytes(inter), std::size_t(inter.size())));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused.*2048 x 1136"));
        QVERIFY(!gate.pass(bytes(large), std::size_t(large.size())));
        QVERIFY(!gate.pass(bytes(inter), std::size_t(inter.size())));
        QVERIFY(!gate.pass(bytes(large), std::size_t(large.size()))); // logged once
        QVERIFY(gate.pass(bytes(small), std::size_t(small.size())));
        QVERIFY(gate.pass(bytes(inter), std::size_t(inter.size())));
    }

    // Real VP8 through RTP: an oversized stream decodes nothing behind the
    // gate (and does without it), a 640x360 one decodes every picture.
    void oversizedStreamIsNeverDecoded()
    {
        QCOMPARE(decodedThrough(640, 360, 6, true), 6);
        QCOMPARE(decodedThrough(1920, 1080, 2, true), 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused.*2400 x 1200"));
        QCOMPARE(decodedThrough(2400, 1200, 4, true), 0);
        QCOMPARE(decodedThrough(2400, 1200, 4, false), 4);
    }
};

ZM_TEST_GUILESS_MAIN(TestOrvelVideoGate)
#include "tst_orvelvideogate.moc"
