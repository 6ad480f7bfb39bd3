#pragma once

#include "devschool.h"
#include "devschoolrelay.h"
#include "devschoolstate.h"
#include "relaypeer.h"

#include <QString>
#include <QUrl>

#include <memory>

// The local school without demo data, for the tests of its relay: start it
// in initTestCase, stop it in cleanupTestCase.
class RelaySchool
{
public:
    bool startSchool()
    {
        DevSchool::Options options;
        options.seedDemo = false;
        m_school = std::make_unique<DevSchool>(options);
        // These tests name their own channels, not lessons: no admission.
        relay()->setChannelCheck(DevSchoolRelay::SignalService, nullptr);
        return m_school->start();
    }
    void stopSchool() { m_school.reset(); }

    DevSchoolRelay *relay() const { return m_school->module<DevSchoolRelay>(); }
    QUrl url() const { return relay()->url(); }
    QString token(const QString &account) { return m_school->state().issueSignalToken(account); }
    DevSchoolState &state() { return m_school->state(); }
    DevSchool &school() { return *m_school; }

    // Logs a new peer in under `account` with a freshly issued token and, when
    // given, joins `channel`; null when either fails.
    std::unique_ptr<RelayPeer> online(const QString &account, const QString &channel = QString())
    {
        auto peer = std::make_unique<RelayPeer>();
        if (!peer->login(url(), account, token(account)))
            return nullptr;
        if (!channel.isEmpty() && !peer->join(channel))
            return nullptr;
        return peer;
    }

private:
    std::unique_ptr<DevSchool> m_school;
};
