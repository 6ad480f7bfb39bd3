#pragma once

#include "zmsoundtool.h"
#include "utils/zmunzipthread.h"

#include <QString>
#include <QStringList>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ZmSoundFollower;

// Extracts the sound of a material's videos: for each "*.mp4" of the
// folder's "data/pres" (name order, case ignored) the ffmpeg tool beside the
// program writes "<base name up to the first dot>.mp3" beside it. Up to
// `parallelRuns` tools run side by side, started in name order; videos whose
// sound goes to the same file are converted one after the other, in name
// order. Reports onTransSuccess when the run was not stopped, onTransFailed
// when it was; a single video that cannot be converted does not fail the
// run, and leaves no sound file. Deletes itself once its thread has finished.
//
// A video is converted only when it is a regular file inside the material
// folder; the tool reads that file alone, as a container of a kind
// courseware uses, within limits of time and output set by its size (see
// ZmSoundTool).
class ZmMaterialTrans : public QThread
{
    Q_OBJECT
public:
    explicit ZmMaterialTrans(QObject *parent = nullptr, int parallelRuns = defaultParallelRuns(),
                             const ZmSoundToolLimits &limits = ZmSoundToolLimits());
    // Half the cores, one to four: each tool is a process of its own that
    // spends most of its time on one core.
    static int defaultParallelRuns();
    // Stops and waits for a run still going (normally the object deletes
    // itself after its run).
    ~ZmMaterialTrans() override;

    // Stores the material folder (without a trailing "/") and the id, then
    // starts the thread with the inherited priority.
    void start(const QString &folder, int materialId);
    // Asks the run to stop: the extraction threads kill and delete their own
    // running tools within a short slice and convert no further video.
    // Returns at once; any thread.
    void stop();
    int materialId() const;

    // Where the sound of a video goes.
    static QString outputPath(const QString &input);

signals:
    void onTransSuccess(int materialId);
    void onTransFailed(int materialId);

protected:
    void run() override;

private:
    friend class ZmSoundFollower;

    // The videos of `folder` by the sound file they make, in name order
    // (see above); and their conversion, `parallelRuns` groups side by side,
    // until `stopRequested` turns true.
    static QVector<QStringList> videoGroups(const QString &folder);
    static void convertGroups(const QVector<QStringList> &groups, const QString &folder, int parallelRuns,
                              const ZmSoundToolLimits &limits, const std::function<bool()> &stopRequested);
    // One video's sound, as described above.
    static void convert(const QString &input, const QString &folder, const ZmSoundToolLimits &limits,
                        const std::function<bool()> &stopRequested);

    QString m_folder;
    int m_materialId = 0;
    int m_parallelRuns = 1;
    ZmSoundToolLimits m_limits;
};

// The same sound extraction, following a staged extraction of a material:
// each video is converted as soon as it is written, up to `parallelRuns` at
// once, while the rest of the package is still being unpacked. Once all
// files are written, the staging folder ends as ZmMaterialTrans would leave
// it: a sound file that several videos make, or the sound of a video written
// again after it was made (a support file laid over it), is made again the
// way ZmMaterialTrans makes it. Stopped (finish's stop request, abandon),
// it kills its running tools and starts no other.
class ZmSoundFollower : public ZmUnzipFollower
{
public:
    explicit ZmSoundFollower(int parallelRuns = ZmMaterialTrans::defaultParallelRuns(),
                             const ZmSoundToolLimits &limits = ZmSoundToolLimits());
    ~ZmSoundFollower() override;

    void fileWritten(const QString &root, const QString &relativePath) override;
    bool finish(const QString &root, const std::function<bool()> &stopRequested) override;
    void abandon() override;

private:
    void work();
    void joinWorkers();

    const int m_parallelRuns;
    const ZmSoundToolLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_root;
    std::deque<QString> m_queue;          // videos waiting, by full path
    QHash<QString, int> m_writes;         // video -> times written
    QHash<QString, int> m_convertedWrite; // video -> the write its sound was made from
    QSet<QString> m_busy;                 // sound files being made
    bool m_closed = false;
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<QThread>> m_workers;
};
