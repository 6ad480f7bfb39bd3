/*
 * Extracts the sound of a material's videos into mp3 files beside them, in two ways that share the
 * same conversion. ZmMaterialTrans is a thread that goes through an unpacked folder and reports
 * the end by signal. ZmSoundFollower works while the files are still being written: fileWritten
 * queues videos for its workers, and finish, called after the last write, drains the queue and
 * converts again whatever may be out of date. Videos that make the same sound file are never left
 * to a parallel result: their final runs go one after the other.
 */
#include "zmmaterialtrans.h"

#include "utils/zmtoolrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcTrans, "zm.material.trans")
} // namespace

ZmMaterialTrans::ZmMaterialTrans(QObject *parent, int parallelRuns, const ZmSoundToolLimits &limits)
    : QThread(parent)
    , m_parallelRuns(qMax(1, parallelRuns))
    , m_limits(limits)
{
    // The object deletes itself after run ends, so it must live on the heap and a plain pointer to
    // it must not be used after that.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ZmMaterialTrans::~ZmMaterialTrans()
{
    // A QThread must not be destroyed while running, so this blocks until run returns; the request
    // makes it skip the videos not yet begun.
    requestInterruption();
    wait();
}

void ZmMaterialTrans::start(const QString &folder, int materialId)
{
    // Both values are set before the thread starts, as run reads them without a lock.
    m_folder = folder;
    m_materialId = materialId;
    QThread::start(QThread::InheritPriority);
}

void ZmMaterialTrans::stop()
{
    requestInterruption();
}

int ZmMaterialTrans::materialId() const
{
    return m_materialId;
}

int ZmMaterialTrans::defaultParallelRuns()
{
    // Half the cores, within 1 to 4: 2 cores give 1, 6 give 3, 16 give 4, and a single core's 0 is
    // raised to 1.
    return qBound(1, QThread::idealThreadCount() / 2, 4);
}

QString ZmMaterialTrans::outputPath(const QString &input)
{
    const QFileInfo info(input);
    // baseName ends at the first dot, so "intro.v1.mp4" and "intro.v2.mp4" both give "intro.mp3";
    // this is why videos are grouped by output.
    return info.absolutePath() + QLatin1Char('/') + info.baseName() + QStringLiteral(".mp3");
}

QVector<QStringList> ZmMaterialTrans::videoGroups(const QString &folder)
{
    // The videos by the sound file they make, in name order: the runs of
    // one group go one after the other, the groups side by side.
    QDir dir(folder + QStringLiteral("/data/pres"), QStringLiteral("*.mp4"));
    QVector<QStringList> groups;
    QHash<QString, int> groupOf;
    for (uint i = 0; i < dir.count(); ++i) {
        const QString input = dir.path() + QLatin1Char('/') + dir[int(i)];
        const QString output = outputPath(input);
        const auto it = groupOf.constFind(output);
        if (it == groupOf.constEnd()) {
            groupOf.insert(output, groups.size());
            groups.append(QStringList{input});
        } else {
            groups[it.value()].append(input);
        }
    }
    return groups;
}

void ZmMaterialTrans::convertGroups(const QVector<QStringList> &groups, const QString &folder, int parallelRuns,
                                    const ZmSoundToolLimits &limits, const std::function<bool()> &stopRequested)
{
    // Each thread takes the next group number from this counter, so no group is handled twice. The
    // calling thread works too, hence helpers are counted from 1: 4 allowed runs and 3 groups
    // start 2 helpers. They use these locals by reference and must be waited for before returning.
    // stopRequested is called from several threads at once.
    std::atomic<int> next{0};
    auto work = [&] {
        for (int group = next++; group < groups.size(); group = next++) {
            for (const QString &input : groups.at(group)) {
                if (stopRequested())
                    return;
                convert(input, folder, limits, stopRequested);
            }
        }
    };
    std::vector<std::unique_ptr<QThread>> helpers;
    for (int i = 1; i < qMin(parallelRuns, groups.size()); ++i) {
        helpers.emplace_back(QThread::create(work));
        helpers.back()->start(QThread::InheritPriority);
    }
    work();
    for (const auto &helper : helpers)
        helper->wait();
}

void ZmMaterialTrans::run()
{
    // Asks this thread's flag explicitly, because the helper threads that call it have
    // interruption flags of their own.
    const auto stop = [this] { return isInterruptionRequested(); };
    convertGroups(videoGroups(m_folder), m_folder, m_parallelRuns, m_limits, stop);
    // Only an interruption counts as failure. A video that could not be converted merely has no
    // sound file, and a folder without videos succeeds at once.
    if (isInterruptionRequested())
        emit onTransFailed(m_materialId);
    else
        emit onTransSuccess(m_materialId);
}

void ZmMaterialTrans::convert(const QString &input, const QString &folder, const ZmSoundToolLimits &limits,
                              const std::function<bool()> &stopRequested)
{
    // Nothing is touched for a name that is no file of the material (its
    // sound file would lie wherever the name leads).
    const QString file = ZmSoundTool::checkedInput(input, folder);
    if (file.isEmpty()) {
        qCWarning(lcTrans) << "not a file of the material, no sound extracted:" << input;
        return;
    }
    const QString output = outputPath(file);
    if (QFile::exists(output) && !QFile::remove(output))
        qCWarning(lcTrans) << "cannot remove old sound file" << output;
    const qint64 size = QFileInfo(file).size();
    const qint64 cap = limits.outputCap(size);
    const ZmToolRunner runner(stopRequested);
    const ZmToolRunner::Result result = runner.run(ZmToolRunner::ffmpegPath(),
                                                   ZmSoundTool::arguments(file, output, cap, false),
                                                   limits.timeoutMs(size));
    if (result.outcome == ZmToolRunner::Finished && result.exitCode == 0 && ZmSoundTool::outputWithinCap(output, cap))
        return;
    // Whatever a failed, stopped, timed-out or cut-short run left is no sound
    // of the video.
    QFile::remove(output);
    qCDebug(lcTrans) << "sound extraction of" << input << "ended with outcome" << result.outcome << "code"
                     << result.exitCode;
}

ZmSoundFollower::ZmSoundFollower(int parallelRuns, const ZmSoundToolLimits &limits)
    : m_parallelRuns(qMax(1, parallelRuns))
    , m_limits(limits)
{
}

ZmSoundFollower::~ZmSoundFollower()
{
    abandon();
}

void ZmSoundFollower::fileWritten(const QString &root, const QString &relativePath)
{
    // What ZmMaterialTrans::videoGroups lists: "*.mp4" (case ignored) right
    // in data/pres, hidden names left out.
    static const QString kPres = QStringLiteral("data/pres/");
    if (!relativePath.startsWith(kPres))
        return;
    const QString name = relativePath.mid(kPres.size());
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))
        || !name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
        return;
    const QString input = root + QLatin1Char('/') + relativePath;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || m_stop.load())
            return;
        m_root = root;
        ++m_writes[input];
        m_queue.push_back(input);
        // Workers are started on demand up to the limit and then reused. A new one blocks on
        // m_mutex until this scope releases it.
        if (int(m_workers.size()) < m_parallelRuns) {
            m_workers.emplace_back(QThread::create([this] { work(); }));
            m_workers.back()->start(QThread::InheritPriority);
        }
    }
    m_changed.notify_all();
}

