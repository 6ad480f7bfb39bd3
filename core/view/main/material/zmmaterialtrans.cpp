#include "zmmaterialtrans.h"

#include "utils/zmtoolrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcTrans, "zm.material.trans")
constexpr int kToolTimeoutMs = 3600000;
} // namespace

ZmMaterialTrans::ZmMaterialTrans(QObject *parent)
    : QThread(parent)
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
    QDir dir(m_folder + QStringLiteral("/data/pres"), QStringLiteral("*.mp4"));
    for (uint i = 0; i < dir.count(); ++i) {
        if (isInterruptionRequested())
            break;
        convert(dir.path() + QLatin1Char('/') + dir[int(i)]);
    }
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
