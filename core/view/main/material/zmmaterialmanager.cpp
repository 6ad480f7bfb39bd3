/*
 * Brings course materials onto the disk: an information request yields the package address, a
 * download fetches the zip, and a thread unpacks it into the material folder. Ids wait in m_queue,
 * and m_materials holds the status and paths of each. The pointers m_infoRequest, m_download and
 * m_unzip mark the busy stage; startNext begins nothing while one is set, so each handler clears
 * its pointer before moving on. Sound extraction, held in m_trans or m_finishing, does not block
 * the queue, but only one runs at a time. Nothing is locked, so all calls belong on the manager's
 * thread.
 */
#include "zmmaterialmanager.h"

#include "zmmaterialtrans.h"

#include "http/zmhttpapi.h"
#include "http/zmhttpfilerequest.h"
#include "http/zmhttpmanager.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "utils/zmunzipthread.h"
#include "view/classroom/web/qtavframemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcMaterial, "zm.material")

QString zipPathOf(int materialId)
{
    // Material 12 has its package in "12.zip" in the download folder and its page in
    // "12/template.html" in the material folder. Both paths follow from the id alone, so files of
    // an earlier session are found again.
    return getCoursewareDownloadPath() + QLatin1Char('/') + QString::number(materialId) + QStringLiteral(".zip");
}

QString templatePathOf(int materialId)
{
    return getMaterialPath() + QLatin1Char('/') + QString::number(materialId) + QStringLiteral("/template.html");
}

QString folderOf(const QString &templatePath)
{
    return QFileInfo(templatePath).path();
}

// A material is on disk when its folder was moved into place whole by an
// extraction (see ZmUnzipThread::isComplete) and holds its page. A folder
// without the marker (cut short, or written by an earlier version of the
// program) is unpacked again.
bool isUnpacked(const QString &templatePath)
{
    return ZmUnzipThread::isComplete(folderOf(templatePath)) && QFileInfo(templatePath).isFile();
}

// Packages come over the web only: an address from the API with any other
// scheme (file:, ftp:, data:...) is not fetched.
bool isWebAddress(const QString &url)
{
    // QUrl gives the scheme in lower case, so "HTTPS" passes too. An address without a scheme is
    // refused.
    const QString scheme = QUrl(url, QUrl::TolerantMode).scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}
} // namespace

ZmMaterialManager::ZmMaterialManager(QObject *parent, Options options)
    : QObject(parent), m_options(std::move(options))
{
}

ZmMaterialManager::~ZmMaterialManager()
{
    stopJobs();
}

ZmMaterialManager *ZmMaterialManager::instance()
{
    // Built by the first call and owned by the thread that makes it; the slots run there.
    static ZmMaterialManager manager;
    return &manager;
}

QString ZmMaterialManager::defaultStorageHost()
{
    return ZmAppConfig::instance().startupOption(QStringLiteral("materialHost"));
}

ZmMaterialInfo &ZmMaterialManager::record(int materialId)
{
    // Creates a default record for an unknown id. Code that must not revive a removed material
    // therefore checks m_materials first. Do not hold the reference across a signal, as a listener
    // may remove the record.
    return m_materials[materialId];
}

void ZmMaterialManager::setStatus(int materialId, int status, bool announce)
{
    // With announce false the change stays silent, for callers that emit later or leave it to the
    // next report.
    record(materialId).status = status;
    if (announce)
        emit onMaterialInfoChanged(materialId);
}

ZmMaterialInfo ZmMaterialManager::getMaterialInfo(int materialId)
{
    // The disk is looked at only while there is no record; afterwards the record decides. A folder
    // unpacked in an earlier session thus comes up as Ready without any request.
    if (!m_materials.contains(materialId)) {
        const QString page = templatePathOf(materialId);
        if (isUnpacked(page)) {
            ZmMaterialInfo info;
            info.materialId = materialId;
            info.templatePath = page;
            info.zipPath = zipPathOf(materialId);
            info.status = ZmMaterialInfo::Ready;
            m_materials.insert(materialId, info);
        }
    }
    return record(materialId);
}

void ZmMaterialManager::download(int materialId)
{
    if (m_queue.contains(materialId)) {
        startNext();
        return;
    }
    // A running material has already left the queue, and its status is what keeps it from being
    // queued twice. A Ready one is not fetched again either.
    const int status = record(materialId).status;
    if (status == ZmMaterialInfo::New || status == ZmMaterialInfo::InfoFailed || status == ZmMaterialInfo::Failed)
        m_queue.append(materialId);
    startNext();
}

