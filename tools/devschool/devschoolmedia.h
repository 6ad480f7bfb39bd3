#pragma once

#include "devschool.h"

#include <QStringList>
#include <QUrl>

class DevSchoolMediaThread;

// The live media service: the SFU (the Janus WebRTC server's VideoRoom) on
// 127.0.0.1 and the broker in front of it, which admits the live engines.
//
// The SFU is started with a generated configuration: loopback only, no STUN
// or TURN, only the VideoRoom plugin and the WebSockets transport, an API
// secret and a room admin key known only to the broker. It is restarted when
// it dies. Nobody but the broker talks to it.
//
// Broker protocol: a WebSocket on 127.0.0.1, one JSON object per text frame;
// client requests carry "op", broker frames carry "ev".
//
//   {"op":"join","channel":C,"uid":U,"key":K}
//        -> {"ev":"joined","uid":U,"publishers":[uid...]}
//         | {"ev":"joinFailed","reason":R,"retry":bool}
//           A key that the school did not issue for C and U is refused (and the
//           connection closed). The participant joins C's room as the
//           publisher U; a second join of U in C ends the first
//           ({"ev":"kicked"}).
//   {"op":"publish","sdp":OFFER}        -> {"ev":"answer","sdp":ANSWER} | {"ev":"error",...}
//   {"op":"subscribe","feed":F}         -> {"ev":"offer","feed":F,"sdp":OFFER} | {"ev":"error",...}
//   {"op":"answer","feed":F,"sdp":ANSWER} -> {"ev":"started","feed":F}
//   {"op":"unsubscribe","feed":F}
//   {"op":"message","text":X}           others in C: {"ev":"message","from":U,"text":X}
//   {"op":"mute","kind":1|3,"muted":b}  others in C: {"ev":"mute","uid":U,"kind":k,"muted":b}
//   {"op":"leave"}                      the connection's SFU session ends
// Broker events: {"ev":"publisher","uid":F} (F publishes in C), {"ev":"left","uid":F},
// {"ev":"kicked"}, {"ev":"sfuLost"} (the SFU went away; join again).
// Uids are decimal texts. Sender names in requests are never read.
class DevSchoolMedia : public DevSchoolModule
{
public:
    DevSchoolMedia(DevSchoolState &state, bool enabled);
    ~DevSchoolMedia() override;

    void installRoutes(httplib::Server &) override {}
    bool start() override;
    void stop() override;

    bool isEnabled() const { return m_enabled; }
    // ws://127.0.0.1:<port>; empty when not running.
    QUrl brokerUrl() const;
    // Waits (up to timeoutMs) until the SFU answers.
    bool waitForSfu(int timeoutMs) const;
    // Process id of the SFU (0 when it does not run).
    qint64 sfuPid() const;
    // Test control: kills the SFU without warning; it is started again.
    bool killSfu();
    // Test control: removes the participant from the lesson's room.
    bool kick(const QString &channel, const QString &uid);
    // Uids admitted in a channel, in order of admission.
    QStringList participants(const QString &channel) const;

    // Folder of the generated SFU configuration.
    QString configDir() const;

private:
    DevSchoolState &m_state;
    bool m_enabled;
    DevSchoolMediaThread *m_thread = nullptr;
};

// Where the loopback preload library of the SFU is (next to the programs).
QString devSchoolMediaPreloadPath();
