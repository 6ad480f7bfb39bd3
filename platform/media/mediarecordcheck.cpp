#include "mediarecordcheck.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace {
bool isPlayable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    qint64 pos = 0;
    bool moov = false, mdat = false;
    // A fragment is whole once its "mdat" follows its "moof", both complete.
    bool moofBefore = false, wholeFragment = false;
    for (int boxes = 0; pos < size && boxes < 4096; ++boxes) {
        if (!f.seek(pos))
            return false;
        const QByteArray head = f.read(16);
        quint64 boxSize = head.size() >= 8 ? qFromBigEndian<quint32>(head.constData()) : 0;
        const QByteArray type = head.mid(4, 4);
        qint64 headSize = 8;
        if (head.size() >= 8 && boxSize == 1) {
            boxSize = head.size() >= 16 ? qFromBigEndian<quint64>(head.constData() + 8) : 0;
            headSize = 16;
        } else if (head.size() >= 8 && boxSize == 0) {
            boxSize = quint64(size - pos);
        }
        if (head.size() < headSize || boxSize < quint64(headSize) || boxSize > quint64(size - pos))
            return false; // cut short before a whole fragment: the recorder did not finish the file
        moov = moov || type == "moov";
        mdat = mdat || type == "mdat";
        wholeFragment = wholeFragment || (moofBefore && type == "mdat");
        moofBefore = type == "moof";
        // A fragmented recording plays from its first whole fragment on,
        // whatever follows: no need to walk its thousands of boxes.
        if (moov && wholeFragment)
            return true;
        pos += qint64(boxSize);
    }
    return moov && mdat && pos == size;
}
} // namespace

int libmedia_is_playable_record(const char *path)
{
    return path && isPlayable(QString::fromUtf8(path)) ? 1 : 0;
}
