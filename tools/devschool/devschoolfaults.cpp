/*
 * Makes an HTTP server misbehave on purpose, following a list of faults keyed by request path.
 * Before routing, take() picks a fault and parks it in thread-local variables; after routing, the
 * second handler changes the finished answer accordingly, or wraps its content provider so that
 * the damage happens later, while the body is sent. Waiting answers and endless streams share one
 * mutex, condition variable and release counter: clear() and releaseStalls() raise the counter,
 * shutdown() sets a flag that stays until restart().
 */
#include "devschoolfaults.h"

#include <httplib.h>

#include <chrono>
#include <memory>

namespace {

// The fault chosen for the request that the current server thread handles.
thread_local bool t_hasFault = false;
// Meaningful while t_hasFault is set; both handlers run on the thread that serves the request,
// which is what links them.
thread_local DevSchoolFault t_fault;

const int kMaxHoldMs = 120000;

// Drops the old body along with the headers that describe it, so that neither a stale length nor
// the old provider outlives the replacement.
void clearContent(httplib::Response &res)
{
    for (const char *h : {"Content-Length", "Content-Encoding", "Content-Range", "Content-Type", "Location",
                          "Transfer-Encoding", "Vary"})
        res.headers.erase(h);
    res.content_provider_ = nullptr;
    res.content_length_ = 0;
    res.is_chunked_content_provider_ = false;
    res.body.clear();
}

void replaceContent(httplib::Response &res, int status, const std::string &body, const char *type)
{
    clearContent(res);
    res.status = status;
    res.body = body;
    res.set_header("Content-Type", type);
    res.set_header("Content-Length", std::to_string(body.size()));
}

// Makes the answer's body come from a content provider (a body in memory is
// moved into one), so that a fault can wrap it; false when there is no body.
bool streamBody(httplib::Response &res)
{
    if (!res.body.empty() && !res.content_provider_) {
        auto data = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        res.content_length_ = data->size();
        res.content_provider_ = [data](size_t offset, size_t length, httplib::DataSink &sink) {
            // Keeps the last read inside the data: with 10 bytes, offset 8 and length 100, 2 bytes
            // are sent.
            return sink.write(data->data() + offset, std::min(length, data->size() - offset));
        };
    }
    return bool(res.content_provider_);
}

} // namespace

// Leaves *fault untouched when it returns false: for an unknown kind, an empty path, or a header
// fault without a name. Absent numbers become 0, apart from stallMs (-1, hold for up to
// kMaxHoldMs), times (1) and trickleMs (5000).
bool DevSchoolFault::fromJson(const QJsonObject &o, DevSchoolFault *fault)
{
    static const struct { const char *name; Kind kind; } kinds[] = {
        {"status", Status}, {"notjson", NotJson}, {"body", Body}, {"redirect", Redirect},
        {"cut", CutShort}, {"stall", Stall}, {"ignorerange", IgnoreRange}, {"trickle", Trickle},
        {"header", Header}, {"endless", Endless},
    };
    const QString kind = o.value(QStringLiteral("kind")).toString();
    DevSchoolFault f;
    bool known = false;
    for (const auto &k : kinds) {
        if (kind == QLatin1String(k.name)) {
            f.kind = k.kind;
            known = true;
        }
    }
    f.path = o.value(QStringLiteral("path")).toString();
    if (!known || f.path.isEmpty())
        return false;
    f.status = o.value(QStringLiteral("status")).toInt();
    f.body = o.value(QStringLiteral("body")).toString().toUtf8();
    f.location = o.value(QStringLiteral("location")).toString();
    f.afterBytes = qint64(o.value(QStringLiteral("afterBytes")).toDouble());
    f.stallMs = o.value(QStringLiteral("stallMs")).toInt(-1);
    f.times = o.value(QStringLiteral("times")).toInt(1);
    f.trickleMs = o.value(QStringLiteral("trickleMs")).toInt(5000);
    f.headerName = o.value(QStringLiteral("headerName")).toString().toLatin1();
    f.headerValue = o.value(QStringLiteral("headerValue")).toString().toLatin1();
    if (f.kind == Header && f.headerName.isEmpty())
        return false;
    *fault = f;
    return true;
}

void DevSchoolFaults::add(const DevSchoolFault &fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void DevSchoolFaults::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    ++m_releaseGeneration;
    m_cond.notify_all();
}

