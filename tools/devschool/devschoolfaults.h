#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace httplib {
class Server;
struct Response;
}

// One misbehaviour of the services, applied to the next requests of a path.
struct DevSchoolFault
{
    enum Kind {
        Status,      // answer with `status` and a small JSON body
        NotJson,     // answer 200 with a body that is not JSON
        Body,        // answer 200 with `body` as JSON
        Redirect,    // answer `status` (302 unless set) with Location `location`
        CutShort,    // send `afterBytes` of the body, then close the connection
        Stall,       // send `afterBytes` of the body (0: nothing at all), then hold
        IgnoreRange, // answer a ranged request with the whole file (200)
        Trickle,     // send `afterBytes` of the body, then one byte every `trickleMs`
        Header,      // keep the answer, set header `headerName` to `headerValue` (and `status` when set)
        Endless,     // answer 200 with a chunked body that never ends (until the client leaves or faults are cleared)
    };
    Kind kind = Status;
    QString path;          // request path ("/api/serve/nowtime.json"), or a prefix ending in '*'
    int status = 0;        // Status (default 500), Redirect (default 302), Header (0: unchanged)
    QByteArray body;       // Body; Status (when set, instead of the small JSON body)
    QString location;      // Redirect: absolute or relative address
    qint64 afterBytes = 0; // CutShort, Stall
    int stallMs = -1;      // Stall: how long to hold; -1 until released (or the services stop)
    int times = 1;         // how many requests it applies to; -1 for all until cleared
    int trickleMs = 5000;  // Trickle: pause before each further byte
    QByteArray headerName; // Header
    QByteArray headerValue;

    // From the JSON form of the control route: {"kind": "status"|"notjson"|"body"|
    // "redirect"|"cut"|"stall"|"ignorerange"|"trickle"|"header"|"endless", "path", "status", "body",
    // "location", "afterBytes", "stallMs", "times", "trickleMs", "headerName", "headerValue"}.
    static bool fromJson(const QJsonObject &o, DevSchoolFault *fault);
};

// The faults facility: tests add faults, the server applies them.
class DevSchoolFaults
{
public:
    void add(const DevSchoolFault &fault);
    void clear();           // drops every fault and releases held requests
    void releaseStalls();   // lets held requests go on
    int heldCount() const;  // requests being held right now
    bool waitHeld(int count, int timeoutMs) const; // until at least count are held
    int appliedCount() const; // faults applied since start

    // Installs the hooks on a server (pre- and post-routing handlers).
    void install(httplib::Server &server);
    // For good: releases held requests and holds no more (services stopping).
    void shutdown();
    void restart();

private:
    bool take(const std::string &path, DevSchoolFault *fault);
    // Holds the calling thread; false when the services are stopping.
    bool hold(int ms);
    // Waits ms; false when the services stop or the faults are cleared meanwhile.
    bool pause(int ms);
    // Wraps the answer's body so that it trickles after `afterBytes`.
    void trickle(httplib::Response &res, const DevSchoolFault &f);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<DevSchoolFault> m_faults;
    quint64 m_releaseGeneration = 0;
    int m_held = 0;
    int m_applied = 0;
    bool m_shutdown = false;
};
