#pragma once

#include "devschool.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class DevSchoolRelayThread;
struct DevSchoolRelayAuth;

// The WebSocket relay of the signalling and live stand-ins, on 127.0.0.1.
// It runs on a thread of its own, so it keeps serving while the thread that
// owns the DevSchool is blocked. Every public call is thread-safe.
//
// Limits: a frame before the login carries at most 16 KiB, after it 1 MiB;
// a connection without a login after 5 s is closed; a connection that has
// more than 8 MiB waiting to be sent to it (it does not read) is dropped.
//
// Protocol: one JSON object per text frame. Client requests carry "op",
// relay frames carry "ev". The first request must be a login:
//
//   {"op":"login","service":S,"account":A,"token":T,"appId":I}
//        -> {"ev":"loginOk","account":A,"uid":N}
//         | {"ev":"loginFailed","code":1}, then the relay closes
//   {"op":"logout"}                      -> {"ev":"loggedOut","code":101}, close
//   {"op":"join","channel":C}            -> {"ev":"joined","channel":C,"members":[...]}
//                                         | {"ev":"joinFailed","channel":C,"code":N}
//                                           others in C: {"ev":"memberJoined","channel":C,"account":A}
//   {"op":"leave","channel":C}           -> {"ev":"left","channel":C,"code":0}
//                                           others in C: {"ev":"memberLeft","channel":C,"account":A}
//   {"op":"channelMessage","channel":C,"id":M,"text":X[,"data":D]}
//        -> {"ev":"sent","id":M} | {"ev":"sendFailed","id":M,"code":N}
//           others in C: {"ev":"channelMessage","channel":C,"from":A,"text":X[,"data":D]}
//   {"op":"peerMessage","to":B,"id":M,"text":X[,"data":D]}
//        -> {"ev":"sent","id":M} | {"ev":"sendFailed","id":M,"code":N}
//           B: {"ev":"peerMessage","from":A,"text":X[,"data":D]}
//   {"op":"setAttr","name":K,"value":V}  (no answer)
//                                         | {"ev":"error","op":"setAttr","code":8} past the bounds
//   {"op":"queryStatus","account":B}     -> {"ev":"status","account":B,"online":bool}
//   {"op":"getAttrs","account":B}        -> {"ev":"attrs","account":B,"attrs":{..}|null}
//   anything else                        -> {"ev":"error","op":..,"code":7}
//
// "from" is always the account of the sending connection; a sender named in
// a request is ignored. "data" is any JSON value, passed on unchanged.
// Services ("signal", "live", ...) are separate worlds: accounts, channels
// and attributes of one are not seen by another. A second login of an
// account in a service ends the first with {"ev":"loggedOut","code":103}.
// A connection's attributes and channels end with its login. A login keeps
// at most 32 attributes, names of at most 64 and values of at most 4096
// characters; a setAttr past these is refused and changes nothing. In a
// service with a channel check (below), status and attributes of an account
// are told only to an account that shares a channel with it: to any other
// it reads as offline, without attributes.
class DevSchoolRelay : public DevSchoolModule
{
public:
    // Decides whether a login to a service is accepted.
    using Authenticator = std::function<bool(const QString &account, const QString &token)>;

    // Decides whether an account may join a channel of a service.
    using ChannelCheck = std::function<bool(const QString &account, const QString &channel)>;

    static const QString SignalService; // "signal": tokens from the school API

    explicit DevSchoolRelay(DevSchoolState &state);
    ~DevSchoolRelay() override;

    void installRoutes(httplib::Server &server) override;
    bool start() override;
    void stop() override;

    // Before start(): the port to listen on (0, the default: any free port).
    void setListenPort(quint16 port);
    // Before start(): how long a connection may stay without a login before
    // it is closed.
    void setLoginTimeout(int ms);
    // Adds or replaces the login check of a service. Logins to a service
    // without a check are refused.
    void setAuthenticator(const QString &service, Authenticator check);

    // Adds, replaces or (with an empty check) removes the channel admission
    // of a service. In a service with a check, a join that the check refuses
    // fails ({"ev":"joinFailed","code":1}) and a peer message reaches only an
    // account that shares a channel with its sender (otherwise "sendFailed"
    // code 5). A service without a check admits every join and peer message.
    // The school checks the signalling service: a lesson's channel (its id)
    // admits the lesson's teacher, its students and supervisors.
    void setChannelCheck(const QString &service, ChannelCheck check);

    quint16 port() const;
    QUrl url() const; // ws://127.0.0.1:<port>

    // Test controls. Each returns whether the account was found.
    // Cuts the connection without a word, as a broken network would.
    bool dropConnection(const QString &account, const QString &service = SignalService);
    // Ends the login with {"ev":"loggedOut","code":code} and closes.
    bool kickAccount(const QString &account, int code = 103, const QString &service = SignalService);
    // Takes the account out of a channel, as if it had left.
    bool removeFromChannel(const QString &channel, const QString &account,
                           const QString &service = SignalService);

    // Inspection.
    bool isOnline(const QString &account, const QString &service = SignalService) const;
    QStringList members(const QString &channel, const QString &service = SignalService) const;
    // Names of the account's attributes in the order they were first set.
    QStringList attributeNames(const QString &account, const QString &service = SignalService) const;

private:
    DevSchoolState &m_state;
    std::unique_ptr<DevSchoolRelayAuth> m_auth;
    quint16 m_listenPort = 0;
    int m_loginTimeoutMs = 5000;
    DevSchoolRelayThread *m_thread = nullptr;
};
