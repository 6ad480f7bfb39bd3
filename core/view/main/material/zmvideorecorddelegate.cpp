/*
 * Keeps a queue of the user's recordings, shows it as rows and uploads it one file at a time.
 * reloadRecords fills the queue from disk; takeNext picks a record and startUpload gives it to an
 * uploader, whose failure or success report leads back to takeNext while m_keepUploading holds.
 * m_uploader is set from the start of an upload until its end is reported, and a retry timer
 * bridges the pause after failures. Entries, rows and skipped records are matched by absolute file
 * path, so rows can be rebuilt during an upload.
 */
#include "zmvideorecorddelegate.h"

#include "ui_zmmaterialwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/zmmessagebox.h"
#include "zmvideorecorduploader.h"

#include <mediarecordcheck.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidgetItem>

#include <algorithm>

namespace {
const QString kUploadNodeKey = QStringLiteral("uploadNode");
const QString kDefaultNode = QStringLiteral("China (Shanghai)");

// Some file systems record no birth time; the last change then stands in.
QDateTime createdTime(const QFileInfo &info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// Trial-lesson recordings first ("exp" anywhere in the path, as in
// "-exp.mp4"), then the older first.
bool queueBefore(const ZmVideoRecordInfo &a, const ZmVideoRecordInfo &b)
{
    const QFileInfo fa(a.filePath), fb(b.filePath);
    const bool ea = a.filePath.contains(QLatin1String("exp"));
    const bool eb = b.filePath.contains(QLatin1String("exp"));
    if (ea != eb)
        return ea;
    const QDateTime ta = createdTime(fa), tb = createdTime(fb);
    if (ta != tb)
        return ta < tb;
    // The path settles equal times, so the order does not depend on the scan.
    return a.filePath < b.filePath;
}
} // namespace

ZmVideoRecordDelegate::ZmVideoRecordDelegate(Ui::ZmMaterialWidget *form, const Options &options, QObject *parent)
    : QObject(parent), m_form(form), m_options(options)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // The wait may have been overtaken by a stop or a new start, so both are checked when it
        // fires.
        if (m_keepUploading && !m_uploader)
            takeNext(false);
    });
    // Runs before the node box is connected: filling it changes its text, which would otherwise
    // call onNodeChanged and overwrite the stored node.
    loadUploadNodes();
    connect(m_form->btnUpload, &QPushButton::clicked, this, &ZmVideoRecordDelegate::onUploadVideo);
    connect(m_form->btnCancel, &QPushButton::clicked, this, &ZmVideoRecordDelegate::stopUpload);
    connect(m_form->nodeCombox, &QComboBox::currentTextChanged, this, &ZmVideoRecordDelegate::onNodeChanged);
}

ZmVideoRecordDelegate::~ZmVideoRecordDelegate()
{
    m_retryTimer.stop();
    if (m_uploader) {
        // Disconnected first, so that nothing the uploader reports while it is torn down reaches
        // this object.
        m_uploader->disconnect(this);
        delete m_uploader; // stops its transfer, abandons its registration
        m_uploader = nullptr;
    }
}

QVector<OssUploadNode> ZmVideoRecordDelegate::readNodes(const QString &path)
{
    QVector<OssUploadNode> nodes;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nodes;
    // At most 1 MiB is read; a longer file is cut, normally fails to parse and gives no nodes.
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(1 << 20));
    if (!doc.isArray())
        return nodes;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        OssUploadNode node;
        node.bucketName = o.value(QStringLiteral("bucketName")).toString();
        node.endPoint = o.value(QStringLiteral("endPoint")).toString();
        node.nodeName = o.value(QStringLiteral("nodeName")).toString();
        node.webUrl = o.value(QStringLiteral("webUrl")).toString();
        nodes.append(node);
    }
    return nodes;
}

void ZmVideoRecordDelegate::loadUploadNodes()
{
    const QString file = m_options.nodeFile.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/upload.json")
                             : m_options.nodeFile;
    m_nodes = readNodes(file);
    QString chosen = getConfigValue(kUploadNodeKey).toString();
    // "upyun" counts as no choice, like an empty setting: both are replaced by the default, which
    // is stored.
    if (chosen.isEmpty() || chosen == QLatin1String("upyun")) {
        chosen = kDefaultNode;
        setConfigValue(kUploadNodeKey, chosen);
    }
    int index = -1;
    for (int i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes.at(i).nodeName == chosen) {
            index = i;
            m_currentNode = m_nodes.at(i);
        }
        m_form->nodeCombox->addItem(m_nodes.at(i).nodeName, QVariant::fromValue(m_nodes.at(i)));
    }
    m_form->nodeCombox->setCurrentIndex(index < 0 ? 0 : index);
}

