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
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ZmMaterialTrans::~ZmMaterialTrans()
{
    requestInterruption();
    wait();
}

void ZmMaterialTrans::start(const QString &folder, int materialId)
{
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
    return qBound(1, QThread::idealThreadCount() / 2, 4);
}

QString ZmMaterialTrans::outputPath(const QString &input)
{
    const QFileInfo info(input);
    return info.absolutePath() + QLatin1Char('/') + info.baseName() + QStringLiteral(".mp3");
}

void ZmMaterialTrans::run()
{
    // The videos by the sound file they make, in name order: the runs of
    // one group go one after the other, the groups side by side.
    QDir dir(m_folder + QStringLiteral("/data/pres"), QStringLiteral("*.mp4"));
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
    std::atomic<int> next{0};
    auto work = [this, &groups, &next] {
        for (int group = next++; group < groups.size(); group = next++) {
            for (const QString &input : groups.at(group)) {
                if (isInterruptionRequested())
                    return;
                convert(input);
            }
        }
    };
    std::vector<std::unique_ptr<QThread>> helpers;
    for (int i = 1; i < qMin(m_parallelRuns, groups.size()); ++i) {
        helpers.emplace_back(QThread::create(work));
        helpers.back()->start(QThread::InheritPriority);
    }
    work();
    for (const auto &helper : helpers)
        helper->wait();
    if (isInterruptionRequested())
        emit onTransFailed(m_materialId);
    else
        emit onTransSuccess(m_materialId);
}

void ZmMaterialTrans::convert(const QString &input)
{
    // Nothing is touched for a name that is no file of the material (its
    // sound file would lie wherever the name leads).
    const QString file = ZmSoundTool::checkedInput(input, m_folder);
    if (file.isEmpty()) {
        qCWarning(lcTrans) << "not a file of the material, no sound extracted:" << input;
        return;
    }
    const QString output = outputPath(file);
    if (QFile::exists(output) && !QFile::remove(output))
        qCWarning(lcTrans) << "cannot remove old sound file" << output;
    const qint64 size = QFileInfo(file).size();
    const qint64 cap = m_limits.outputCap(size);
    const ZmToolRunner runner([this] { return isInterruptionRequested(); });
    const ZmToolRunner::Result result = runner.run(ZmToolRunner::ffmpegPath(),
                                                   ZmSoundTool::arguments(file, output, cap, false),
                                                   m_limits.timeoutMs(size));
    if (result.outcome == ZmToolRunner::Finished && result.exitCode == 0 && ZmSoundTool::outputWithinCap(output, cap))
        return;
    // Whatever a failed, stopped, timed-out or cut-short run left is no sound
    // of the video.
    QFile::remove(output);
    qCDebug(lcTrans) << "sound extraction of" << input << "ended with outcome" << result.outcome << "code"
                     << result.exitCode;
}
