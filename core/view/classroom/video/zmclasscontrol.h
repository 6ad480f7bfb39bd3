#pragma once

#include "agora/zmlivedevice.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The contents of the classroom's "classcontrol" messages. Every content
// carries "contentType" (text) and "userId" (int); flags named "open" are the
// integers 1 and 0; volumes are doubles.
namespace ZmClassControl {

QString kind(); // "classcontrol"

// contentType values
QString openVolumeType();  // "OpenVolume"
QString canDoodleType();   // "CanDoodle"
QString kickOffType();     // "kickOff"
QString queryDeviceType(); // "QueryDevice"
QString deviceInfoType();  // "DeviceInfo"
QString setDeviceType();   // "SetDevice"
QString giveAwardType();   // "GiveAward"
QString handUpType();      // "HandUp"

// "type" values of SetDevice
QString setAudio();       // "setAudio"
QString setMicphone();    // "setMicphone"
QString setCamera();      // "setCamera"
QString audioVolume();    // "audioVolume"
QString micphoneVolume(); // "micphoneVolume"

QJsonObject openVolume(int userId, bool open);
QJsonObject canDoodle(int userId, bool open);
QJsonObject kickOff(int userId);
QJsonObject queryDevice(int userId, int queryId);
// {"name", "id", "active"} per device.
QJsonObject deviceInfo(int userId, int queryId, double audioVolumeValue, double micVolumeValue,
                       const QList<ZmLiveDevice> &speakers, const QList<ZmLiveDevice> &microphones,
                       const QList<ZmLiveDevice> &cameras);
// type: setAudio, setMicphone or setCamera.
QJsonObject setDevice(int userId, const QString &type, const QString &deviceId);
// type: audioVolume or micphoneVolume.
QJsonObject setDeviceVolume(int userId, const QString &type, double volume);
QJsonObject giveAward(int userId, int number);
QJsonObject handUp(int userId, bool open);

} // namespace ZmClassControl
