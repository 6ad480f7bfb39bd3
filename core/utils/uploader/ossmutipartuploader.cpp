/*
 * Uploads a file in numbered parts, continuing an unfinished upload of the same key where it can.
 * The run first checks for a finished object, then picks up or opens an upload, sends the parts
 * that are not yet proven stored, and completes the upload from the list it gathered. The file
 * size, part count, upload id and part list are shared by these steps and have to be set in that
 * order. The steps run one after the other in the worker's run, and any failure ends it with one
 * failure report.
 */
#include "ossmutipartuploader.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace AlibabaCloud::OSS;

// The log upload leaves bucket and endpoint empty: the single-object upload's
// defaults apply.
OssMutipartUploader::OssMutipartUploader() : OssWorkerUploader(true)
{
}

OssMutipartUploader::~OssMutipartUploader() = default;

// Part numbers start at 1, and the last part takes what is left. In a file of 2,500,000 bytes,
// part 3 starts at 2,048,000 and has 452,000 bytes. Past the last part the result is zero or
// negative, so callers keep to 1..m_partCount.
qint64 OssMutipartUploader::partLength(int partNumber) const
{
    const qint64 offset = qint64(partNumber - 1) * PartSize;
    return std::min(m_fileSize - offset, PartSize);
}

void OssMutipartUploader::fail()
{
    reportFailure();
}

// A listed part is this file's part only when its content is proven the
// same: its ETag is the MD5 of the file's bytes in the part's range.
bool OssMutipartUploader::partMatchesFile(const Part &part) const
{
    QByteArray tag = QByteArray::fromStdString(part.ETag()).trimmed();
    // The ETag may come wrapped in double quotes, which are not part of the digest.
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
        tag = tag.mid(1, tag.size() - 2);
    // An MD5 has 32 hexadecimal digits.
    if (tag.size() != 32)
        return false; // not an MD5: nothing proves the content
    QFile file(QString::fromLocal8Bit(m_fileName));
    const qint64 offset = qint64(part.PartNumber() - 1) * PartSize;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return false;
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 left = part.Size();
    // Hashes in pieces of at most 64 KiB, so a whole part is never held in memory.
    while (left > 0) {
        const QByteArray chunk = file.read(std::min<qint64>(left, 64 * 1024));
        // The file ended early or could not be read: the part counts as not matching and is sent
        // again.
        if (chunk.isEmpty())
            return false;
        md5.addData(chunk);
        left -= chunk.size();
    }
    // toHex() gives lower-case digits, so the tag is lowered to match.
    return md5.result().toHex() == tag.toLower();
}

void OssMutipartUploader::runUpload()
{
    m_sdk = m_client.create(m_endpoint.toStdString());
    const std::string bucket = m_bucketName.toStdString();
    const std::string key = m_remoteName.toStdString();
    const QFileInfo local(QString::fromLocal8Bit(m_fileName));
    // Anything but a regular file counts as size 0, which leads to a part count of 0.
    m_fileSize = local.isFile() ? local.size() : 0;

    // An object already stored under the key counts only when it is this
    // file's size; otherwise it is replaced.
    const auto meta = m_sdk->GetObjectMeta(bucket, key);
    if (meta.isSuccess() && local.isFile() && meta.result().ContentLength() == m_fileSize) {
        reportSuccess();
        return;
    }
    // Only this error code ends the run. Other failures, such as the one for an object that does
    // not exist yet, lead on to the upload.
    if (!meta.isSuccess() && meta.error().Code() == kInvalidResponseCode) {
        qInfo().noquote() << QStringLiteral("GetObjectMeta fail,message:") +
                                 logSafe(QString::fromStdString(meta.error().Message()));
        return fail();
    }

    // Rounds up so that a shorter last part is counted: 2,500,000 bytes give 2.44 and so 3 parts,
    // 2,048,000 bytes give exactly 2. It has to be set before resumeOrInitiate(), which checks
    // listed part numbers against it.
    m_partCount = int(std::ceil(double(m_fileSize) / double(PartSize)));
    resumeOrInitiate();
    // An empty id means that no earlier upload could be continued and no new one opened.
    if (m_uploadId.empty())
        return fail();

    if (m_partCount >= 1) {
        for (int n = 1; n <= m_partCount; ++n) {
            // m_parts holds the proven parts of an earlier run at first, then also those sent
            // here. Only numbers missing from it are sent, so a resumed upload fills gaps anywhere
            // in the file.
            const bool stored = std::any_of(m_parts.begin(), m_parts.end(), [n](const Part &p) {
                return p.PartNumber() == n && !p.ETag().empty();
            });
            if (stored)
                continue;
            const qint64 offset = qint64(n - 1) * PartSize;
            const qint64 length = partLength(n);
            const std::string eTag = uploadPart(offset, length, n);
            // A stop also ends the loop here: the disabled client fails its requests, and a failed
            // part has no ETag.
            if (eTag.empty())
                return fail();
            // Sent parts are appended after the resumed ones, so the list need not be in order;
            // completeUpload() looks parts up by number.
            m_parts.emplace_back(n, eTag, length);
        }
    }
    completeUpload();
}