QString ZmVideoRecordDelegate::recordFolder() const
{
    return QStringLiteral("%1/tch_%2").arg(getRecordPath()).arg(ZmAppConfig::instance().userInfo().id);
}

void ZmVideoRecordDelegate::reloadRecords()
{
    // Skipped records get another chance after each reload.
    m_skipped.clear();
    QDirIterator it(recordFolder(), {QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.size() == 0) {
            qCInfo(lcRecordUpload).noquote() << "empty recording deleted: " + info.fileName();
            QFile::remove(info.absoluteFilePath());
            continue;
        }
        // A known record keeps its entry, and with it its failure count and upload state.
        if (indexOf(info.absoluteFilePath()) >= 0)
            continue;
        ZmVideoRecordInfo entry;
        entry.folderName = info.absoluteDir().dirName();
        entry.filePath = info.absoluteFilePath();
        m_queue.append(entry);
    }

    m_form->listWidget->clear();
    // Cleared together with the list, as its pointers are to the widgets of the rows just removed.
    m_rows.clear();
    sortQueue();
    for (int i = 0; i < m_queue.size(); ++i) {
        const ZmVideoRecordInfo &entry = m_queue.at(i);
        auto *item = new ZmMaterialItem(m_form->listWidget);
        item->setRecord(entry);
        item->setMode(1);
        // The player is looked up at the click, so it may be set after the rows are built.
        connect(item, &ZmMaterialItem::onViewVideo, this, [this](const QString &path) {
            if (m_player)
                m_player({path});
            else
                qCInfo(lcRecordUpload) << "no video viewer to play the recording";
        });
        auto *listItem = new QListWidgetItem;
        listItem->setSizeHint(item->size());
        m_form->listWidget->insertItem(i, listItem);
        m_form->listWidget->setItemWidget(listItem, item);
        m_rows.insert(entry.filePath, item);
    }
}

void ZmVideoRecordDelegate::sortQueue()
{
    std::stable_sort(m_queue.begin(), m_queue.end(), queueBefore);
}

int ZmVideoRecordDelegate::indexOf(const QString &filePath) const
{
    for (int i = 0; i < m_queue.size(); ++i)
        if (m_queue.at(i).filePath == filePath)
            return i;
    return -1;
}

int ZmVideoRecordDelegate::nextRecord() const
{
    int best = -1;
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_skipped.contains(m_queue.at(i).filePath))
            continue;
        // Fewest failures first, and the strict comparison keeps queue order among equals:
        // failures of 1, 0, 0 give index 1.
        if (best < 0 || m_queue.at(i).failures < m_queue.at(best).failures)
            best = i;
    }
    return best;
}

void ZmVideoRecordDelegate::removeEntry(const QString &filePath)
{
    if (ZmMaterialItem *item = m_rows.take(filePath)) {
        for (int i = 0; i < m_form->listWidget->count(); ++i) {
            QListWidgetItem *listItem = m_form->listWidget->item(i);
            if (m_form->listWidget->itemWidget(listItem) == item) {
                m_form->listWidget->removeItemWidget(listItem);
                // takeItem hands over the item, so it is deleted here.
                delete m_form->listWidget->takeItem(i);
                break;
            }
        }
        item->deleteLater();
    }
    const int index = indexOf(filePath);
    if (index >= 0)
        m_queue.remove(index);
}

void ZmVideoRecordDelegate::onUploadVideo()
{
    // Set even while an uploader is still winding down after a stop: its end report then goes on
    // with the next record.
    m_keepUploading = true;
    if (m_uploader)
        return;
    // A click during the retry wait ends the wait and starts at once.
    m_retryTimer.stop();
    takeNext(false);
}

void ZmVideoRecordDelegate::takeNext(bool afterFailure)
{
    // Each round either starts an upload or takes one entry out of this run,
    // so it ends after at most one round per entry.
    for (;;) {
        const int index = nextRecord();
        if (index < 0) {
            m_keepUploading = false;
            qCInfo(lcRecordUpload) << "upload queue is Empty !";
            return;
        }
        const ZmVideoRecordInfo entry = m_queue.at(index);
        const QFileInfo info(entry.filePath);
        if (!info.isFile()) {
            qCInfo(lcRecordUpload).noquote() << "recording gone, skipped: " + info.fileName();
            removeEntry(entry.filePath);
            continue;
        }
        if (info.size() == 0 || !libmedia_is_playable_record(entry.filePath.toUtf8().constData())) {
            qCWarning(lcRecordUpload).noquote() << "recording empty or not playable, skipped: " + info.fileName();
            m_skipped.insert(entry.filePath);
            continue;
        }
        // nextRecord prefers records with fewer failures, so getting one that has failed means
        // that every candidate has. With A failed and B untried, B starts at once; when B fails
        // too, the wait of retryDelayMs begins before A is tried again.
        if (afterFailure && entry.failures > 0 && m_options.retryDelayMs > 0) {
            m_retryTimer.start(m_options.retryDelayMs);
            return;
        }
        startUpload(index);
        return;
    }
}

