#pragma once

#include <QString>
#include <QThread>

class QImage;

// Decodes the first picture of one video file on its own thread and saves it
// as an image file. Deletes itself once its thread has finished.
class QTAVFrameCapture : public QThread
{
    Q_OBJECT
public:
    QTAVFrameCapture(const QString &path, const QString &savePath, QObject *parent = nullptr);

    // Pictures larger than this (width times height) are not decoded.
    static constexpr qint64 kMaxPixels = qint64(4096) * 4096;

    QString path() const { return m_path; }

    // Writes an ARGB32 picture as a PNG file (RGB, or RGBA when `alpha`),
    // replacing the file only once it is complete. False when it could not
    // be written.
    static bool savePng(const QImage &image, bool alpha, const QString &path);
    QString savePath() const { return m_savePath; }

signals:
    // The picture was decoded; emitted whether or not saving it worked.
    void onQImageCaptured(QString path, QString savePath);
    void onCaptureFinished();

protected:
    void run() override;

private:
    static int interruptCallback(void *opaque);

    QString m_path;
    QString m_savePath;
};
