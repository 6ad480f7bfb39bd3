#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// A consumer of classroom messages. Used as a second base beside a QObject or
// QWidget base: an implementor registers itself with
// ZmAgoraLiveNotify::addMessageHandler in its constructor and removes itself
// in its destructor.
//
// Sender trust: `sender` in handle() is the account that the signalling
// service stamped on the message when senderVouched() is true; otherwise it is
// only what the envelope claims (the live engine's message channel carries
// the peer's own word). A handler that obeys a command only from a certain
// role must return true from requiresVouchedSender() for that message: it
// then receives the message only with a vouched sender, exactly once, even
// when an unvouched copy of the same message arrived first.
class ZmAgoraLiveMessageHandler
{
public:
    virtual bool accepts(const QString &type) = 0;
    virtual void handle(const QString &type, const QVariantMap &content, int sender, int userId) = 0;
    // Sends a message of kind `type` with `content` to `userId` (0: everybody).
    virtual void send(const QString &type, const QJsonObject &content, int userId);
    // True when this message may be obeyed only if the signalling service
    // vouched for its sender (role-bound commands). Default: false.
    virtual bool requiresVouchedSender(const QString &type, const QVariantMap &content) const;

    // While handle() runs: true when the sender was stamped by the signalling
    // service, false when it is only claimed by the message itself.
    static bool senderVouched();

protected:
    ~ZmAgoraLiveMessageHandler() = default;
};
