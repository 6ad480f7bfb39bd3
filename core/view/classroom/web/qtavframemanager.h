#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

class QTAVFrameCapture;

// Captures the first picture of courseware videos, one at a time, as an
// image file beside each video ("<folder>/<base name>.png"), and remembers
// the answers. Pictures already on disk are not decoded again.
class QTAVFrameManager : public QObject
{
    Q_OBJECT
public:
    static QTAVFrameManager *instance();
    ~QTAVFrameManager() override;

    // Answers with onCaptureFrame: at once when the path was answered
    // before, else after its capture (nothing when no picture can be taken).
    void request(const QString &path);
    // Forgets every answer; running and queued captures go on.
    void clear();

    // Where the picture of a video is kept.
    static QString picturePath(const QString &videoPath);

    // Asks the running capture to end and waits for it at most waitMs;
    // true when it has ended. The queue is kept.
    bool stopCapture(int waitMs);

    bool isCapturing() const { return m_running != nullptr; }
    QStringList pending() const { return m_queue; }

signals:
    void onCaptureFrame(QString path, QString savePath);

private slots:
    void onCaptured(QString path, QString savePath);

private:
    QTAVFrameManager();
    void startNext();
    void onCaptureEnded(QTAVFrameCapture *capture);

    QMap<QString, QString> m_done;
    QStringList m_queue;
    QTAVFrameCapture *m_running = nullptr;
};
