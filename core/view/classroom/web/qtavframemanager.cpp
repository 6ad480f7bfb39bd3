#include "qtavframemanager.h"

#include "qtavframecapture.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFileInfo>

QTAVFrameManager *QTAVFrameManager::instance()
{
    static QTAVFrameManager manager;
    return &manager;
}

QTAVFrameManager::QTAVFrameManager()
{
    avformat_network_init();
}

namespace {
// How long the end of the program waits for a capture; one stuck in a read
// that cannot be interrupted is left to the end of the process.
constexpr int kExitWaitMs = 2000;
}

QTAVFrameManager::~QTAVFrameManager()
{
    stopCapture(kExitWaitMs);
    if (m_running)
        m_running->disconnect(this);
}

bool QTAVFrameManager::stopCapture(int waitMs)
{
    if (!m_running)
        return true;
    m_running->requestInterruption();
    if (!m_running->wait(QDeadlineTimer(waitMs)))
        return false;
    // It has ended: its queued answers are not wanted any more.
    QTAVFrameCapture *capture = m_running;
    m_running = nullptr;
    capture->disconnect(this);
    return true;
}

QString QTAVFrameManager::picturePath(const QString &videoPath)
{
    const QFileInfo info(videoPath);
    return info.absolutePath() + QLatin1Char('/') + info.baseName() + QStringLiteral(".png");
}

void QTAVFrameManager::request(const QString &path)
{
    const auto it = m_done.constFind(path);
    if (it != m_done.constEnd()) {
        emit onCaptureFrame(path, it.value());
        return;
    }
    m_queue.append(path);
    startNext();
}

void QTAVFrameManager::clear()
{
    m_done.clear();
}

void QTAVFrameManager::startNext()
{
    while (!m_running && !m_queue.isEmpty()) {
        const QString path = m_queue.takeFirst();
        const QString savePath = picturePath(path);
        if (QFileInfo::exists(savePath)) {
            m_done.insert(path, savePath);
            emit onCaptureFrame(path, savePath);
            continue;
        }
        auto *capture = new QTAVFrameCapture(path, savePath);
        m_running = capture;
        connect(capture, &QTAVFrameCapture::onQImageCaptured, this, &QTAVFrameManager::onCaptured);
        // A capture that ends without a picture must not hold up the queue.
        connect(capture, &QThread::finished, this, [this, capture] { onCaptureEnded(capture); });
        capture->start(QThread::InheritPriority);
    }
}

void QTAVFrameManager::onCaptured(QString path, QString savePath)
{
    m_done.insert(path, savePath);
    m_running = nullptr;
    emit onCaptureFrame(path, savePath);
    startNext();
}

void QTAVFrameManager::onCaptureEnded(QTAVFrameCapture *capture)
{
    if (m_running != capture)
        return;
    m_running = nullptr;
    startNext();
}