void ZmMaterialManager::downloadNow(int materialId)
{
    // Frees all stages and empties the queue, so this material can start at once. If it was itself
    // running, it is now marked as failed, which is a status that download accepts.
    cancelAll();
    download(materialId);
}

void ZmMaterialManager::startNext()
{
    // m_trans and m_finishing are left out on purpose: extracting sound may overlap with the next
    // material.
    if (m_infoRequest || m_download || m_unzip || m_queue.isEmpty())
        return;
    requestInfo(m_queue.takeFirst());
}

void ZmMaterialManager::requestInfo(int materialId)
{
    if (!m_materials.contains(materialId))
        record(materialId).materialId = materialId;
    const int status = record(materialId).status;
    switch (status) {
    case ZmMaterialInfo::New:
    case ZmMaterialInfo::InfoFailed: {
        setStatus(materialId, ZmMaterialInfo::InfoRequested, false);
        ZmHttpRequest *request = apiServeCourseFileGetMaterial(materialId);
        // The reply signals carry no id, so it travels with the request and the handlers read it
        // back from there.
        request->setUserData(materialId);
        m_infoRequest = request;
        connect(request, &ZmHttpRequest::onSuccess, this, &ZmMaterialManager::onInfoReply);
        connect(request, &ZmHttpRequest::onFail, this, &ZmMaterialManager::onInfoFailed);
        break;
    }
    // The address is already known from an earlier reply, so a retry skips the information
    // request.
    case ZmMaterialInfo::InfoKnown:
    case ZmMaterialInfo::Failed:
        continueMaterial(materialId);
        break;
    default:
        break;
    }
}

void ZmMaterialManager::onInfoFailed(int errType, int errCode, const QString &err)
{
    // sender() is only valid in a slot called by a signal, so this handler must not be called
    // directly. The same goes for the other handlers that use it.
    auto *request = qobject_cast<ZmHttpRequest *>(sender());
    const int materialId = request ? request->userData().toInt() : 0;
    qCInfo(lcMaterial) << "material information failed" << materialId << errType << errCode << err;
    // Cleared before the announcement and before startNext, which would otherwise take the stage
    // as still busy.
    m_infoRequest = nullptr;
    setStatus(materialId, ZmMaterialInfo::InfoFailed, true);
    startNext();
}

void ZmMaterialManager::onInfoReply(const QString &reply)
{
    // A reply that is not valid JSON yields empty strings. The package address then becomes just
    // ".zip", which has no web scheme, so startDownload marks the material as failed unless its
    // files are already on disk.
    const QJsonObject data =
        QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("data")).toObject();
    const QString url = data.value(QStringLiteral("url")).toString();
    // baseName stops at the first dot: "unit.v2.pptx" is kept as "unit".
    const QString fileName = QFileInfo(data.value(QStringLiteral("fileName")).toString()).baseName();
    const QString replyZipUrl = data.value(QStringLiteral("zipUrl")).toString();

    auto *request = qobject_cast<ZmHttpRequest *>(sender());
    const int materialId = request ? request->userData().toInt() : 0;

    QString zipUrl;
    // Without a package address, one is derived from the page address by turning its folder into a
    // zip name: "a/b/index.html" gives "a/b.zip".
    if (replyZipUrl.isEmpty()) {
        const int slash = url.lastIndexOf(QLatin1Char('/'));
        zipUrl = (slash >= 0 ? url.left(slash) : url) + QStringLiteral(".zip");
    } else {
        zipUrl = replyZipUrl;
        const QString acceUrl = getConfigValue(QStringLiteral("acceUrl")).toString();
        const QString host = defaultStorageHost();
        // Moves the package to the chosen download node by swapping the default host in its
        // address. An empty host would be found in any address, hence the check. Derived addresses
        // keep their host.
        if (!acceUrl.isEmpty() && !host.isEmpty() && zipUrl.contains(host))
            zipUrl.replace(host, acceUrl);
    }

    ZmMaterialInfo &info = record(materialId);
    info.fileName = fileName;
    info.url = url;
    info.zipUrl = zipUrl;
    info.zipPath = zipPathOf(materialId);
    info.templatePath = templatePathOf(materialId);
    info.materialId = materialId;
    info.status = ZmMaterialInfo::InfoKnown;
    m_infoRequest = nullptr;
    emit onMaterialInfoChanged(materialId);
    continueMaterial(materialId);
}