// Held answers go on with their body, but endless answers and trickling ones caught in a pause
// end, since they read a new generation as a stop.
void DevSchoolFaults::releaseStalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_releaseGeneration;
    m_cond.notify_all();
}

int DevSchoolFaults::heldCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

bool DevSchoolFaults::waitHeld(int count, int timeoutMs) const
{
    // hold() signals whenever the number changes, so this wakes without polling; a count already
    // reached returns true even with a timeout of 0.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_held >= count; });
}

int DevSchoolFaults::appliedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applied;
}

void DevSchoolFaults::shutdown()
{
    // Sticky, unlike the counter: holds and pauses that begin later fail at once too, until
    // restart().
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    m_cond.notify_all();
}

void DevSchoolFaults::restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = false;
}

bool DevSchoolFaults::take(const std::string &path, DevSchoolFault *fault)
{
    const QString p = QString::fromStdString(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first match in the order of adding wins, so a broad entry hides narrower ones added
    // after it. A final star makes the path a prefix: with a star after /files/ it matches
    // /files/a.zip.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        const bool prefix = it->path.endsWith(QLatin1Char('*'));
        const bool match = prefix ? p.startsWith(it->path.left(it->path.size() - 1)) : p == it->path;
        if (!match)
            continue;
        *fault = *it;
        ++m_applied;
        // The caller's copy is made before the count drops. With times 2 the second match erases
        // the entry; 0 or less keeps it until clear().
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return true;
    }
    return false;
}

// True when the full time passed; a release or shutdown cuts it short and gives false. hold()
// differs: there a release still gives true, and the wait is counted.
bool DevSchoolFaults::pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 generation = m_releaseGeneration;
    m_cond.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return m_shutdown || m_releaseGeneration != generation; });
    return !m_shutdown && m_releaseGeneration == generation;
}

void DevSchoolFaults::trickle(httplib::Response &res, const DevSchoolFault &f)
{
    if (!streamBody(res))
        return;
    auto inner = res.content_provider_;
    // Shared, because the provider can be called many times for one body and the count has to run
    // on.
    auto sent = std::make_shared<qint64>(0);
    res.content_provider_ = [this, inner, sent, f](size_t offset, size_t length, httplib::DataSink &sink) {
        bool keepGoing = true;
        httplib::DataSink proxy;
        proxy.is_writable = sink.is_writable;
        proxy.done = sink.done;
        proxy.write = [&](const char *d, size_t n) {
            // With afterBytes 4, a 10-byte chunk goes out as 4 bytes at once and then 6 single
            // bytes, each after its own pause.
            for (size_t i = 0; i < n;) {
                size_t step = 1;
                if (*sent < f.afterBytes) {
                    step = size_t(std::min<qint64>(qint64(n - i), f.afterBytes - *sent));
                } else if (!pause(f.trickleMs)) {
                    keepGoing = false; // cleared or stopping: end the answer
                    return false;
                }
                if (!sink.write(d + i, step))
                    return false;
                *sent += qint64(step);
                i += step;
            }
            return true;
        };
        const bool ok = inner(offset, length, proxy);
        return ok && keepGoing;
    };
}

bool DevSchoolFaults::hold(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_shutdown)
        return false;
    const quint64 generation = m_releaseGeneration;
    ++m_held;
    // Wakes waitHeld(), which may be waiting for this very hold.
    m_cond.notify_all();
    const int limit = ms < 0 ? kMaxHoldMs : ms;
    m_cond.wait_for(lock, std::chrono::milliseconds(limit),
                    [&] { return m_shutdown || m_releaseGeneration != generation; });
    --m_held;
    m_cond.notify_all();
    return !m_shutdown;
}

