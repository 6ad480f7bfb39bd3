#pragma once

#include "orvel_global.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// Device kinds of the device map.
enum KaLiveDeviceKind {
    KaLiveMicrophone = 1,
    KaLiveSpeaker = 2,
    KaLiveCamera = 3,
};

// (name, id) pairs of one kind, in the engine's order.
using KaLiveDeviceList = QList<QPair<QString, QString>>;
// Device kind (KaLiveDeviceKind) to its devices.
using KaLiveDeviceMap = QMap<int, KaLiveDeviceList>;

// Ids of the virtual devices, which every engine lists after the real ones.
namespace KaLiveVirtualDevice {
ORVEL_EXPORT extern const char *const TestPatternCamera; // draws the participant's name and a clock
ORVEL_EXPORT extern const char *const ToneMicrophone;    // a 440 Hz sine at half scale
ORVEL_EXPORT extern const char *const SilentMicrophone;  // digital silence
ORVEL_EXPORT extern const char *const NullSpeaker;       // plays into nothing
} // namespace KaLiveVirtualDevice

struct ORVEL_EXPORT KaLiveInitParams
{
    QString appId;
    // Address of the media broker of the school services ("ws://127.0.0.1:<port>/...").
    // Empty: taken from the environment variable ZM_LIVE_BROKER_URL at join.
    QString brokerUrl;
};

struct ORVEL_EXPORT KaLiveJoinParams
{
    QString uid;     // own user id, decimal text
    QString channel; // the lesson's channel
    QString key;     // the channel key the school gave for this channel and uid
    int captureMode = -1; // 0, 1 or 2; -1 keeps the current one
};
