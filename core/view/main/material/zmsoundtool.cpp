/*
 * Works out the limits, the arguments and the checks around one ffmpeg run. The limits grow with
 * the input's size. The input is checked before the run and the output's size after it, which
 * needs the same cap the tool was given.
 */
#include "zmsoundtool.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

int ZmSoundToolLimits::timeoutMs(qint64 inputBytes) const
{
    // Whole megabytes, rounded down: with the defaults 100 MB gives 60000 + 100 * 4000 = 460000
    // ms, and the ceiling is met at 885 MB.
    const qint64 megabytes = qMax<qint64>(0, inputBytes) >> 20;
    const qint64 ms = qint64(baseTimeoutMs) + megabytes * timeoutMsPerMegabyte;
    return int(qMin<qint64>(ms, maxTimeoutMs));
}

qint64 ZmSoundToolLimits::outputCap(qint64 inputBytes) const
{
    const qint64 input = qMax<qint64>(0, inputBytes);
    // Dividing first keeps the product from overflowing. With the defaults 10 MiB gives 16 + 80 =
    // 96 MiB, and above 254 MiB the ceiling holds.
    if (input > (maxOutputBytes - baseOutputBytes) / qMax(1, outputBytesPerInputByte))
        return maxOutputBytes;
    return baseOutputBytes + input * outputBytesPerInputByte;
}

namespace ZmSoundTool {

QString allowedFormats()
{
    return QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,mp3,aac,wav");
}

QStringList arguments(const QString &input, const QString &output, qint64 outputCap, bool overwrite)
{
    QStringList args;
    if (overwrite)
        args << QStringLiteral("-y");
    // "file:" in front: a name is never read as another protocol's address.
    args << QStringLiteral("-nostdin") << QStringLiteral("-protocol_whitelist") << QStringLiteral("file")
         << QStringLiteral("-format_whitelist") << allowedFormats() << QStringLiteral("-i")
         << QStringLiteral("file:") + input << QStringLiteral("-vn") << QStringLiteral("-codec")
         << QStringLiteral("libmp3lame") << QStringLiteral("-fs") << QString::number(outputCap)
         << QStringLiteral("-f") << QStringLiteral("mp3") << QStringLiteral("file:") + output;
    return args;
}

QString checkedInput(const QString &path, const QString &folder)
{
    struct stat st;
    // lstat looks at a link itself, where stat would follow it.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    // The added slash keeps "/m/ab/x.mp4" from passing as inside "/m/a".
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/')))
        return {};
    return file;
}

bool outputWithinCap(const QString &output, qint64 outputCap)
{
    const QFileInfo info(output);
    return info.isFile() && info.size() < outputCap;
}

} // namespace ZmSoundTool
