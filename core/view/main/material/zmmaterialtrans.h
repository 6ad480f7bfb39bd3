#pragma once

#include <QString>
#include <QThread>

// Extracts the sound of a material's videos: for each "*.mp4" of the
// folder's "data/pres" (name order, case ignored) the ffmpeg tool beside the
// program writes "<base name up to the first dot>.mp3" beside it. Reports
// onTransSuccess when the run was not stopped, onTransFailed when it was;
// a single video that cannot be converted does not fail the run. Deletes
// itself once its thread has finished.
class ZmMaterialTrans : public QThread
{
    Q_OBJECT
public:
    explicit ZmMaterialTrans(QObject *parent = nullptr);
    // Stops and waits for a run still going (normally the object deletes
    // itself after its run).
    ~ZmMaterialTrans() override;

    // Stores the material folder (without a trailing "/") and the id, then
    // starts the thread with the inherited priority.
    void start(const QString &folder, int materialId);
    // Asks the run to stop: the extraction thread kills and deletes its own
    // running tool within a short slice and converts no further video.
    // Returns at once; any thread.
    void stop();
    int materialId() const;

    // The tool's arguments for one video.
    static QStringList toolArguments(const QString &input, const QString &output);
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
};
