#pragma once

// The signalling SDK of this installation: a client of the signalling relay
// of the local school services, spoken to over a WebSocket.
//
// Every service object runs a thread of its own. Calls may be made from any
// thread; they are carried out, in call order, on the service's thread, and
// every callback is made on that thread.
//
// Texts handed to callbacks are UTF-8 slices of the received frame (or of
// the service's own buffer), valid only during the call, and are NOT
// zero-terminated: read exactly the given number of bytes.
//
// The relay's address is taken from the environment variable
// ZM_SIGNAL_RELAY_URL ("ws://127.0.0.1:<port>") at each login; only loopback
// addresses are accepted.

#include <cstddef>

namespace agora_sdk_win {

// Codes of onLogout.
enum LogoutCode {
    LogoutOrderly = 101,        // after logout()
    LogoutConnectionLost = 102, // the connection to the relay broke
    LogoutElsewhere = 103,      // the account logged in elsewhere, or was removed
};

// Codes of onLoginFailed, onChannelJoinFailed and onMessageSendError.
enum ErrorCode {
    ErrorNone = 0,
    ErrorRefused = 1,        // the relay refused the token or the request
    ErrorUnreachable = 2,    // no relay address, or it could not be reached
    ErrorNotLoggedIn = 3,    // the call needs a login first
    ErrorCancelled = 4,      // the login was ended by logout()
    ErrorNotInChannel = 5,   // channel message outside a joined channel
    ErrorPeerOffline = 6,    // one-to-one message to an account that is not online
    ErrorBadRequest = 7,     // the relay did not understand the request
};

class ICallBack
{
public:
    virtual ~ICallBack() = default;

    virtual void onLoginSuccess(unsigned int uid, int fd) { (void)uid; (void)fd; }
    virtual void onLoginFailed(int code) { (void)code; }
    virtual void onLogout(int code) { (void)code; }

    virtual void onChannelJoined(const char *channel, unsigned int channelSize)
    { (void)channel; (void)channelSize; }
    virtual void onChannelJoinFailed(const char *channel, unsigned int channelSize, int code)
    { (void)channel; (void)channelSize; (void)code; }
    virtual void onChannelLeaved(const char *channel, unsigned int channelSize, int code)
    { (void)channel; (void)channelSize; (void)code; }
    virtual void onChannelUserJoined(const char *account, unsigned int accountSize, unsigned int uid)
    { (void)account; (void)accountSize; (void)uid; }
    virtual void onChannelUserLeaved(const char *account, unsigned int accountSize, unsigned int uid)
    { (void)account; (void)accountSize; (void)uid; }

    virtual void onMessageSendError(const char *messageId, unsigned int messageIdSize, int code)
    { (void)messageId; (void)messageIdSize; (void)code; }
    virtual void onMessageSent(const char *messageId, unsigned int messageIdSize)
    { (void)messageId; (void)messageIdSize; }
    virtual void onPeerMessage(const char *account, unsigned int accountSize, unsigned int uid,
                               const char *message, unsigned int messageSize)
    { (void)account; (void)accountSize; (void)uid; (void)message; (void)messageSize; }
    virtual void onChannelMessage(const char *channel, unsigned int channelSize,
                                  const char *account, unsigned int accountSize, unsigned int uid,
                                  const char *message, unsigned int messageSize)
    {
        (void)channel; (void)channelSize; (void)account; (void)accountSize; (void)uid;
        (void)message; (void)messageSize;
    }

    // All attributes of a user as a JSON object text (empty when not online).
    virtual void onUserAttributes(const char *account, unsigned int accountSize,
                                  const char *attributes, unsigned int attributesSize)
    { (void)account; (void)accountSize; (void)attributes; (void)attributesSize; }
    // Online status of a user: "1" online, "0" not.
    virtual void onUserStatus(const char *account, unsigned int accountSize,
                              const char *status, unsigned int statusSize)
    { (void)account; (void)accountSize; (void)status; (void)statusSize; }
};

class IAgoraSignal
{
public:
    virtual void callbackSet(ICallBack *handler) = 0;

    virtual void login(const char *appId, size_t appIdSize,
                       const char *account, size_t accountSize,
                       const char *token, size_t tokenSize,
                       unsigned int uid,
                       const char *deviceId, size_t deviceIdSize,
                       int retryTimeSec, int retryCount) = 0;
    virtual void logout() = 0;

    virtual void channelJoin(const char *channel, size_t channelSize) = 0;
    virtual void channelLeave(const char *channel, size_t channelSize) = 0;
    virtual void channelSendMessage(const char *channel, size_t channelSize,
                                    const char *message, size_t messageSize,
                                    const char *messageId, size_t messageIdSize) = 0;
    virtual void peerSendMessage(const char *account, size_t accountSize, unsigned int uid,
                                 const char *message, size_t messageSize,
                                 const char *messageId, size_t messageIdSize) = 0;

    virtual void setAttribute(const char *name, size_t nameSize,
                              const char *value, size_t valueSize) = 0;
    virtual void getUserAttributes(const char *account, size_t accountSize) = 0;
    virtual void queryUserStatus(const char *account, size_t accountSize) = 0;

    // Ends the connection and the service's thread and frees the object. No
    // callback is made once it returns.
    virtual void release() = 0;

protected:
    virtual ~IAgoraSignal() = default;
};

} // namespace agora_sdk_win

// Creates a service object for an application id; null when the id is empty.
agora_sdk_win::IAgoraSignal *getAgoraSDKInstanceWin(const char *appId, size_t appIdSize);
