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
constexpr int kToolTimeoutMs = 3600000;
} // namespace

ZmMaterialTrans::ZmMaterialTrans(QObject *parent, int parallelRuns)
    : QThread(parent)
    , m_parallelRuns(qMax(1, parallelRuns))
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

QStringList ZmMaterialTrans::toolArguments(const QString &input, const QString &output)
{
    return {QStringLiteral("-i"), input, QStringLiteral("-vn"), QStringLiteral("-codec"),
            QStringLiteral("libmp3lame"), output};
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
    const QString output = outputPath(input);
    if (QFile::exists(output) && !QFile::remove(output))
        qCWarning(lcTrans) << "cannot remove old sound file" << output;
    const ZmToolRunner runner([this] { return isInterruptionRequested(); });
    const ZmToolRunner::Result result = runner.run(ZmToolRunner::ffmpegPath(), toolArguments(input, output),
                                                   kToolTimeoutMs);
    if (result.outcome != ZmToolRunner::Finished || result.exitCode != 0)
        qCDebug(lcTrans) << "sound extraction of" << input << "ended with outcome" << result.outcome << "code"
                         << result.exitCode;
}
