#pragma once

#include "kaliveparams.h"
#include "orvel_global.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class KaLiveObject;

// One recorded call of the engine in test mode.
struct ORVEL_EXPORT KaLiveCall
{
    QString api;       // "engine", "devices", "mixer" or "channel"
    int position = -1; // the operation's position within its interface
    QString name;      // the operation's name
    QVariantList args; // its arguments; views as "view:<address>" or "null",
                       // join parameters as a map {uid, channel, key, captureMode}

    // "name(arg,arg,...)", maps as {key=value,...} in key order.
    QString text() const;
};

// The controls of the engine in test mode. Thread-safe.
//
// In test mode the engine records every call and, while auto replies are on
// (the default), answers as the real engine does, queued to the thread of
// its KaLiveObject: start() -> onLiveInvalidated; enumerateDevices() and
// setDeviceMap() -> onLiveDeviceUpdate; join() -> onLiveJoinSuccess(own uid)
// and isInChannel() true until leave(); audio mixer start/pause/resume/stop
// -> "audio_mix_event" playing/paused/playing/stopped. Nothing else happens on its own:
// the test raises the other notifications.
class ORVEL_EXPORT KaLiveTestControl
{
public:
    QList<KaLiveCall> calls() const;
    // text() of every call, in order.
    QStringList callTexts() const;
    void clearCalls();

    // The device map the device manager reports; the virtual devices by default.
    void setDeviceMap(const KaLiveDeviceMap &map);
    // Whether messageChannel() returns a channel (default true) or null.
    void setMessageChannelAvailable(bool available);
    void setAutoReplies(bool on);
    // What the audio mixer reports as duration and position.
    void setMixerTimes(int durationMs, int positionMs);
    // Overrides what isInChannel() returns.
    void setInChannel(bool inChannel);

    KaLiveObject *liveObject() const;
    // Runs emit(liveObject()) in the calling thread.
    void raise(const std::function<void(KaLiveObject *)> &emitter);
    // Runs emit(liveObject()) in a thread of its own, as an engine thread
    // would, and returns when it has finished.
    void raiseFromThread(const std::function<void(KaLiveObject *)> &emitter);

    // Made and owned by the engine.
    explicit KaLiveTestControl(class OrvelEngine *engine);
    ~KaLiveTestControl();
    KaLiveTestControl(const KaLiveTestControl &) = delete;
    KaLiveTestControl &operator=(const KaLiveTestControl &) = delete;

private:
    class OrvelEngine *m_engine;
};
