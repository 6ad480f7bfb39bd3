#pragma once
// The HTTP client under a download, in the module "zemiko-download.so" beside
// the program: libcurl and its TLS libraries are loaded with the first
// download, not at start. Both sides are built together with one compiler and
// standard library. A transport runs one GET at a time on the calling thread
// (the download's worker) and hands the answer's head and body to a sink as
// they come.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include <zmsidemodule.h>

// The status and header fields of one answer.
struct ZmDownloadHead
{
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields; // in their order, values trimmed

    // The last field of this name (any case); empty when there is none.
    std::string field(const char *name) const
    {
        for (auto it = fields.rbegin(); it != fields.rend(); ++it)
            if (::strcasecmp(it->first.c_str(), name) == 0)
                return it->second;
        return std::string();
    }
    bool has(const char *name) const
    {
        for (const auto &f : fields)
            if (::strcasecmp(f.first.c_str(), name) == 0)
                return true;
        return false;
    }
};

// Where an answer goes, called on the thread of the GET.
class ZmDownloadSink
{
public:
    // The head of the final answer, once, before its body; false ends the GET
    // (Refused).
    virtual bool onHead(const ZmDownloadHead &head) = 0;
    // The next piece of the body; false ends the GET (Refused).
    virtual bool onBody(const char *data, size_t size) = 0;

protected:
    ~ZmDownloadSink() = default;
};

struct ZmDownloadGet
{
    std::string url;                  // encoded, http or https
    std::vector<std::string> headers; // "Name: value"
    std::string caPem;                // trusted besides the system's certificates
};

struct ZmDownloadResult
{
    enum Kind {
        Done,         // the whole answer arrived
        Stopped,      // stop() ended it
        Refused,      // the sink ended it
        ConnectionRefused,
        HostNotFound,
        TimedOut,
        Closed,       // the connection ended before the answer did
        TlsHandshake, // TLS failed other than by the peer's certificate
        TlsPeer,      // the peer's certificate is not trusted or not the host's
        Failed        // anything else
    };
    Kind kind = Failed;
    int code = 0;      // the transport's own code, for the log
    std::string error; // why, for the log
};

class ZmDownloadTransport
{
public:
    virtual ~ZmDownloadTransport() = default;
    // Blocks until the answer is complete, fails, or is stopped. The
    // connection stays open for the next GET to the same origin.
    virtual ZmDownloadResult get(const ZmDownloadGet &request, ZmDownloadSink &sink) = 0;
    // From any thread: the running GET, and every later one, ends at once as
    // Stopped.
    virtual void stop() = 0;
};

#define ZM_DOWNLOAD_MODULE "zemiko-download.so"
#define ZM_DOWNLOAD_ENTRY "zmDownloadTransport"
using ZmDownloadTransportMake = ZmDownloadTransport *(*)();