void ZmMaterialManager::continueMaterial(int materialId)
{
    // Also resets a Failed material that is being retried. startDownload needs this status, and
    // onUnzipFailed takes it as the sign that the zip was on disk before the run.
    setStatus(materialId, ZmMaterialInfo::InfoKnown, true);
    // A copy, since the calls below change records and emit signals.
    const ZmMaterialInfo info = record(materialId);
    // The least work comes first: an unpacked folder needs only its sound extracted, a zip on disk
    // only unpacking, and everything else the download.
    if (isUnpacked(info.templatePath))
        startTrans(materialId);
    else if (!QFile::exists(info.zipPath))
        startDownload(materialId);
    else
        startUnzip(info.zipPath, folderOf(info.templatePath) + QLatin1Char('/'), materialId);
}

void ZmMaterialManager::startDownload(int materialId)
{
    if (m_download)
        return;
    const ZmMaterialInfo info = record(materialId);
    if (info.status != ZmMaterialInfo::InfoKnown && info.status != ZmMaterialInfo::Failed)
        return;
    if (!isWebAddress(info.zipUrl)) {
        qCWarning(lcMaterial) << "material" << materialId << "has no web address to download from";
        // No request was started, so no signal will follow; the failure is announced and the queue
        // moved on from here.
        setStatus(materialId, ZmMaterialInfo::Failed, true);
        startNext();
        return;
    }
    // Not announced: the first progress report tells the rows.
    setStatus(materialId, ZmMaterialInfo::Downloading, false);
    ZmHttpFileRequest *request = ZmHttpManager::instance()->download(info.zipUrl, info.zipPath, 0);
    request->setUserData(materialId);
    m_download = request;
    connect(request, &ZmHttpFileRequest::onSuccess, this, &ZmMaterialManager::onDownloadSuccess);
    connect(request, &ZmHttpFileRequest::onProgress, this, &ZmMaterialManager::onDownloadProgress);
    connect(request, &ZmHttpFileRequest::onFail, this, &ZmMaterialManager::onDownloadFailed);
}

void ZmMaterialManager::onDownloadProgress(float progress)
{
    auto *request = qobject_cast<ZmHttpFileRequest *>(sender());
    const int materialId = request ? request->userData().toInt() : 0;
    record(materialId).progress = progress;
    emit onMaterialInfoChanged(materialId);
}

void ZmMaterialManager::onDownloadSuccess()
{
    auto *request = qobject_cast<ZmHttpFileRequest *>(sender());
    const int materialId = request ? request->userData().toInt() : 0;
    // The status stays Downloading during the unpacking, which tells onUnzipFailed that this
    // package has just been fetched.
    m_download = nullptr;
    const ZmMaterialInfo info = record(materialId);
    startUnzip(info.zipPath, folderOf(info.templatePath) + QLatin1Char('/'), materialId);
}

void ZmMaterialManager::onDownloadFailed(int errType, int errCode, const QString &err)
{
    auto *request = qobject_cast<ZmHttpFileRequest *>(sender());
    const int materialId = request ? request->userData().toInt() : 0;
    qCInfo(lcMaterial) << "material download failed" << materialId << errType << errCode << err;
    // Silent at first: the signal goes out only after m_download is cleared, so a listener that
    // asks for a new download finds the stage free.
    setStatus(materialId, ZmMaterialInfo::Failed, false);
    m_download = nullptr;
    emit onMaterialInfoChanged(materialId);
    startNext();
}

void ZmMaterialManager::startUnzip(const QString &zipPath, const QString &folder, int materialId)
{
    if (m_unzip)
        return;
    // A cancelled extraction may still be finishing in its own staging
    // folder; it never reaches the material folder, so nothing waits for it.
    m_cancelledUnzips.removeAll(QPointer<ZmUnzipThread>());
    auto *thread = new ZmUnzipThread(m_options.unzipChunkHook);
    thread->setZipFile(zipPath);
    thread->setUnzipDir(folder);
    thread->setMaterialId(materialId);
    // The package is unpacked beside the material folder, the program's
    // html folder is laid over it, and only then is it renamed into place:
    // a material folder on disk is always complete.
    thread->setStaged(true);
    thread->setSupportFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/html"));
    // The sound of the videos is extracted while the rest is unpacked, and
    // is in the folder when it moves into place.
    thread->setFollower(std::make_shared<ZmSoundFollower>());
    m_unzip = thread;
    connect(thread, &ZmUnzipThread::unZipFileSuccess, this, &ZmMaterialManager::onUnzipSuccess);
    connect(thread, &ZmUnzipThread::unZipFileFailed, this, &ZmMaterialManager::onUnzipFailed);
    // Passed straight on as a signal of the manager.
    connect(thread, &ZmUnzipThread::unzipFileNums, this, &ZmMaterialManager::onMaterialUnzip);
    connect(thread, &ZmUnzipThread::unzipFilesWritten, this, &ZmMaterialManager::onUnzipFilesWritten);
    thread->start(QThread::InheritPriority);
}

