#pragma once
// The HTTP client under the object-storage calls, in the module
// "zemiko-osshttp.so" beside the program: the TLS and compression libraries it
// links are loaded with the first upload, not at start. Both sides are built
// together with one compiler and standard library.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <strings.h>

#include <zmsidemodule.h>

namespace AlibabaCloud {
namespace OSS {

// Header names compare without regard to case.
struct HttpHeaderLess
{
    bool operator()(const std::string &a, const std::string &b) const
    {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using HttpHeaders = std::multimap<std::string, std::string, HttpHeaderLess>;

// Hands the next at most `length` bytes of a streamed body to `write`; false
// ends the request.
using HttpBodyWriter = std::function<bool(const char *data, size_t size)>;
using HttpBodyProvider = std::function<bool(size_t length, const HttpBodyWriter &write)>;

struct HttpRequest
{
    std::string method;
    std::string path;
    HttpHeaders headers;
    std::string body;
    // A streamed body of contentLength bytes instead of `body`.
    HttpBodyProvider provider;
    size_t contentLength = 0;
};

struct HttpResult
{
    bool answered = false;
    std::string error; // why there is no answer
    int status = 0;
    HttpHeaders headers;
    std::string body;
};

// One request's connection to an origin ("scheme://host[:port]").
class HttpConnection
{
public:
    virtual ~HttpConnection() = default;
    virtual HttpResult send(const HttpRequest &request) = 0;
    // From any thread: the running send ends.
    virtual void stop() = 0;
};

} // namespace OSS
} // namespace AlibabaCloud

#define ZM_OSS_HTTP_MODULE "zemiko-osshttp.so"
#define ZM_OSS_HTTP_ENTRY "zmOssHttpConnect"
// A connection without keep-alive and URL encoding, with these time-outs.
using ZmOssHttpConnect = AlibabaCloud::OSS::HttpConnection *(*)(const std::string &origin, int connectTimeoutMs,
                                                                 int requestTimeoutMs);
