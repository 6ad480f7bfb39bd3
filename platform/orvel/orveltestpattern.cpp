// The picture of the virtual test-pattern camera and its time stamp.

#include "kalivetestpattern.h"
#include "orvelmedia.h"

#include <QDateTime>
#include <QPainter>

QImage KaLiveTestPattern::draw(int width, int height, const QString &name, qint64 wallMs, quint64 frameNo)
{
    QImage img = orvelTestPatternBackground(width, height, name);
    orvelTestPatternMoment(img, wallMs, frameNo);
    return img;
}

namespace {
QFont patternFont(const QPainter &p, int height)
{
    QFont f = p.font();
    f.setPixelSize(qMax(10, height / 12));
    f.setBold(true);
    return f;
}
} // namespace

// What stays the same from picture to picture: the bars, the band and the name.
QImage orvelTestPatternBackground(int width, int height, const QString &name)
{
    QImage img(width, height, QImage::Format_RGB32);
    static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    const int barW = (width + 6) / 7;
    QPainter p(&img);
    for (int i = 0; i < 7; ++i)
        p.fillRect(i * barW, 0, barW, height, bars[i]);
    p.fillRect(0, height - 80, width, 80, QColor(30, 30, 30));
    p.setFont(patternFont(p, height));
    p.setPen(Qt::white);
    p.drawText(QRect(4, height - 78, width - 8, height / 10), Qt::AlignLeft | Qt::AlignVCenter, name);
    return img;
}

// What changes: the moving block (it shows the picture is live), the clock
// and the time stamp; drawn on a copy of the background.
void orvelTestPatternMoment(QImage &img, qint64 wallMs, quint64 frameNo)
{
    const int width = img.width(), height = img.height();
    const int bx = int(frameNo * 4 % quint64(qMax(1, width - 24)));
    QPainter p(&img);
    // Above the band, as ever (on small pictures the two meet).
    const int top = height / 2 - 12;
    p.fillRect(bx, top, 24, qBound(0, height - 80 - top, 24), Qt::black);
    p.setFont(patternFont(p, height));
    p.setPen(Qt::white);
    p.drawText(QRect(4, height - 78 + height / 10, width - 8, height / 10), Qt::AlignLeft | Qt::AlignVCenter,
               QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("hh:mm:ss.zzz")));
    p.end();
    orvelStampTime(img, wallMs);
}

// The time travels as 32 black or white cells in the bottom 16 rows (ms of
// the day, read back by orvelReadStamp after encoding and decoding).
void orvelStampTime(QImage &img, qint64 wallMs)
{
    const quint32 v = quint32(wallMs % 86400000);
    const int cell = img.width() / 32;
    QPainter p(&img);
    for (int i = 0; i < 32; ++i)
        p.fillRect(i * cell, img.height() - 16, cell, 16, (v >> (31 - i)) & 1 ? Qt::white : Qt::black);
}

namespace {
// The stamp read through `luma` (brightness 0..255 at a point) of a picture
// of `width` x `height`.
template<typename Luma>
qint64 stampOf(int width, int height, Luma luma)
{
    if (width < 64 || height < 32)
        return -1;
    const int cell = width / 32;
    quint32 v = 0;
    for (int i = 0; i < 32; ++i)
        v = (v << 1) | (luma(i * cell + cell / 2, height - 8) > 128 ? 1u : 0u);
    return v;
}
} // namespace

qint64 KaLiveTestPattern::readStamp(const QImage &img)
{
    return stampOf(img.width(), img.height(), [&img](int x, int y) { return qGray(img.pixel(x, y)); });
}

qint64 KaLiveTestPattern::readStamp(const KaLiveVideoFrame &frame)
{
    const QSize size = frame.size();
    return stampOf(size.width(), size.height(), [&frame](int x, int y) { return frame.luma(x, y); });
}