// Every file is written; the sound of the videos is still being extracted,
// which, as a ZmMaterialTrans run, lets the next material start.
void ZmMaterialManager::onUnzipFilesWritten(int)
{
    auto *thread = qobject_cast<ZmUnzipThread *>(sender());
    // cancelAll leaves this signal connected, so a report may still come from a cancelled thread;
    // only the current one counts.
    if (!thread || thread != m_unzip)
        return;
    m_unzip = nullptr;
    // Must come before m_finishing is set, or it would cancel this very thread.
    stopSoundExtraction();
    m_finishing = thread;
}

// Stops the running sound extraction (a ZmMaterialTrans run, or an
// extraction finishing its sound), whose material fails.
void ZmMaterialManager::stopSoundExtraction()
{
    // The pointer is taken and cleared before the status is announced, so a listener that calls
    // back in cannot stop the same run twice.
    if (ZmMaterialTrans *trans = m_trans) {
        m_trans = nullptr;
        setStatus(trans->materialId(), ZmMaterialInfo::Failed, true);
        trans->disconnect(this);
        trans->stop();
    }
    if (ZmUnzipThread *thread = m_finishing) {
        m_finishing = nullptr;
        setStatus(thread->materialId(), ZmMaterialInfo::Failed, true);
        thread->disconnect(this);
        thread->cancel();
        // Cancelled but not waited for, to keep the caller responsive; the list lets stopJobs wait
        // for it at the end.
        m_cancelledUnzips.append(thread);
    }
}

void ZmMaterialManager::onUnzipFailed(int materialId)
{
    auto *thread = qobject_cast<ZmUnzipThread *>(sender());
    const bool supportFailed = thread && thread->supportFilesFailed();
    // A failure can come before or after all files were written, so the thread may be held by
    // either pointer. Clearing the wrong one would drop another material's run.
    if (thread && thread == m_finishing)
        m_finishing = nullptr;
    else
        m_unzip = nullptr;
    if (!m_materials.contains(materialId)) {
        // Removed meanwhile: nothing to mark, but the queue moves on.
        startNext();
        return;
    }
    if (supportFailed) {
        // The package was fine; the program's own files could not be laid
        // over it. Fetching it again would not help.
        qCWarning(lcMaterial) << "cannot copy the html support files into material" << materialId;
        // With this status a later download() starts over at the information request.
        setStatus(materialId, ZmMaterialInfo::InfoFailed, true);
        startNext();
        return;
    }
    // This cannot loop: startDownload moves the status on to Downloading, so a second failure
    // falls through to Failed below.
    if (record(materialId).status == ZmMaterialInfo::InfoKnown) {
        // The package was on disk before this run: fetch it again once.
        startDownload(materialId);
        return;
    }
    setStatus(materialId, ZmMaterialInfo::Failed, true);
    startNext();
}

void ZmMaterialManager::onUnzipSuccess(int materialId)
{
    // The html support files were laid over the package, and the sound of
    // its videos extracted, before it was moved into place (see startUnzip).
    auto *thread = qobject_cast<ZmUnzipThread *>(sender());
    if (thread && thread == m_finishing)
        m_finishing = nullptr;
    else
        m_unzip = nullptr;
    if (m_materials.contains(materialId))
        setStatus(materialId, ZmMaterialInfo::Ready, true);
    startNext();
}

void ZmMaterialManager::startTrans(int materialId)
{
    // Ends the sound extraction of another material, which is marked as failed, before m_trans is
    // replaced.
    stopSoundExtraction();
    auto *trans = new ZmMaterialTrans;
    m_trans = trans;
    connect(trans, &ZmMaterialTrans::onTransSuccess, this, &ZmMaterialManager::onTransDone);
    connect(trans, &ZmMaterialTrans::onTransFailed, this, &ZmMaterialManager::onTransError);
    trans->start(folderOf(record(materialId).templatePath), materialId);
}

