/*
 * Carries one HTTP request over cpp-httplib behind the HttpConnection interface. The exported
 * entry function builds the connection, send copies the request into httplib's form, runs it and
 * copies the answer back, and stop breaks off that send. URL encoding is switched off, so the path
 * must arrive already percent-encoded.
 */
#include "osshttp.h"

#include <httplib.h>

namespace {

using namespace AlibabaCloud::OSS;

class Connection : public HttpConnection
{
public:
    Connection(const std::string &origin, int connectTimeoutMs, int requestTimeoutMs) : m_client(origin)
    {
        m_client.set_url_encode(false);
        m_client.set_keep_alive(false);
        // httplib takes whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
        m_client.set_connection_timeout(connectTimeoutMs / 1000, (connectTimeoutMs % 1000) * 1000);
        m_client.set_read_timeout(requestTimeoutMs / 1000, (requestTimeoutMs % 1000) * 1000);
        m_client.set_write_timeout(requestTimeoutMs / 1000, (requestTimeoutMs % 1000) * 1000);
    }

    HttpResult send(const HttpRequest &request) override
    {
        httplib::Request req;
        req.method = request.method;
        req.path = request.path;
        for (const auto &h : request.headers)
            req.headers.emplace(h.first, h.second);
        if (request.provider) {
            const HttpBodyProvider provider = request.provider;
            req.content_length_ = request.contentLength;
            // The offset is ignored because the provider reads its source strictly forwards. A
            // false return makes httplib abandon the request.
            req.content_provider_ = [provider](size_t, size_t length, httplib::DataSink &sink) {
                return provider(length, [&sink](const char *data, size_t size) { return sink.write(data, size); });
            };
        } else {
            req.body = request.body;
        }
        HttpResult out;
        httplib::Result result = m_client.send(req);
        // Only a transport failure ends here; a 404 or 500 is still an answer.
        if (!result) {
            out.error = httplib::to_string(result.error());
            return out;
        }
        out.answered = true;
        out.status = result->status;
        for (const auto &h : result->headers)
            out.headers.emplace(h.first, h.second);
        out.body = result->body;
        return out;
    }

    void stop() override { m_client.stop(); }

private:
    httplib::Client m_client;
};

} // namespace

ZM_SIDE_MODULE_ENTRY HttpConnection *zmOssHttpConnect(const std::string &origin, int connectTimeoutMs, int requestTimeoutMs)
{
    // The caller owns the object and must delete it.
    return new Connection(origin, connectTimeoutMs, requestTimeoutMs);
}
