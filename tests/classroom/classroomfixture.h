#pragma once

// A lesson as the classroom's tests need it: the signed-in user, the class
// with its members, the class session over the live engine's test mode, and
// a window that carries the classroom form the video area fills.

#include "agora/zmagoralivemanager.h"
#include "ui_zmclassroomview.h"
#include "utils/zmappconfig.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>

namespace ZmClassroomTest {

// uid = server id * 8 + role
const int kTeacherId = 57;
const int kTeacher = kTeacherId * 8 + 0; // 456
const int kStudent17 = 2 * 8 + 1;        // 17
const int kStudent33 = 4 * 8 + 1;        // 33
const int kSupervisor = 9 * 8 + 3;       // 75 (no lesson member)

inline ZmAppUserInfo member(int uid, const QString &name)
{
    ZmAppUserInfo m;
    m.uid = uid;
    m.id = uid / 8;
    m.type = uid % 8;
    m.name = name;
    return m;
}

// The class of room 812: the teacher, then the students 17 and 33.
inline ZmClassRoomInfo lesson(const QString &roomId = QStringLiteral("812"))
{
    ZmClassRoomInfo c;
    c.roomId = roomId;
    c.lessonName = QStringLiteral("Reading");
    c.members = {member(kTeacher, QStringLiteral("Ms Teacher")), member(kStudent17, QStringLiteral("Anna")),
                 member(kStudent33, QStringLiteral("Ben"))};
    return c;
}

// Signs `uid` in (its role is uid % 8) and sets the class.
inline void enter(int uid, const ZmClassRoomInfo &c = lesson())
{
    ZmAppUserInfo own = member(uid, QStringLiteral("Own"));
    for (const ZmAppUserInfo &m : c.members) {
        if (m.uid == uid)
            own = m;
    }
    ZmAppConfig::instance().setUserInfo(own);
    ZmAppConfig::instance().setClassInfo(c);
}

// Starts the class session on the engine's test mode (the engine is made
// once; a later call changes the session's own uid).
inline KaLiveTestControl *startSession(int ownUid)
{
    KaLiveEngineManager::instance().setTestMode(true);
    ZmAgoraLiveManager::instance().init(
        QStringLiteral("app"), QStringLiteral("token"),
        {QStringLiteral("Own"), QStringLiteral("WIN32"), QString::number(ownUid), QStringLiteral("Debian 12"),
         QString(), QStringLiteral("3.4.3")});
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    KaLiveTestControl *control = KaLiveEngineManager::instance().testControl();
    control->clearCalls();
    return control;
}

// A window with the classroom form.
struct RoomWindow
{
    RoomWindow()
    {
        window.reset(new QWidget);
        form.setupUi(window.get());
    }
    std::unique_ptr<QWidget> window;
    Ui::ZmClassRoomView form;
};

} // namespace ZmClassroomTest
