/*
 * Declares a client for an object-storage service and the value types its calls take and return. A
 * caller fills a request, passes it to OssClient and in most cases gets an Outcome back, which
 * holds either a result or an OssError. In a multipart upload, the id from InitiateMultipartUpload
 * goes into every UploadPartRequest, and the numbers and ETags of the stored parts go as Part
 * values into CompleteMultipartUpload. The request and result classes only store what they are
 * given: no constructor or setter checks a range or an empty string.
 */
#pragma once

// Object-storage SDK: put object, object meta data, multipart uploads and a
// resumable upload, over the storage service's REST interface. Every request
// is signed with the access key pair:
//
//   Date: <RFC 1123 date, GMT>
//   Authorization: OSS <access key id>:<base64(HMAC-SHA1(secret, text))>
//   text = VERB \n Content-MD5 \n Content-Type \n Date \n /bucket/key[?sub-resources]
//
// Sub-resources ("partNumber", "uploadId", "uploads") are sorted by name and
// joined with '&'. Strings are byte strings: keys in UTF-8, file paths in the
// local 8-bit encoding. The endpoint is "[http://]host[:port][/prefix]".

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace AlibabaCloud {
namespace OSS {

// Code of the error an answer that cannot be read gives.
constexpr const char *kInvalidResponseCode = "InvalidResponse";

void InitializeSdk();
void ShutdownSdk();
bool IsSdkInitialized();

struct ClientConfiguration
{
    // Both limits are in milliseconds, so the defaults are 5 s to connect and 60 s for the
    // request; a value given in seconds would be a thousand times too short.
    long connectTimeoutMs = 5000;
    long requestTimeoutMs = 60000;
};

// A default-constructed error has three empty strings, and that is what error() returns on an
// Outcome that succeeded.
class OssError
{
public:
    OssError() = default;
    // The request id may be left out when none is at hand; RequestId() is then empty, so callers
    // should not rely on it being set.
    OssError(std::string code, std::string message, std::string requestId = std::string())
        : m_code(std::move(code)), m_message(std::move(message)), m_requestId(std::move(requestId)) {}
    const std::string &Code() const { return m_code; }
    const std::string &Message() const { return m_message; }
    const std::string &RequestId() const { return m_requestId; }

private:
    std::string m_code;
    std::string m_message;
    std::string m_requestId;
};

// Keeps a result and an error side by side, with m_success telling which one counts. The failure
// constructor leaves m_result default-constructed, so a Result type must have a default
// constructor; this is why the result classes below declare one.
template<typename Result>
class Outcome
{
public:
    // Both constructors are implicit on purpose of use: a method can return a Result or an
    // OssError directly, and the type chosen sets m_success.
    Outcome(Result result) : m_success(true), m_result(std::move(result)) {}
    Outcome(OssError error) : m_success(false), m_error(std::move(error)) {}
    bool isSuccess() const { return m_success; }
    // Does not throw on failure but returns the default result, for example a ContentLength() of
    // -1 in a failed ObjectMetaDataOutcome, so check isSuccess() first. The reference points into
    // the Outcome and must not outlive it.
    const Result &result() const { return m_result; }
    const OssError &error() const { return m_error; }

private:
    bool m_success = false;
    Result m_result;
    OssError m_error;
};

// Called on the uploading thread while a request body is sent:
// (increment, bytes transferred so far, total bytes of the request, user data).
using TransferProgressHandler = std::function<void(size_t, int64_t, int64_t, void *)>;

struct TransferProgress
{
    // Empty by default. Calling an empty std::function throws std::bad_function_call, so test it
    // before each call.
    TransferProgressHandler Handler;
    // A plain pointer that is not owned here: copies of the struct share it, and the caller must
    // keep its target alive while an upload may still report progress.
    void *UserData = nullptr;
};

// One part of a multipart upload. The same type serves both directions: ListPartsResult returns
// parts, and CompleteMultipartUploadRequest takes them.
class Part
{
public:
    Part() = default;
    // The size may be omitted, so a Size() of 0 can mean "not given" and should not be read as an
    // empty part.
    Part(int partNumber, std::string eTag, int64_t size = 0)
        : m_partNumber(partNumber), m_size(size), m_eTag(std::move(eTag)) {}
    int PartNumber() const { return m_partNumber; }
    int64_t Size() const { return m_size; }
    const std::string &ETag() const { return m_eTag; }

private:
    int m_partNumber = 0;
    int64_t m_size = 0;
    std::string m_eTag;
};
using PartList = std::vector<Part>;

// One unfinished upload. Several uploads can be open for the same key, so the key alone does not
// identify one; later calls need the UploadId as well.
struct MultipartUpload
{
    std::string Key;
    std::string UploadId;
};

class ObjectMetaData
{
public:
    ObjectMetaData() = default;
    ObjectMetaData(int64_t length, std::string eTag) : m_length(length), m_eTag(std::move(eTag)) {}
    int64_t ContentLength() const { return m_length; }
    const std::string &ETag() const { return m_eTag; }

private:
    // -1 marks a length that was not set, which keeps it apart from 0, the valid length of an
    // empty object.
    int64_t m_length = -1;
    std::string m_eTag;
};

// Also the result of UploadPart and ResumableUploadObject. After UploadPart the ETag is that of
// the single part and must be kept, with its part number, for the completing request.
class PutObjectResult
{
public:
    PutObjectResult() = default;
    explicit PutObjectResult(std::string eTag) : m_eTag(std::move(eTag)) {}
    const std::string &ETag() const { return m_eTag; }

private:
    std::string m_eTag;
};

// Carries the bucket alone, with no key filter, so a caller interested in one key has to compare
// MultipartUpload::Key in the result.
class ListMultipartUploadsRequest
{
public:
    explicit ListMultipartUploadsRequest(std::string bucket) : m_bucket(std::move(bucket)) {}
    const std::string &Bucket() const { return m_bucket; }

private:
    std::string m_bucket;
};

class ListMultipartUploadsResult
{
public:
    ListMultipartUploadsResult() = default;
    explicit ListMultipartUploadsResult(std::vector<MultipartUpload> uploads) : m_uploads(std::move(uploads)) {}
    const std::vector<MultipartUpload> &MultipartUploadList() const { return m_uploads; }

private:
    std::vector<MultipartUpload> m_uploads;
};

class ListPartsRequest
{
public:
    ListPartsRequest(std::string bucket, std::string key, std::string uploadId)
        : m_bucket(std::move(bucket)), m_key(std::move(key)), m_uploadId(std::move(uploadId)) {}
    const std::string &Bucket() const { return m_bucket; }
    const std::string &Key() const { return m_key; }
    const std::string &UploadId() const { return m_uploadId; }

private:
    std::string m_bucket, m_key, m_uploadId;
};

class ListPartsResult
{
public:
    ListPartsResult() = default;
    explicit ListPartsResult(std::vector<Part> parts) : m_parts(std::move(parts)) {}
    // Within this class the name PartList means this getter, not the alias declared above, so the
    // type is spelled out as std::vector<Part>.
    const std::vector<Part> &PartList() const { return m_parts; }

private:
    std::vector<Part> m_parts;
};

class InitiateMultipartUploadRequest
{
public:
    InitiateMultipartUploadRequest(std::string bucket, std::string key)
        : m_bucket(std::move(bucket)), m_key(std::move(key)) {}
    const std::string &Bucket() const { return m_bucket; }
    const std::string &Key() const { return m_key; }

private:
    std::string m_bucket, m_key;
};

class InitiateMultipartUploadResult
{
public:
    InitiateMultipartUploadResult() = default;
    explicit InitiateMultipartUploadResult(std::string uploadId) : m_uploadId(std::move(uploadId)) {}
    const std::string &UploadId() const { return m_uploadId; }

private:
    std::string m_uploadId;
};

// Filled in two steps: the constructor takes the target and the stream, the setters the rest.
// Until they are called the length and part number are 0 and the upload id is empty. Copies share
// one stream and its read position, so two copies must not be read at the same time.
class UploadPartRequest
{
public:
    // content: a stream positioned at the first byte of the part.
    UploadPartRequest(std::string bucket, std::string key, std::shared_ptr<std::iostream> content)
        : m_bucket(std::move(bucket)), m_key(std::move(key)), m_content(std::move(content)) {}
    // The length is given apart from the stream, which only marks where the part begins. With
    // parts of 100 bytes, part 3 of a 250-byte file starts at byte 200 and has length 50.
    void setContentLength(int64_t length) { m_length = length; }
    void setUploadId(const std::string &id) { m_uploadId = id; }
    void setPartNumber(int n) { m_partNumber = n; }
    void setTransferProgress(const TransferProgress &p) { m_progress = p; }

    const std::string &Bucket() const { return m_bucket; }
    const std::string &Key() const { return m_key; }
    const std::shared_ptr<std::iostream> &Body() const { return m_content; }
    int64_t ContentLength() const { return m_length; }
    const std::string &UploadId() const { return m_uploadId; }
    int PartNumber() const { return m_partNumber; }
    // The getter hides the struct of the same name inside the class, so the type needs its
    // namespace in front.
    const OSS::TransferProgress &TransferProgress() const { return m_progress; }

private:
    std::string m_bucket, m_key;
    std::shared_ptr<std::iostream> m_content;
    int64_t m_length = 0;
    std::string m_uploadId;
    int m_partNumber = 0;
    OSS::TransferProgress m_progress;
};

class CompleteMultipartUploadRequest
{
public:
    // The part list comes before the upload id here, unlike in ListPartsRequest, where the id is
    // third. Both can also be set later.
    CompleteMultipartUploadRequest(std::string bucket, std::string key,
                                   std::vector<Part> parts = std::vector<Part>(), std::string uploadId = std::string())
        : m_bucket(std::move(bucket)), m_key(std::move(key)), m_parts(std::move(parts)), m_uploadId(std::move(uploadId)) {}
    // Replaces the whole list and does not append, so pass all parts in one call.
    void setPartList(const std::vector<Part> &parts) { m_parts = parts; }
    void setUploadId(const std::string &id) { m_uploadId = id; }
    const std::string &Bucket() const { return m_bucket; }
    const std::string &Key() const { return m_key; }
    const std::vector<Part> &PartList() const { return m_parts; }
    const std::string &UploadId() const { return m_uploadId; }

private:
    std::string m_bucket, m_key;
    std::vector<Part> m_parts;
    std::string m_uploadId;
};

class CompleteMultipartUploadResult
{
public:
    CompleteMultipartUploadResult() = default;
    explicit CompleteMultipartUploadResult(std::string eTag) : m_eTag(std::move(eTag)) {}
    const std::string &ETag() const { return m_eTag; }

private:
    std::string m_eTag;
};

// A file upload that survives interruptions: its state is kept in a checkpoint
// file in checkpointDir, and a later call with the same bucket, key and file
// goes on from the parts already stored.
class UploadObjectRequest
{
public:
    // The four strings stand side by side and swapped ones compile unnoticed, so mind their order.
    // Part size and thread count are stored as given, 0 included.
    UploadObjectRequest(std::string bucket, std::string key, std::string filePath, std::string checkpointDir,
                        uint64_t partSize, uint32_t threadNum)
        : m_bucket(std::move(bucket)), m_key(std::move(key)), m_filePath(std::move(filePath)),
          m_checkpointDir(std::move(checkpointDir)), m_partSize(partSize), m_threadNum(threadNum) {}
    void setTransferProgress(const TransferProgress &p) { m_progress = p; }

    const std::string &Bucket() const { return m_bucket; }
    const std::string &Key() const { return m_key; }
    const std::string &FilePath() const { return m_filePath; }
    const std::string &CheckpointDir() const { return m_checkpointDir; }
    uint64_t PartSize() const { return m_partSize; }
    uint32_t ThreadNum() const { return m_threadNum; }
    const OSS::TransferProgress &TransferProgress() const { return m_progress; }

private:
    std::string m_bucket, m_key, m_filePath, m_checkpointDir;
    uint64_t m_partSize;
    uint32_t m_threadNum;
    OSS::TransferProgress m_progress;
};

using PutObjectOutcome = Outcome<PutObjectResult>;
using ObjectMetaDataOutcome = Outcome<ObjectMetaData>;
using ListMultipartUploadsOutcome = Outcome<ListMultipartUploadsResult>;
using ListPartsOutcome = Outcome<ListPartsResult>;
using InitiateMultipartUploadOutcome = Outcome<InitiateMultipartUploadResult>;
using CompleteMultipartUploadOutcome = Outcome<CompleteMultipartUploadResult>;

class OssClient
{
public:
    OssClient(const std::string &endpoint, const std::string &accessKeyId, const std::string &accessKeySecret,
              const ClientConfiguration &configuration);
    // Must be defined where Private is a complete type, because the unique_ptr deletes it there; a
    // default destructor in this header would not compile for users.
    ~OssClient();
    // Deleting the copy operations also leaves the class without move operations, so pass a client
    // by reference or hold it through a pointer.
    OssClient(const OssClient &) = delete;
    OssClient &operator=(const OssClient &) = delete;

    PutObjectOutcome PutObject(const std::string &bucket, const std::string &key, const std::string &filePath) const;
    // A plain bool cannot carry an error. Use GetObjectMeta where a failed request must be told
    // from a missing object.
    bool DoesObjectExist(const std::string &bucket, const std::string &key) const;
    ObjectMetaDataOutcome GetObjectMeta(const std::string &bucket, const std::string &key) const;
    ListMultipartUploadsOutcome ListMultipartUploads(const ListMultipartUploadsRequest &request) const;
    ListPartsOutcome ListParts(const ListPartsRequest &request) const;
    InitiateMultipartUploadOutcome InitiateMultipartUpload(const InitiateMultipartUploadRequest &request) const;
    // The outcome does not repeat the part number, so the caller has to pair the returned ETag
    // with request.PartNumber() itself.
    PutObjectOutcome UploadPart(const UploadPartRequest &request) const;
    CompleteMultipartUploadOutcome CompleteMultipartUpload(const CompleteMultipartUploadRequest &request) const;
    PutObjectOutcome ResumableUploadObject(const UploadObjectRequest &request) const;

    // Callable from any thread: the running request and every later one fail.
    void DisableRequest();
    // DisableRequest has a lasting effect, so this must be called before the client can be used
    // again.
    void EnableRequest();

private:
    // Defined elsewhere, which keeps the implementation's headers away from users. The const
    // methods can still change what d points to, since unique_ptr does not pass constness on.
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace OSS
} // namespace AlibabaCloud
