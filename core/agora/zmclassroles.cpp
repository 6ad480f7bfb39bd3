/*
 * Sorts the members of one class record into a teacher, students and drawers in the constructor,
 * then answers from those copies or from the account number alone. A changed record does not reach
 * an existing object, so current() has to be called again.
 */
#include "zmclassroles.h"

ZmClassRoles::ZmClassRoles(const ZmClassRoomInfo &room)
{
    for (const ZmAppUserInfo &member : room.members) {
        if (member.uid <= 0 || roleOf(member.uid) != member.type)
            continue; // a record whose account does not carry its role counts for nothing
        if (member.type == Teacher && m_teacher == 0)
            m_teacher = member.uid;
        else if (member.type == Student)
            m_students.append(member.uid);
    }
    // Needs the finished student list: a uid in paintEnaList that is no student of this lesson is
    // left out.
    for (int uid : room.paintEnaList) {
        if (m_students.contains(uid))
            m_drawers.append(uid);
    }
}

ZmClassRoles ZmClassRoles::current()
{
    return ZmClassRoles(ZmAppConfig::instance().classInfo());
}

int ZmClassRoles::roleOf(int account)
{
    // Account 43 gives 43 % 8 = 3, a supervisor. Without the check, account 0 would come out as
    // Teacher.
    return account > 0 ? account % 8 : -1;
}

bool ZmClassRoles::isTeacher(int account) const
{
    return account > 0 && account == m_teacher;
}

bool ZmClassRoles::isStudent(int account) const
{
    return account > 0 && m_students.contains(account);
}

bool ZmClassRoles::isSupervisor(int account)
{
    return roleOf(account) == Supervisor;
}

bool ZmClassRoles::isMember(int account) const
{
    return isTeacher(account) || isStudent(account) || isSupervisor(account);
}

bool ZmClassRoles::mayControl(int account, bool vouched) const
{
    return vouched && (isTeacher(account) || isSupervisor(account));
}

bool ZmClassRoles::mayDraw(int account, bool vouched) const
{
    return vouched && (isTeacher(account) || m_drawers.contains(account));
}

bool ZmClassRoles::speaksForItself(int account, int named, bool vouched) const
{
    return vouched && account > 0 && account == named && isMember(account);
}
