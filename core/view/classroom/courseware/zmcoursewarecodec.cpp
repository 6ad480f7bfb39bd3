/*
 * Translates courseware values to and from the texts that carry them: colours, points relative to
 * a given size, and scripts that play, pause or stop a media element. Encoding and decoding a
 * point are inverse up to rounding and truncation. Point and script texts of any other form are
 * refused rather than partly read.
 */
#include "zmcoursewarecodec.h"

#include "view/classroom/web/zmwebdecorator.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace ZmCoursewareCodec {

namespace {

QString hex2(int v)
{
    return QStringLiteral("%1").arg(v & 0xff, 2, 16, QLatin1Char('0'));
}

// The two numbers of a point text; false when it is not exactly "a,b" with two numbers.
bool splitPoint(const QString &text, float *x, float *y)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    bool okX = false;
    bool okY = false;
    const float vx = parts.at(0).trimmed().toFloat(&okX);
    const float vy = parts.at(1).trimmed().toFloat(&okY);
    // toFloat() accepts "inf" and "nan", so finiteness is tested too; x and y are written only on
    // success.
    if (!okX || !okY || !std::isfinite(vx) || !std::isfinite(vy))
        return false;
    *x = vx;
    *y = vy;
    return true;
}

// Truncation toward zero that stays defined for any double.
int truncated(double v)
{
    // The negated comparison also catches NaN, for which every ordering test is false; casting NaN
    // or an out-of-range value to int is undefined.
    if (!(v > -2147483648.0))
        return std::numeric_limits<int>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

} // namespace

QString colorText(const QColor &color)
{
    // Alpha comes first, the order Qt reads back from eight digits: opaque red is #ffff0000.
    return QLatin1Char('#') + hex2(color.alpha()) + hex2(color.red()) + hex2(color.green()) + hex2(color.blue());
}

QColor parseColor(const QString &text)
{
    QColor c;
    c.setNamedColor(text);
    return c;
}

// For a size of 1000 by 850 the point (250, 500) becomes "-0.5000,-0.5000", and decoding that
// gives (250, 500) again. Neither width nor height may be 0, as both are divided by.
QString encodePoint(const QPoint &p, const QSize &size)
{
    const double w = size.width();
    const double h = size.height();
    const double x = p.x() * 2.0 / w - 1.0;
    const double y = p.y() / (h / 0.85) - 1.0;
    return QString::number(x, 'f', 4) + QLatin1Char(',') + QString::number(y, 'f', 4);
}

namespace {

// X = W (x' + 1) / 2, Y = H (y' + 1) / 0.85 in double precision; a stroke
// point narrows to single precision before it is truncated.
bool decodePoint(const QString &text, const QSize &size, bool narrow, QPoint *out)
{
    float x = 0;
    float y = 0;
    if (!splitPoint(text, &x, &y))
        return false;
    double X = size.width() * (x + 1.0) * 0.5;
    double Y = size.height() * (y + 1.0) / 0.85;
    // Single precision can lift a value to the next integer: 249.99999999 becomes 250, where
    // double precision would truncate to 249.
    if (narrow) {
        X = static_cast<float>(X);
        Y = static_cast<float>(Y);
    }
    *out = QPoint(truncated(X), truncated(Y));
    return true;
}

} // namespace

bool decodeStrokePoint(const QString &text, const QSize &size, QPoint *out)
{
    return decodePoint(text, size, true, out);
}

bool decodeTextPoint(const QString &text, const QSize &size, QPoint *out)
{
    return decodePoint(text, size, false, out);
}

QString playScript(const QString &id)
{
    return QStringLiteral("document.getElementById(\"%1\").play();").arg(id);
}

QString pauseScript(const QString &id)
{
    return QStringLiteral("document.getElementById(\"%1\").pause();").arg(id);
}

QString stopScript(const QString &id)
{
    return QStringLiteral("document.getElementById(\"%0\").pause(); document.getElementById(\"%0\").currentTime = 0;")
        .arg(id);
}

// Recognises the scripts built above. The id is written only when a command is found, and the
// pointer may be null.
MediaCommand parseMediaScript(const QString &script, QString *id)
{
    static const QRegularExpression form(QStringLiteral(
        "^document\\.getElementById\\(\"([A-Za-z0-9_.-]{1,128})\"\\)\\.(play|pause)\\(\\);"
        "( document\\.getElementById\\(\"([A-Za-z0-9_.-]{1,128})\"\\)\\.currentTime = 0;)?$"));
    const QRegularExpressionMatch m = form.match(script);
    if (!m.hasMatch())
        return MediaCommand::None;
    const QString name = m.captured(1);
    if (!ZmWebDecorator::isPlainElementId(name))
        return MediaCommand::None;
    MediaCommand command = MediaCommand::None;
    if (m.capturedLength(3) > 0) {
        // The tail that resets currentTime counts only after a pause and for the same element; a
        // play with that tail is refused.
        if (m.captured(2) != QLatin1String("pause") || m.captured(4) != name)
            return MediaCommand::None;
        command = MediaCommand::Stop;
    } else {
        command = m.captured(2) == QLatin1String("play") ? MediaCommand::Play : MediaCommand::Pause;
    }
    if (id)
        *id = name;
    return command;
}

QString mediaScript(MediaCommand command, const QString &id)
{
    switch (command) {
    case MediaCommand::Play:
        return playScript(id);
    case MediaCommand::Pause:
        return pauseScript(id);
    case MediaCommand::Stop:
        return stopScript(id);
    case MediaCommand::None:
        break;
    }
    return QString();
}

} // namespace ZmCoursewareCodec