// Needs a valid index and no current uploader, whose pointer would be lost. The node's values are
// taken now, so a later node change counts from the next upload on.
void ZmVideoRecordDelegate::startUpload(int index)
{
    ZmVideoRecordInfo &entry = m_queue[index];
    entry.state = ZmVideoRecordInfo::Uploading;
    if (ZmMaterialItem *item = m_rows.value(entry.filePath))
        item->setRecord(entry);
    m_uploader = new ZmVideoRecordUploader;
    m_uploader->setNodeName(m_currentNode.nodeName);
    m_uploader->setFile(entry.filePath);
    m_uploader->setEndpoint(m_currentNode.endPoint);
    m_uploader->setBucketName(m_currentNode.bucketName);
    m_uploader->setObjectDir(QStringLiteral("%1/%2/%3").arg(QStringLiteral("zemiko-record"), QStringLiteral("video"),
                                                            entry.folderName));
    m_uploader->setHost(m_currentNode.webUrl);
    connect(m_uploader, &ZmVideoRecordUploader::onRecordUploadProgress, this,
            &ZmVideoRecordDelegate::onRecordUploadProgress);
    connect(m_uploader, &ZmVideoRecordUploader::onRecordUploadFailed, this,
            &ZmVideoRecordDelegate::onRecordUploadFailed);
    connect(m_uploader, &ZmVideoRecordUploader::onRecordUploadSuccess, this,
            &ZmVideoRecordDelegate::onRecordUploadSuccess);
    qCInfo(lcRecordUpload).noquote() << "upload recording : " + QFileInfo(entry.filePath).fileName();
    m_uploader->start();
}

void ZmVideoRecordDelegate::stopUpload()
{
    // Cleared before the uploader is stopped, so that a failure reported by the stop does not
    // start the next record. The uploader stays in m_uploader until it reports its end.
    m_keepUploading = false;
    m_retryTimer.stop();
    if (m_uploader)
        m_uploader->stop();
}

// The uploader is in the call that reported its end: it goes later.
void ZmVideoRecordDelegate::finishUploader()
{
    if (!m_uploader)
        return;
    // Cut off here, a late report from the old uploader cannot finish its successor.
    m_uploader->disconnect(this);
    m_uploader->deleteLater();
    m_uploader = nullptr;
}

void ZmVideoRecordDelegate::onRecordUploadProgress(QString filePath, float progress)
{
    if (ZmMaterialItem *item = m_rows.value(filePath))
        item->setProgress(progress);
}

void ZmVideoRecordDelegate::onRecordUploadFailed(QString videoPath)
{
    const int index = indexOf(videoPath);
    if (index >= 0) {
        ZmVideoRecordInfo &entry = m_queue[index];
        // Counted before takeNext, which uses it to choose the next record.
        ++entry.failures;
        entry.state = ZmVideoRecordInfo::Failed;
        if (ZmMaterialItem *item = m_rows.value(videoPath))
            item->setRecord(entry);
    }
    // The old uploader must be released first: takeNext may set m_uploader to a new one.
    finishUploader();
    if (m_keepUploading)
        takeNext(true);
}

void ZmVideoRecordDelegate::onRecordUploadSuccess(QString videpPath)
{
    // Unlike a failed record, which stays for another try, an uploaded one leaves the queue and
    // the list.
    removeEntry(videpPath);
    finishUploader();
    if (m_keepUploading)
        takeNext(false);
}

void ZmVideoRecordDelegate::onNodeChanged(const QString &text)
{
    if (m_keepUploading
        && !ZmMessageBox::ask(
            QStringLiteral("do you want to switch the upload node ? it will cancel the uploading if switched.")))
        return;
    // Switching ends the run; uploading resumes only when the upload button is pressed.
    m_keepUploading = false;
    m_retryTimer.stop();
    if (m_uploader)
        m_uploader->stop();
    // An unknown name leaves m_currentNode as it was, and that node's name is stored.
    for (OssUploadNode &node : m_nodes) {
        node.selected = node.nodeName == text;
        if (node.selected)
            m_currentNode = node;
    }
    setConfigValue(kUploadNodeKey, m_currentNode.nodeName);
}
