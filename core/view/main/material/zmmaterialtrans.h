#pragma once

#include "zmsoundtool.h"

#include <QString>
#include <QThread>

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
    void convert(const QString &input);

    QString m_folder;
    int m_materialId = 0;
    int m_parallelRuns = 1;
    ZmSoundToolLimits m_limits;
};