void OssMutipartUploader::resumeOrInitiate()
{
    const std::string bucket = m_bucketName.toStdString();
    const std::string key = m_remoteName.toStdString();
    const auto listing = m_sdk->ListMultipartUploads(ListMultipartUploadsRequest(bucket));
    if (listing.isSuccess()) {
        for (const MultipartUpload &upload : listing.result().MultipartUploadList()) {
            if (upload.Key != key)
                continue;
            const auto parts = m_sdk->ListParts(ListPartsRequest(bucket, key, upload.UploadId));
            if (!parts.isSuccess())
                continue;
            const PartList &listed = parts.result().PartList();
            // The first listed part shows whether the earlier upload was cut into the same part
            // size. A file shorter than one part passes by the last test: for 500,000 bytes, its
            // only part has 500,000. An upload without parts fits any file.
            const bool reusable = listed.empty() || listed.front().Size() == PartSize ||
                                  listed.front().Size() == m_fileSize;
            if (!reusable)
                continue;
            // The first upload that fits is taken, even if none of its parts then proves usable;
            // in that case all parts are sent again under its id.
            m_uploadId = upload.UploadId;
            // A listed part counts only when it fills its range of this file
            // exactly and holds the same bytes; any other part is sent again.
            for (const Part &p : listed) {
                // The cheap checks come first, as partMatchesFile() reads the whole range from
                // disk. The range check on the number also has to precede partLength().
                if (p.PartNumber() >= 1 && p.PartNumber() <= m_partCount && !p.ETag().empty() &&
                    p.Size() == partLength(p.PartNumber()) && partMatchesFile(p))
                    m_parts.push_back(p);
            }
            return;
        }
    }
    // Reached when the listing failed or held no upload that fits.
    const auto init = m_sdk->InitiateMultipartUpload(InitiateMultipartUploadRequest(bucket, key));
    m_uploadId = init.isSuccess() ? init.result().UploadId() : std::string();
}

// Sends one range of the file and returns the ETag the server gave for it, or an empty string on
// failure. Each call opens its own stream.
std::string OssMutipartUploader::uploadPart(qint64 offset, qint64 length, int partNumber)
{
    auto stream = std::make_shared<std::fstream>(m_fileName.toStdString(), std::ios::in | std::ios::binary);
    stream->seekg(std::streamoff(offset));
    UploadPartRequest request(m_bucketName.toStdString(), m_remoteName.toStdString(), stream);
    // The stream runs on to the end of the file; this length is what ends the request at the end
    // of the part.
    request.setContentLength(length);
    request.setUploadId(m_uploadId);
    request.setPartNumber(partNumber);
    TransferProgress progress;
    // The SDK counts bytes within this request only, so the part number is captured to place them
    // in the whole file.
    progress.Handler = [partNumber](size_t, int64_t transferred, int64_t, void *userData) {
        static_cast<OssMutipartUploader *>(userData)->onPartProgress(partNumber, transferred);
    };
    progress.UserData = this;
    request.setTransferProgress(progress);
    const auto outcome = m_sdk->UploadPart(request);
    if (outcome.isSuccess())
        return outcome.result().ETag();
    qInfo().noquote() << QStringLiteral("uploadPart fail") + QStringLiteral(",code:") +
                             logSafe(QString::fromStdString(outcome.error().Code())) + QStringLiteral(",message:") +
                             logSafe(QString::fromStdString(outcome.error().Message())) + QStringLiteral(",requestId:") +
                             logSafe(QString::fromStdString(outcome.error().RequestId()));
    return std::string();
}

void OssMutipartUploader::onPartProgress(int partNumber, int64_t transferred)
{
    if (m_fileSize <= 0)
        return;
    // Parts go up in ascending order, so everything before this part counts as done, resumed parts
    // included. With 226,000 bytes of part 3 sent, a file of 2,500,000 is at 2,048,000 + 226,000 =
    // 2,274,000, or about 0.91.
    const qint64 done = qint64(partNumber - 1) * PartSize + transferred;
    emit m_signalObject.onUploadProgress(fileNameText(), float(double(done) / double(m_fileSize)));
}

void OssMutipartUploader::completeUpload()
{
    const std::string bucket = m_bucketName.toStdString();
    const std::string key = m_remoteName.toStdString();
    // The server is asked again, so that the upload is completed only with parts it still holds.
    const auto listed = m_sdk->ListParts(ListPartsRequest(bucket, key, m_uploadId));
    if (!listed.isSuccess())
        return fail();

    // Complete with exactly the parts 1..N of this file, each as stored.
    PartList parts;
    for (int n = 1; n <= m_partCount; ++n) {
        const auto mine = std::find_if(m_parts.begin(), m_parts.end(), [n](const Part &p) { return p.PartNumber() == n; });
        const auto &list = listed.result().PartList();
        const auto theirs = std::find_if(list.begin(), list.end(), [n](const Part &p) { return p.PartNumber() == n; });
        // Both sides have to know the part under the same ETag. A different one means that the
        // stored part was replaced since it was recorded here.
        if (mine == m_parts.end() || theirs == list.end() || theirs->ETag() != mine->ETag()) {
            qInfo().noquote() << QStringLiteral("CompleteMultipartUpload fail") + QStringLiteral(",missing part:") +
                                     QString::number(n);
            return fail();
        }
        // Going through the numbers in turn puts the list in ascending order, which the completing
        // request requires.
        parts.push_back(*mine);
    }
    const auto outcome = m_sdk->CompleteMultipartUpload(CompleteMultipartUploadRequest(bucket, key, parts, m_uploadId));
    if (outcome.isSuccess()) {
        reportSuccess();
        return;
    }
    qInfo().noquote() << QStringLiteral("CompleteMultipartUpload fail") + QStringLiteral(",code:") +
                             logSafe(QString::fromStdString(outcome.error().Code())) + QStringLiteral(",message:") +
                             logSafe(QString::fromStdString(outcome.error().Message())) + QStringLiteral(",requestId:") +
                             logSafe(QString::fromStdString(outcome.error().RequestId()));
    fail();
}
