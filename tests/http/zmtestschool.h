#pragma once

// The local school services started in-process for one test, with the HTTP
// client set up to trust its certificate and to use its API.

#include "devschool.h"
#include "devschoolfaults.h"
#include "devschoolstate.h"
#include "http/zmhttpapi.h"
#include "http/zmhttpfilerequest.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest/QtTest>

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