// The handlers and the wrapped providers keep this pointer, so the object must outlive the
// server's work.
void DevSchoolFaults::install(httplib::Server &server)
{
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
        t_hasFault = take(req.path, &t_fault);
        if (t_hasFault && t_fault.kind == DevSchoolFault::IgnoreRange) {
            // The request object is the server's own (non-const) one.
            const_cast<httplib::Request &>(req).ranges.clear();
            // Nothing is left to do after routing, as the request now looks like one without
            // ranges.
            t_hasFault = false;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Runs after the route made its answer, before anything is sent.
    server.set_post_routing_handler([this](const httplib::Request &, httplib::Response &res) {
        if (!t_hasFault)
            return;
        t_hasFault = false;
        const DevSchoolFault f = t_fault;
        switch (f.kind) {
        case DevSchoolFault::Status:
            replaceContent(res, f.status ? f.status : 500,
                           f.body.isEmpty() ? std::string("{\"status\":\"0\",\"msg\":\"server fault\"}")
                                            : f.body.toStdString(),
                           "application/json");
            return;
        case DevSchoolFault::Header:
            if (f.status)
                res.status = f.status;
            // set_header() adds to a multimap, so without this the old value would be sent as
            // well.
            res.headers.erase(f.headerName.toStdString());
            res.set_header(f.headerName.toStdString(), f.headerValue.toStdString());
            return;
        case DevSchoolFault::Trickle:
            trickle(res, f);
            return;
        case DevSchoolFault::Endless: {
            res.status = 200;
            res.body.clear();
            res.headers.erase("Content-Length");
            auto chunk = std::make_shared<std::string>(64 * 1024, '\0');
            const quint64 generation = [this] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_releaseGeneration;
            }();
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, chunk, generation](size_t, httplib::DataSink &sink) {
                {
                    // The lock covers the check and not the write, so a slow client does not block
                    // the others.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_shutdown || m_releaseGeneration != generation)
                        return false; // stopping, or the faults were cleared
                }
                return sink.write(chunk->data(), chunk->size());
            });
            return;
        }
        case DevSchoolFault::NotJson:
            replaceContent(res, 200, "<html><body>Service unavailable</body></html>", "text/html");
            return;
        case DevSchoolFault::Body:
            replaceContent(res, 200, f.body.toStdString(), "application/json");
            return;
        case DevSchoolFault::Redirect:
            replaceContent(res, f.status ? f.status : 302, std::string(), "text/plain");
            // Has to follow replaceContent(), which erases Location.
            res.set_header("Location", f.location.toStdString());
            return;
        case DevSchoolFault::IgnoreRange:
            return;
        case DevSchoolFault::CutShort:
        case DevSchoolFault::Stall:
            break;
        }
        // With no bytes to send first, the wait happens here, before the headers; afterwards the
        // answer goes out unchanged.
        if (f.kind == DevSchoolFault::Stall && f.afterBytes <= 0) {
            hold(f.stallMs); // a silent server: nothing is sent while held
            return;
        }

        // Wrap the body so that it stops (or pauses) after afterBytes.
        if (!streamBody(res))
            return;
        // The headers stay as they were for the full body, so a cut answer can deliver less than
        // the length it announced.
        auto inner = res.content_provider_;
        auto sent = std::make_shared<qint64>(0);
        const qint64 limit = f.afterBytes;
        const bool cut = f.kind == DevSchoolFault::CutShort;
        auto held = std::make_shared<bool>(false);
        res.content_provider_ = [this, inner, sent, limit, cut, held, f](size_t offset, size_t length,
                                                                          httplib::DataSink &sink) {
            if (cut && *sent >= limit)
                return false;
            // Carries the stop past inner, whose own result might be true even after a refused
            // write.
            bool keepGoing = true;
            httplib::DataSink proxy;
            proxy.is_writable = sink.is_writable;
            proxy.done = sink.done;
            proxy.write = [&](const char *d, size_t n) {
                size_t n1 = n;
                // With a limit of 1500 and chunks of 1000, the first passes whole and the second
                // is split into 500 and 500. A chunk that ends just at the limit also passes
                // whole; a stall then comes with the next chunk, if there is one. Once held,
                // chunks pass unsplit.
                if (!*held || cut)
                    n1 = size_t(std::max<qint64>(0, std::min<qint64>(qint64(n), limit - *sent)));
                if (n1 > 0 && !sink.write(d, n1))
                    return false;
                *sent += qint64(n1);
                if (n1 == n)
                    return true;
                if (cut) {
                    keepGoing = false;
                    return false;
                }
                // Stall point reached: hold, then send the rest.
                *held = true;
                if (!hold(f.stallMs)) {
                    keepGoing = false;
                    return false;
                }
                if (!sink.write(d + n1, n - n1))
                    return false;
                *sent += qint64(n - n1);
                return true;
            };
            const bool ok = inner(offset, length, proxy);
            return ok && keepGoing;
        };
    });
}
