// A small program of ours that captures the first picture of a video file the
// way the classroom does (decode it, save it as PNG): the whole process is
// timed by bench_media against `ffmpeg -frames:v 1`.
//   bench_capture <video> <picture>
#include "qtavframecapture.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    auto *capture = new QTAVFrameCapture(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QObject::connect(capture, &QObject::destroyed, &app, &QCoreApplication::quit);
    capture->start();
    app.exec();
    return QFile::exists(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
