#pragma once

#include "utils/zmappconfig.h"
#include "utils/zmunzipthread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// Class record of the courseware pane tests: teacher (uid 200), student
// (uid 209), supervisor (uid 219), room "5001", material 1; the own role is
// `ownType` (0, 1 or 3).
namespace PaneTest {

constexpr int TeacherUid = 200;
constexpr int StudentUid = 209;
constexpr int OtherStudentUid = 217;
constexpr int SupervisorUid = 219;

inline int uidOf(int type)
{
    return type == 0 ? TeacherUid : type == 3 ? SupervisorUid : StudentUid;
}

inline ZmAppUserInfo member(int type, int uid)
{
    ZmAppUserInfo m;
    m.type = type;
    m.id = uid / 8;
    m.uid = uid;
    m.name = QStringLiteral("member %1").arg(uid);
    return m;
}

inline void setClass(int ownType, bool handUp = false)
{
    ZmClassRoomInfo info;
    info.roomId = QStringLiteral("5001");
    info.materialId = 1;
    info.handUp = handUp;
    info.members = {member(0, TeacherUid), member(1, StudentUid), member(1, OtherStudentUid),
                    member(3, SupervisorUid)};
    ZmAppConfig::instance().setClassInfo(info);
    ZmAppUserInfo self = ZmAppConfig::instance().userInfo();
    self.type = ownType;
    self.uid = uidOf(ownType);
    self.id = self.uid / 8;
    ZmAppConfig::instance().setUserInfo(self);
}

// Copies the files of folder `from` into the material folder `to` as an
// extraction leaves it (with its completion marker); true when `to` then
// holds a courseware page.
inline bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            return false;
    }
    QFile marker(to + QLatin1Char('/') + ZmUnzipThread::completeMarkerName());
    if (!marker.open(QIODevice::WriteOnly))
        return false;
    marker.close();
    return QFile::exists(to + "/template.html");
}

} // namespace PaneTest
