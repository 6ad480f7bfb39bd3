// The download transport of zmdownloadtransport.h on libcurl: one easy handle
// driven through a multi handle, so that stop() can wake the wait for the
// socket from another thread.
#include "zmdownloadtransport.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A head larger than this is not kept whole: the fields after it are dropped.
const size_t kMaxHeadFields = 200;
const size_t kMaxHeadBytes = 64 * 1024;
// What one read of the socket may bring at most.
const long kReceiveBufferBytes = 128 * 1024;

std::string trimmed(const char *begin, const char *end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        --end;
    return std::string(begin, end);
}

ZmDownloadResult::Kind kindOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return ZmDownloadResult::Done;
    case CURLE_COULDNT_CONNECT:
        return ZmDownloadResult::ConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ZmDownloadResult::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return ZmDownloadResult::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return ZmDownloadResult::Closed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return ZmDownloadResult::TlsPeer;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return ZmDownloadResult::TlsHandshake;
    default:
        return ZmDownloadResult::Failed;
    }
}

class CurlTransport : public ZmDownloadTransport
{
public:
    CurlTransport() : m_multi(curl_multi_init()), m_easy(curl_easy_init()) {}

    ~CurlTransport() override
    {
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }

    ZmDownloadResult get(const ZmDownloadGet &request, ZmDownloadSink &sink) override
    {
        ZmDownloadResult result;
        if (!m_multi || !m_easy) {
            result.error = "no transfer handle";
            return result;
        }
        if (m_stop.load()) {
            result.kind = ZmDownloadResult::Stopped;
            return result;
        }
        m_sink = &sink;
        m_refused = false;
        m_headDone = false;
        m_head = ZmDownloadHead();
        m_headBytes = 0;

        curl_slist *headers = nullptr;
        for (const std::string &h : request.headers)
            headers = curl_slist_append(headers, h.c_str());
        curl_easy_reset(m_easy);
        curl_easy_setopt(m_easy, CURLOPT_URL, request.url.c_str());
        // Only what the address names: no other scheme, no redirect followed
        // here (the download decides), no proxy from the environment.
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // A GET stopped while the host's name is still being resolved leaves
        // the resolver's thread to end on its own: stop() must not wait for
        // a resolver that does not answer (the user waits on it).
        curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // The system's certificates stay trusted beside these: with OpenSSL a
        // blob takes the place of libcurl's bundle file, not of its
        // certificate folder (/etc/ssl/certs), which is searched by name.
        if (!request.caPem.empty()) {
            curl_blob blob;
            blob.data = const_cast<char *>(request.caPem.data());
            blob.len = request.caPem.size();
            blob.flags = CURL_BLOB_COPY;
            curl_easy_setopt(m_easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlTransport::headerLine);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlTransport::bodyPiece);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);

        CURLcode code = CURLE_OK;
        bool stopped = false;
        curl_multi_add_handle(m_multi, m_easy);
        for (;;) {
            int running = 0;
            if (curl_multi_perform(m_multi, &running) != CURLM_OK)
                break;
            if (m_stop.load()) {
                stopped = true;
                break;
            }
            if (!running)
                break;
            if (curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                break;
            if (m_stop.load()) {
                stopped = true;
                break;
            }
        }
        int left = 0;
        bool finished = false;
        while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy) {
                code = msg->data.result;
                finished = true;
            }
        }
        curl_multi_remove_handle(m_multi, m_easy);
        curl_slist_free_all(headers);
        m_sink = nullptr;

        if (stopped && !finished) {
            result.kind = ZmDownloadResult::Stopped;
            return result;
        }
        if (!finished) {
            result.error = "transfer did not finish";
            return result;
        }
        result.code = int(code);
        result.kind = m_refused ? ZmDownloadResult::Refused : kindOf(code);
        if (code != CURLE_OK)
            result.error = curl_easy_strerror(code);
        return result;
    }

    void stop() override
    {
        m_stop.store(true);
        if (m_multi)
            curl_multi_wakeup(m_multi);
    }

private:
    static size_t headerLine(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<CurlTransport *>(self)->onHeaderLine(data, size * count);
    }

    static size_t bodyPiece(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<CurlTransport *>(self);
        const size_t length = size * count;
        if (length == 0)
            return 0;
        if (!t->m_sink->onBody(data, length)) {
            t->m_refused = true;
            return 0;
        }
        return length;
    }

    size_t onHeaderLine(const char *data, size_t length)
    {
        const char *end = data + length;
        // Trailer fields after the body are not part of the head.
        if (m_headDone)
            return length;
        const std::string line = trimmed(data, end);
        if (line.empty()) {
            // The end of a head: an interim answer (1xx) is followed by another.
            long status = 0;
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status < 200) {
                m_head = ZmDownloadHead();
                m_headBytes = 0;
                return length;
            }
            m_head.status = int(status);
            m_headDone = true;
            if (!m_sink->onHead(m_head)) {
                m_refused = true;
                return 0;
            }
            return length;
        }
        const char *colon = static_cast<const char *>(std::memchr(data, ':', length));
        // The status line has no field; a head past its bounds keeps what it has.
        if (!colon || line.compare(0, 5, "HTTP/") == 0)
            return length;
        m_headBytes += length;
        if (m_head.fields.size() < kMaxHeadFields && m_headBytes <= kMaxHeadBytes)
            m_head.fields.emplace_back(trimmed(data, colon), trimmed(colon + 1, end));
        return length;
    }

    CURLM *m_multi;
    CURL *m_easy;
    std::atomic<bool> m_stop{false};
    ZmDownloadSink *m_sink = nullptr;
    ZmDownloadHead m_head;
    size_t m_headBytes = 0;
    bool m_headDone = false;
    bool m_refused = false;
};

} // namespace

ZM_SIDE_MODULE_ENTRY ZmDownloadTransport *zmDownloadTransport()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready ? new CurlTransport : nullptr;
}
