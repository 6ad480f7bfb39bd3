#pragma once

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>

// Encodings of the courseware messages: drawing colours as "#aarrggbb" and
// drawing points as "x',y'" in the normalised coordinates of the paint view
// (x' from -1 at the left edge to +1 at the right, y' from -1 at the top to
// -0.15 at the bottom), each with four decimals. Page-media commands carried
// as script texts are reduced to the three forms the pane itself sends.
namespace ZmCoursewareCodec {

// "#" + alpha, red, green, blue as two lower-case hex digits each.
QString colorText(const QColor &color);
// Named-colour parsing ("#aarrggbb", "#rrggbb", names); invalid when it does not parse.
QColor parseColor(const QString &text);

// The text of point `p` on a paint view of `size`.
QString encodePoint(const QPoint &p, const QSize &size);
// A received point text on a paint view of `size`. False (and `out`
// untouched) when the text has no comma, more than one, or a part that is not
// a finite number. A stroke point narrows to single precision before it is
// truncated; a text anchor is truncated directly.
bool decodeStrokePoint(const QString &text, const QSize &size, QPoint *out);
bool decodeTextPoint(const QString &text, const QSize &size, QPoint *out);

// The page-element commands the pane sends in "pptcontrol" 1.
enum class MediaCommand { None, Play, Pause, Stop };
QString playScript(const QString &id);
QString pauseScript(const QString &id);
QString stopScript(const QString &id);
// Recognises one of the three texts above for a plain element id (letters,
// digits, "_", "-", "."); anything else gives None. `id` gets the element id.
MediaCommand parseMediaScript(const QString &script, QString *id);
// The script of a command rebuilt from the id (empty for None).
QString mediaScript(MediaCommand command, const QString &id);

} // namespace ZmCoursewareCodec
