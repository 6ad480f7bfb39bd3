#pragma once

#include <QObject>
#include <QStringList>

class ZmAudioTransThread;

// A queue of videos whose sound is converted to mp3 files, one at a time.
class ZmAudioTransManager : public QObject
{
    Q_OBJECT
public:
    explicit ZmAudioTransManager(QObject *parent = nullptr);
    // Stops a running conversion and waits for its thread.
    ~ZmAudioTransManager() override;

    // Queues a video once; starts nothing.
    void addVideo(const QString &videoPath);
    // Starts the first queued video when idle.
    void startNext();
    // Stops the running conversion and forgets it; the queue stays as it is.
    void cancelCurrent();

    QStringList queue() const { return m_queue; }
    bool isBusy() const { return m_current != nullptr; }

signals:
    void onTransSize(QString audioPath, qlonglong size);
    void onTransingVideo(QString videoPath, QString audioPath);
    void onTransFailed(QString videoPath, QString audioPath);
    void onTransComplete(QString videoPath, QString audioPath);

private:
    void onWorkerComplete(QString videoPath, QString audioPath);
    void onWorkerFailed(QString videoPath, QString audioPath);

    QStringList m_queue;
    ZmAudioTransThread *m_current = nullptr;
};
