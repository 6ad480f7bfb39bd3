#pragma once

// The local school services started in-process for one test, with the HTTP
// client set up to trust its certificate and to use its API.

#include "devschool.h"
#include "devschoolfaults.h"
#include "devschoolstate.h"
#include "http/zmhttpapi.h"
#include "http/zmhttpfilerequest.h"
#include "http/zmhttpmanager.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>

struct ZmTestSchool
{
    std::unique_ptr<DevSchool> school;

    bool start()
    {
        school.reset(new DevSchool);
        if (!school->start())
            return false;
        trust(true);
        setApiBaseUrl(school->apiBaseUrl());
        return true;
    }

    // Whether the client trusts the services' certificate.
    void trust(bool on)
    {
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        options.insert(QStringLiteral("caCertificates"), on ? school->caCertificatePath() : QString());
        ZmAppConfig::instance().setStartupOptions(options);
    }

    DevSchoolFaults &faults() { return school->faults(); }
    DevSchoolState &state() { return school->state(); }
};

// What a request reported, counted signal by signal, until it was deleted.
struct ZmOutcome
{
    int successes = 0;
    int fails = 0;
    int quits = 0;
    int finishes = 0;
    int errType = -1;
    int errCode = 0;
    QString err;
    QString body;
    QList<float> progress;
    bool deleted = false;

    int outcomes() const { return successes + fails + quits; }
};

template<typename Request>
void zmWatch(Request *request, ZmOutcome *out)
{
    QObject::connect(request, &Request::onSuccess, [out](const QString &body) {
        ++out->successes;
        out->body = body;
    });
    QObject::connect(request, &Request::onFail, [out](int type, int code, const QString &err) {
        ++out->fails;
        out->errType = type;
        out->errCode = code;
        out->err = err;
    });
    QObject::connect(request, &Request::onQuit, [out] { ++out->quits; });
    QObject::connect(request, &Request::onFinish, [out] { ++out->finishes; });
    QObject::connect(request, &QObject::destroyed, [out] { out->deleted = true; });
}

inline void zmWatchProgress(ZmHttpFileRequest *request, ZmOutcome *out)
{
    QObject::connect(request, &ZmHttpFileRequest::onProgress, [out](float p) { out->progress.append(p); });
}

// Deletes a request still open when the test leaves the scope (after a failed
// check), so that it cannot report into the variables of a later test.
template<typename Request>
struct ZmRequestGuard
{
    QPointer<Request> request;
    ~ZmRequestGuard() { delete request.data(); }
};

// Waits until the request is gone, then a moment more for stray signals.
inline bool zmWaitDeleted(const ZmOutcome &out, int timeoutMs = 60000)
{
    const bool ok = QTest::qWaitFor([&out] { return out.deleted; }, timeoutMs);
    QCoreApplication::processEvents();
    QTest::qWait(20);
    return ok;
}

// A file's bytes, or empty when it cannot be read.
inline QByteArray zmReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `data` to `path`, making its folder first.
inline bool zmWriteFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A fault of `kind` on the served `path`; the caller sets what else it needs.
inline DevSchoolFault zmFault(DevSchoolFault::Kind kind, const QString &path)
{
    DevSchoolFault f;
    f.kind = kind;
    f.path = path;
    return f;
}

// `size` bytes of a pattern that does not repeat at any short period, so a
// shifted or spliced copy never compares equal.
inline QByteArray zmPatternBytes(int size, int step, int drift)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * step + i / drift) & 0xff);
    return bytes;
}

// The download stall check's clock for a test: it moves only when the test
// moves it, so no transfer is judged stalled because the machine was slow,
// and a stalled one is judged so as soon as the test lets the time pass.
struct ZmTestStallClock
{
    static const int kWindowMs = 5000;
    // Read by the downloads' worker threads as well.
    static std::atomic<qint64> &nowMs()
    {
        static std::atomic<qint64> ms{1000000};
        return ms;
    }
    static qint64 read() { return nowMs().load(); }
    static void install()
    {
        ZmHttpManager::Options options = ZmHttpManager::instance()->options();
        options.downloads.stallPollMs = 20;
        options.downloads.stallWindowMs = kWindowMs;
        options.downloads.clock = read;
        ZmHttpManager::instance()->setOptions(options);
    }
    // Lets stall windows pass until the request has ended.
    static bool passUntilDeleted(const ZmOutcome &out)
    {
        return QTest::qWaitFor(
            [&out] {
                nowMs() += kWindowMs + 1;
                return out.deleted;
            },
            60000);
    }
};
