/*
 * Builds the JSON contents of the "classcontrol" messages and holds the texts that identify them.
 * Each builder starts from one helper that fills in contentType and userId, then adds the fields
 * of its own message. The receiving side compares against the same text functions, so sender and
 * receiver cannot drift apart within the program. There is no shared state, and arguments are not
 * checked here: ranges and permissions are the receiver's job.
 */
#include "zmclasscontrol.h"

#include <QJsonArray>

namespace ZmClassControl {

namespace {

QJsonObject content(const QString &type, int userId)
{
    return QJsonObject{{QStringLiteral("contentType"), type}, {QStringLiteral("userId"), userId}};
}

// Writes the flag as a number, so openVolume(7, false) gives contentType "OpenVolume", userId 7,
// open 0.
QJsonObject withOpen(const QString &type, int userId, bool open)
{
    QJsonObject c = content(type, userId);
    c.insert(QStringLiteral("open"), open ? 1 : 0);
    return c;
}

// Keeps the order of the list, and an empty list gives an empty array, so the key in DeviceInfo is
// present even without devices.
QJsonArray devices(const QList<ZmLiveDevice> &list)
{
    QJsonArray out;
    for (const ZmLiveDevice &d : list)
        out.append(QJsonObject{{QStringLiteral("name"), d.name}, {QStringLiteral("id"), d.id},
                               {QStringLiteral("active"), d.selected}});
    return out;
}

} // namespace

QString kind() { return QStringLiteral("classcontrol"); }
// These texts travel between clients and are compared exactly, including case: "kickOff" starts
// with a small letter, its neighbours do not.
QString openVolumeType() { return QStringLiteral("OpenVolume"); }
QString canDoodleType() { return QStringLiteral("CanDoodle"); }
QString kickOffType() { return QStringLiteral("kickOff"); }
QString queryDeviceType() { return QStringLiteral("QueryDevice"); }
QString deviceInfoType() { return QStringLiteral("DeviceInfo"); }
QString setDeviceType() { return QStringLiteral("SetDevice"); }
QString giveAwardType() { return QStringLiteral("GiveAward"); }
QString handUpType() { return QStringLiteral("HandUp"); }
QString setAudio() { return QStringLiteral("setAudio"); }
QString setMicphone() { return QStringLiteral("setMicphone"); }
QString setCamera() { return QStringLiteral("setCamera"); }
QString audioVolume() { return QStringLiteral("audioVolume"); }
QString micphoneVolume() { return QStringLiteral("micphoneVolume"); }

QJsonObject openVolume(int userId, bool open)
{
    return withOpen(openVolumeType(), userId, open);
}

QJsonObject canDoodle(int userId, bool open)
{
    return withOpen(canDoodleType(), userId, open);
}

QJsonObject kickOff(int userId)
{
    return content(kickOffType(), userId);
}

// queryId is the uid of the asker. The answer carries it back, which lets the asker pick out its
// own answer.
QJsonObject queryDevice(int userId, int queryId)
{
    QJsonObject c = content(queryDeviceType(), userId);
    c.insert(QStringLiteral("queryId"), queryId);
    return c;
}

QJsonObject deviceInfo(int userId, int queryId, double audioVolumeValue, double micVolumeValue,
                       const QList<ZmLiveDevice> &speakers, const QList<ZmLiveDevice> &microphones,
                       const QList<ZmLiveDevice> &cameras)
{
    QJsonObject c = content(deviceInfoType(), userId);
    c.insert(QStringLiteral("queryId"), queryId);
    // The keys are "audioVolume" and "micVolume"; the latter differs from the SetDevice type
    // "micphoneVolume".
    c.insert(QStringLiteral("audioVolume"), audioVolumeValue);
    c.insert(QStringLiteral("micVolume"), micVolumeValue);
    c.insert(QStringLiteral("devices"), QJsonObject{{QStringLiteral("audio"), devices(speakers)},
                                                    {QStringLiteral("micphone"), devices(microphones)},
                                                    {QStringLiteral("camera"), devices(cameras)}});
    return c;
}

QJsonObject setDevice(int userId, const QString &type, const QString &deviceId)
{
    QJsonObject c = content(setDeviceType(), userId);
    c.insert(QStringLiteral("type"), type);
    c.insert(QStringLiteral("deviceId"), deviceId);
    return c;
}

// Shares the contentType with setDevice; the receiver reads either "deviceId" or "volume"
// depending on "type".
QJsonObject setDeviceVolume(int userId, const QString &type, double volume)
{
    QJsonObject c = content(setDeviceType(), userId);
    c.insert(QStringLiteral("type"), type);
    c.insert(QStringLiteral("volume"), volume);
    return c;
}

// number is the member's new total, not an increment, so a repeated message does not count twice.
QJsonObject giveAward(int userId, int number)
{
    QJsonObject c = content(giveAwardType(), userId);
    c.insert(QStringLiteral("number"), number);
    c.insert(QStringLiteral("open"), 1);
    return c;
}

QJsonObject handUp(int userId, bool open)
{
    return withOpen(handUpType(), userId, open);
}

} // namespace ZmClassControl