void ZmMaterialManager::onTransDone(int materialId)
{
    m_trans = nullptr;
    // A record removed meanwhile stays removed: a default record marked ready
    // would send the classroom to an empty page address.
    if (m_materials.contains(materialId))
        setStatus(materialId, ZmMaterialInfo::Ready, true);
    startNext();
}

void ZmMaterialManager::onTransError(int materialId)
{
    m_trans = nullptr;
    // The folder is still on disk, so a later download() goes by way of continueMaterial straight
    // back to the sound extraction.
    if (m_materials.contains(materialId))
        setStatus(materialId, ZmMaterialInfo::Failed, true);
    startNext();
}

void ZmMaterialManager::cancelAll()
{
    if (ZmHttpRequest *request = m_infoRequest) {
        m_infoRequest = nullptr;
        // InfoFailed makes a retry ask for the address again, while the stages below use Failed
        // because their address is known.
        setStatus(request->userData().toInt(), ZmMaterialInfo::InfoFailed, true);
        request->disconnect(this);
        request->quit();
    }
    if (ZmHttpFileRequest *request = m_download) {
        m_download = nullptr;
        setStatus(request->userData().toInt(), ZmMaterialInfo::Failed, true);
        request->disconnect(this);
        request->quit();
    }
    if (ZmUnzipThread *thread = m_unzip) {
        m_unzip = nullptr;
        setStatus(thread->materialId(), ZmMaterialInfo::Failed, true);
        // Only the two end signals are cut, so neither can mark the material or move the queue
        // after the cancel.
        disconnect(thread, &ZmUnzipThread::unZipFileSuccess, this, &ZmMaterialManager::onUnzipSuccess);
        disconnect(thread, &ZmUnzipThread::unZipFileFailed, this, &ZmMaterialManager::onUnzipFailed);
        thread->cancel();
        m_cancelledUnzips.append(thread);
    }
    stopSoundExtraction();
    // Materials that were still waiting keep their status and can be queued again.
    m_queue.clear();
}

void ZmMaterialManager::clear()
{
    // Has to come first: cancelling writes statuses, which would put records back into a map
    // already emptied. Files on disk stay, and the next lookup finds them again.
    cancelAll();
    m_materials.clear();
    QTAVFrameManager::instance()->clear();
    emit onMaterialClear();
}

void ZmMaterialManager::remove(int materialId)
{
    if (!m_materials.contains(materialId))
        return;
    QTAVFrameManager::instance()->clear();
    // A running job of this material is not stopped, which is why the handlers at the end of
    // unpacking and sound extraction check that the record still exists.
    m_materials.remove(materialId);
    emit onMaterialRemoved(materialId);
}

QString ZmMaterialManager::createPath(const QString &path)
{
    if (QDir(path).exists())
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    // Works up to the first existing parent and creates folders on the way back: for "a/b/c" with
    // only "a" present, "b" is made first, then "c". A missing name without a slash is returned
    // without being created, and the returned path is no proof that a folder was made.
    const QString parent = createPath(path.left(slash));
    const QString last = path.mid(slash + 1);
    if (!last.isEmpty())
        QDir(parent).mkpath(last);
    return parent + QLatin1Char('/') + last;
}

void ZmMaterialManager::stopJobs()
{
    // Unlike cancelAll, this sets no status and emits nothing, as it serves the destructor. Each
    // job is disconnected first, so that its end cannot call into a manager being destroyed.
    if (m_infoRequest) {
        m_infoRequest->disconnect(this);
        m_infoRequest->quit();
        m_infoRequest = nullptr;
    }
    if (m_download) {
        m_download->disconnect(this);
        m_download->quit();
        m_download = nullptr;
    }
    // The threads delete themselves once the event loop sees them finish;
    // here only their runs are ended.
    if (m_unzip) {
        m_unzip->disconnect(this);
        // Cancelled before the wait, which would otherwise last for the whole extraction.
        m_unzip->cancel();
        m_unzip->wait();
        m_unzip = nullptr;
    }
    if (m_finishing) {
        m_finishing->disconnect(this);
        m_finishing->cancel();
        m_finishing->wait();
        m_finishing = nullptr;
    }
    // Threads cancelled earlier may still be finishing; a null pointer means that one has already
    // been deleted.
    for (const QPointer<ZmUnzipThread> &cancelled : qAsConst(m_cancelledUnzips)) {
        if (cancelled)
            cancelled->wait();
    }
    m_cancelledUnzips.clear();
    if (m_trans) {
        m_trans->disconnect(this);
        m_trans->stop();
        m_trans->wait();
        m_trans = nullptr;
    }
}
