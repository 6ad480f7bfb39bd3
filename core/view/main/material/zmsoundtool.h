#pragma once

#include <QString>
#include <QStringList>

// How the ffmpeg tool is asked for the sound of a courseware video. The file
// comes from a package, so the tool reads that one file and nothing it names:
// only the "file" protocol (no playlists of other files, no "concat:", no
// network, no pipes), only the container kinds courseware uses (a playlist or
// a concat script in a ".mp4" is refused by its kind, before anything is
// read through it), and the run is bounded in time and output by the size of
// the file.
struct ZmSoundToolLimits
{
    // The time a run may take: a base plus a share per megabyte of input, up
    // to a ceiling.
    int baseTimeoutMs = 60 * 1000;
    int timeoutMsPerMegabyte = 4 * 1000;
    int maxTimeoutMs = 3600 * 1000;
    // The size the sound file may reach: a base plus a multiple of the
    // input's size, up to a ceiling. The mp3 written (128 kbit/s) is a few
    // times the size of the sound track it comes from at most; a file that
    // reaches the cap is cut short and counts as failed.
    qint64 baseOutputBytes = qint64(16) << 20;
    int outputBytesPerInputByte = 8;
    qint64 maxOutputBytes = qint64(2) << 30;

    int timeoutMs(qint64 inputBytes) const;
    qint64 outputCap(qint64 inputBytes) const;
};

namespace ZmSoundTool {

// The demuxers the tool may use for an input (ffmpeg's names): the MP4
// family, Matroska/WebM, Ogg, MP3, AAC and WAV.
QString allowedFormats();

// The tool's arguments for one conversion of `input` into the mp3 `output`
// (both absolute paths, as the system names them); `overwrite` adds "-y".
QStringList arguments(const QString &input, const QString &output, qint64 outputCap, bool overwrite);

// The input as the tool gets it: `path` when it is a regular file (not a
// link) lying inside `folder`, with every link in its folders resolved;
// empty otherwise.
QString checkedInput(const QString &path, const QString &folder);

// After a run that ended well: whether the output is whole, i.e. exists and
// stayed below the cap (the tool stops at the cap and still ends well).
bool outputWithinCap(const QString &output, qint64 outputCap);

} // namespace ZmSoundTool
