#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

// Converts the sound of one video into an mp3 file beside it with the ffmpeg
// tool that ships beside the program; the tool reads the video file alone,
// as a media container, within limits of time and output set by its size
// (see ZmSoundTool), and a run that does not end well leaves no mp3.
// Reports the growing size of the mp3 every 200 ms and exactly one of
// onTransComplete, onTransFailed or onTransCancel at the end. Deletes itself
// once its thread has finished.
class ZmAudioTransThread : public QThread
{
    Q_OBJECT
public:
    explicit ZmAudioTransThread(QObject *parent = nullptr);
    ~ZmAudioTransThread() override;

    void setVideoPath(const QString &path);
    QString videoPath() const;
    QString audioPath() const;

    // Asks the worker to kill a running conversion (the worker kills and
    // deletes its own tool process within a short slice); a worker stopped
    // before it ran starts none. Any thread.
    void stop();

    // The tool started for conversions: by default "ffmpeg.exe" beside the
    // program (ZmToolRunner::ffmpegPath). Another path may be set (tests).
    static QString toolPath();
    static void setToolPath(const QString &path);

signals:
    void onTransComplete(QString videoPath, QString audioPath);
    void onTransFailed(QString videoPath, QString audioPath);
    void onTransSize(QString audioPath, qlonglong size);
    void onTransCancel();

protected:
    void run() override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool isStopped();

    QString m_videoPath;
    QString m_audioPath;
    QMutex m_mutex;
    bool m_stopped = false;
    int m_timerId = 0;
};
