#include "zmtestmain.h"

#include "orvelvp8decoder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QtTest/QtTest>

namespace {
// `count` pictures of a test source encoded to VP8 (a key frame every
// `keyEvery`), one entry per frame; empty when the pipeline failed.
QList<QByteArray> encodedFrames(const QString &source, int width, int height, int count, int keyEvery)
{
    const QByteArray description = QStringLiteral("%1 num-buffers=%2 ! video/x-raw,width=%3,height=%4,framerate=15/1 "
                                                  "! videoconvert ! vp8enc deadline=1 cpu-used=16 keyframe-max-dist=%5 "
                                                  "! appsink name=sink sync=false")
                                       .arg(source)
                                       .arg(count)
                                       .arg(width)
                                       .arg(height)
                                       .arg(keyEvery)
                                       .toUtf8();
    GError *err = nullptr;
    GstElement *pipe = gst_parse_launch(description.constData(), &err);
    g_clear_error(&err);
    if (!pipe)
        return {};
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    QList<QByteArray> frames;
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 120 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer *buf = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            frames << QByteArray(reinterpret_cast<const char *>(map.data), int(map.size));
            gst_buffer_unmap(buf, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipe);
    return frames;
}

QImage decoded(OrvelVp8Decoder &decoder, const QByteArray &frame)
{
    return decoder.decode(reinterpret_cast<const unsigned char *>(frame.constData()), std::size_t(frame.size())).toImage();
}

bool near(QRgb got, QRgb want)
{
    return qAbs(qRed(got) - qRed(want)) < 24 && qAbs(qGreen(got) - qGreen(want)) < 24 && qAbs(qBlue(got) - qBlue(want)) < 24;
}
} // namespace

// The decoder of each received video stream: VP8 frames in, pictures for the
// views out.
class TestOrvelVp8Decoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(gst_init_check(nullptr, nullptr, nullptr)); }

    // Every frame gives a picture of the stream's size, in the colours that
    // were sent (red stays red: the planes are not swapped).
    void picturesKeepSizeAndColour_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("red") << "videotestsrc pattern=solid-color foreground-color=0xffff0000" << qRgb(255, 0, 0);
        QTest::newRow("blue") << "videotestsrc pattern=solid-color foreground-color=0xff0000ff" << qRgb(0, 0, 255);
        QTest::newRow("grey") << "videotestsrc pattern=solid-color foreground-color=0xff808080" << qRgb(128, 128, 128);
    }

    void picturesKeepSizeAndColour()
    {
        QFETCH(QString, source);
        QFETCH(QRgb, colour);
        const QList<QByteArray> frames = encodedFrames(source, 320, 180, 8, 4);
        QCOMPARE(frames.size(), 8);
        OrvelVp8Decoder decoder;
        QVERIFY(decoder.isValid());
        for (const QByteArray &frame : frames) {
            const QImage picture = decoded(decoder, frame);
            QCOMPARE(picture.size(), QSize(320, 180));
            QCOMPARE(picture.format(), QImage::Format_RGB32);
            for (const QPoint p : {QPoint(0, 0), QPoint(160, 90), QPoint(319, 179)})
                QVERIFY2(near(picture.pixel(p), colour), qPrintable(QString::number(picture.pixel(p), 16)));
        }
    }

    // What cannot be decoded gives no picture and leaves the decoder usable:
    // inter frames before any key frame, damaged and empty input; the next
    // key frame starts the stream again, at its own size.
    void brokenInputIsSurvived()
    {
        const QList<QByteArray> frames = encodedFrames(QStringLiteral("videotestsrc pattern=ball"), 320, 180, 6, 3);
        const QList<QByteArray> larger = encodedFrames(QStringLiteral("videotestsrc pattern=smpte"), 640, 360, 1, 3);
        QCOMPARE(frames.size(), 6);
        QCOMPARE(larger.size(), 1);
        OrvelVp8Decoder decoder;
        QVERIFY(decoded(decoder, frames[1]).isNull()); // no key frame yet
        QVERIFY(decoded(decoder, QByteArray()).isNull());
        decoded(decoder, frames[0].left(frames[0].size() / 3)); // a cut key frame: nothing is read past its end
        QByteArray noise(4000, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919) >> 3);
        QVERIFY(decoded(decoder, noise).isNull());
        QCOMPARE(decoded(decoder, frames[3]).size(), QSize(320, 180)); // key frame
        QCOMPARE(decoded(decoder, frames[4]).size(), QSize(320, 180));
        QCOMPARE(decoded(decoder, larger[0]).size(), QSize(640, 360));
        QCOMPARE(decoded(decoder, frames[0]).size(), QSize(320, 180));
    }
};

ZM_TEST_GUILESS_MAIN(TestOrvelVp8Decoder)
#include "tst_orvelvp8decoder.moc"
