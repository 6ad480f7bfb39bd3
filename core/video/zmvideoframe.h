#pragma once

#include <QImage>
#include <QtGlobal>

#include <memory>

// One decoded picture of the local player. Records are allocated with
// av_malloc and held by a shared pointer whose deleter frees the picture and
// then the record.
struct ZmVideoFrame
{
    QImage *image;     // ARGB32, owns its pixels
    qint64 pts;        // presentation time, µs from the start of the file
    qint64 duration;   // duration of one picture, µs
    bool firstFrame;   // the first picture after the file was opened

    static std::shared_ptr<ZmVideoFrame> create(QImage *image, qint64 pts, qint64 duration, bool firstFrame);
};

typedef std::shared_ptr<ZmVideoFrame> ZmVideoFramePtr;
