#pragma once

#include "utils/zmappconfig.h"

#include <QApplication>

// Class record of the tests: teacher 25 (live id 200) and student 26 (209);
// the own role is ownType.
inline void zmSetClass(int ownType)
{
    ZmClassRoomInfo info;
    info.roomId = QStringLiteral("5001");
    ZmAppUserInfo teacher;
    teacher.type = 0;
    teacher.id = 25;
    teacher.uid = 200;
    ZmAppUserInfo student;
    student.type = 1;
    student.id = 26;
    student.uid = 209;
    info.members = {teacher, student};
    ZmAppConfig::instance().setClassInfo(info);
    ZmAppUserInfo self = ZmAppConfig::instance().userInfo();
    self.type = ownType;
    self.uid = ownType == 0 ? 200 : 209;
    ZmAppConfig::instance().setUserInfo(self);
}

// Test main for Qt WebEngine: shared GL contexts before the application.
#define ZM_WEBENGINE_TEST_MAIN(TestObject)                         \
    int main(int argc, char *argv[])                               \
    {                                                              \
        ZmTest::isolateEnvironment();                              \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);\
        QApplication app(argc, argv);                              \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }
