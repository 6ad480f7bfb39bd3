#pragma once

#include "utils/zmappconfig.h"

#include <QVector>

// Who may say what in the current lesson. Every answer is about a sender
// account number as the signalling relay stamped it (uid = server id * 8 +
// role); a claimed sender (one the relay did not vouch for) is never the
// lesson's teacher or a supervisor here.
//
// The lesson's members come from the class record: its teacher (the member
// of role 0), its students (role 1); supervisors (role 3) are not listed in a
// lesson and may look into any lesson.
class ZmClassRoles
{
public:
    // Roles of the account numbers.
    enum Role { Teacher = 0, Student = 1, Supervisor = 3 };

    explicit ZmClassRoles(const ZmClassRoomInfo &room);
    // The lesson of the session state (ZmAppConfig::classInfo()).
    static ZmClassRoles current();

    static int roleOf(int account);

    // The lesson's own teacher (not any teacher account).
    bool isTeacher(int account) const;
    bool isStudent(int account) const;
    static bool isSupervisor(int account);
    // Teacher, one of its students, or a supervisor.
    bool isMember(int account) const;

    // May change another participant's state (award, drawing permission,
    // microphone, devices, kick-off, pages and media, clearing the drawing,
    // class state): the lesson's teacher or a supervisor, vouched for.
    bool mayControl(int account, bool vouched) const;
    // May draw on the shared page: the lesson's teacher, or one of its
    // students whom the teacher allowed to draw, vouched for.
    bool mayDraw(int account, bool vouched) const;
    // May report on its own state (hand raised, own microphone): the
    // participant the message names, vouched for.
    bool speaksForItself(int account, int named, bool vouched) const;

private:
    int m_teacher = 0;
    QVector<int> m_students;
    QVector<int> m_drawers;
};