void ZmSoundFollower::work()
{
    const auto stop = [this] { return m_stop.load(); };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed || m_stop.load(); });
        // Closing alone does not end a worker while videos are queued; a stop does, and leaves the
        // rest of the queue undone.
        if (m_stop.load() || m_queue.empty())
            return;
        const QString input = m_queue.front();
        m_queue.pop_front();
        const QString output = ZmMaterialTrans::outputPath(input);
        if (m_busy.contains(output)) {
            // Its sound file is being made: left to the end (see finish).
            continue;
        }
        m_busy.insert(output);
        // The write number is taken before unlocking. If the video is written again during the
        // conversion, m_writes becomes 2 while 1 is recorded below, and finish sees the
        // difference.
        const int write = m_writes.value(input);
        const QString root = m_root;
        // Unlocked during the long conversion, so that fileWritten and the other workers can go
        // on; m_busy keeps them off this sound file meanwhile.
        lock.unlock();
        ZmMaterialTrans::convert(input, root, m_limits, stop);
        lock.lock();
        m_busy.remove(output);
        // Recorded whatever the outcome, so finish does not retry a lone video just because its
        // conversion failed.
        m_convertedWrite.insert(input, write);
    }
}

void ZmSoundFollower::joinWorkers()
{
    for (const auto &worker : m_workers)
        worker->wait();
    m_workers.clear();
}

bool ZmSoundFollower::finish(const QString &root, const std::function<bool()> &stopRequested)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // From here fileWritten adds neither videos nor workers, which lets m_workers be walked
        // below without the lock.
        m_closed = true;
    }
    m_changed.notify_all();
    // The runs check the stop request in short slices; a cancelled
    // extraction passes it on.
    for (const auto &worker : m_workers) {
        while (!worker->wait(50)) {
            if (stopRequested())
                m_stop.store(true);
        }
    }
    m_workers.clear();
    // Once a stop has been seen it stays set in m_stop, even if stopRequested were to return false
    // later.
    const auto stop = [this, &stopRequested] {
        if (stopRequested())
            m_stop.store(true);
        return m_stop.load();
    };
    if (stop())
        return false;
    // Groups whose sound file may not be what ZmMaterialTrans leaves: a
    // sound file that several videos make (converted in whatever order they
    // came), or a video not converted since it was last written.
    QVector<QStringList> again;
    for (const QStringList &group : ZmMaterialTrans::videoGroups(root)) {
        const QString &input = group.first();
        // The differing defaults matter: a video never announced to fileWritten compares -1 with 0
        // and is converted now. The keys begin with the root, so a root spelled differently from
        // the one given to fileWritten has everything converted again.
        const bool done = group.size() == 1 && m_convertedWrite.value(input, -1) == m_writes.value(input);
        if (!done)
            again.append(group);
    }
    ZmMaterialTrans::convertGroups(again, root, m_parallelRuns, m_limits, stop);
    return !stop();
}

void ZmSoundFollower::abandon()
{
    {
        // The flags are set under the lock so that a worker about to sleep cannot miss the
        // wake-up. Calling this after finish, as the destructor does, finds no workers left.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_stop.store(true);
    }
    m_changed.notify_all();
    joinWorkers();
}
