/*
 * Checks the object that holds the user, update, class and startup settings: its unset values, its
 * setters, the member look-ups and the reading of startup options as text. The helpers build a
 * small class of three members, which most tests load into a ZmAppConfig of their own. Only the
 * singleton test writes to the shared instance. Accessors are used both for reading and for
 * changing records in place, so several tests write through the returned reference and then look
 * the value up again.
 */
#include "zmtestmain.h"

#include "utils/zmappconfig.h"

#include <QJsonValue>

namespace {

// The uid joins both numbers as id * 8 + type, so type 1 with id 10 gives 81 and type 0 with id 7
// gives 56. Expected uids further down are worked out this way, and types 0 to 7 cannot collide.
ZmAppUserInfo member(int type, int id, const QString &name)
{
    ZmAppUserInfo info;
    info.type = type;
    info.id = id;
    info.uid = id * 8 + type;
    info.name = name;
    return info;
}

// The uids are 81, 56 and 89. The tutor, the one member of type 0, sits in the middle, so finding
// the teacher takes a real search and not just the first or last entry.
ZmClassRoomInfo lesson()
{
    ZmClassRoomInfo info;
    info.roomId = QStringLiteral("4711");
    info.lessonName = QStringLiteral("Fractions");
    info.startTime = 1584092460000;
    info.materialId = 9;
    info.members = {member(1, 10, QStringLiteral("pupil")), member(0, 7, QStringLiteral("tutor")),
                    member(1, 11, QStringLiteral("other"))};
    return info;
}

} // namespace

class TestZmAppConfig : public QObject
{
    Q_OBJECT
private slots:
    void defaultsAreUnset()
    {
        ZmAppConfig config;
        // Unset is -1 and not 0, because 0 is the teacher's type.
        QCOMPARE(config.userInfo().type, -1);
        QCOMPARE(config.userInfo().id, 0);
        QCOMPARE(config.userInfo().uid, 0);
        QCOMPARE(config.userInfo().online, false);
        QVERIFY(config.userInfo().name.isEmpty());
        QCOMPARE(config.updateInfo().updateStatus, 0);
        const ZmClassRoomInfo &room = config.classInfo();
        QVERIFY(room.roomId.isEmpty());
        QCOMPARE(room.startTime, 0);
        QCOMPARE(room.materialId, 0);
        QCOMPARE(room.handUp, false);
        QCOMPARE(room.isExperience, false);
        QVERIFY(room.members.isEmpty() && room.paintEnaList.isEmpty() && room.micDisList.isEmpty() && room.prize.isEmpty());
    }

    void instanceIsOneObject()
    {
        // Written through the reference from one call and read through another, which works only
        // if both reach the same object.
        ZmAppConfig::instance().userInfo().type = 1;
        QCOMPARE(ZmAppConfig::instance().userInfo().type, 1);
        QCOMPARE(&ZmAppConfig::instance(), &ZmAppConfig::instance());
    }

    void setClassInfoKeepsMemberOrder()
    {
        ZmAppConfig config;
        config.setClassInfo(lesson());
        QCOMPARE(config.classMembers().size(), 3);
        QCOMPARE(config.classMembers().at(0).name, QStringLiteral("pupil"));
        QCOMPARE(config.classMembers().at(1).name, QStringLiteral("tutor"));
        QCOMPARE(config.classMembers().at(2).name, QStringLiteral("other"));
        QCOMPARE(config.classInfo().roomId, QStringLiteral("4711"));

        // The references are live: a change through them is seen by the look-ups.
        config.classMembers()[0].online = true;
        QVERIFY(config.memberInfo(81).online);
    }

    void lookups_data()
    {
        QTest::addColumn<int>("uid");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("student") << 81 << 1 << "pupil";
        QTest::newRow("teacher") << 56 << 0 << "tutor";
        // 57 would be id 7 with type 1: the tutor's id but another type, so the whole uid must
        // match. 0 is the uid of an unset record and must find nobody.
        QTest::newRow("not a member") << 57 << -1 << "";
        QTest::newRow("zero") << 0 << -1 << "";
    }
    void lookups()
    {
        QFETCH(int, uid);
        QFETCH(int, type);
        QFETCH(QString, name);
        ZmAppConfig config;
        config.setClassInfo(lesson());
        // A miss is no error: it yields an unset record, recognisable by type -1 and an empty
        // name.
        const ZmAppUserInfo found = config.memberInfo(uid);
        QCOMPARE(found.type, type);
        QCOMPARE(found.name, name);
    }

    void teacherLookup()
    {
        ZmAppConfig config;
        config.setClassInfo(lesson());
        QCOMPARE(config.teacherInfo().uid, 56);

        ZmClassRoomInfo noTeacher = lesson();
        // Index 1 is the tutor in lesson(), which leaves two members of type 1.
        noTeacher.members.removeAt(1);
        config.setClassInfo(noTeacher);
        QCOMPARE(config.teacherInfo().type, -1);
        QCOMPARE(config.teacherInfo().uid, 0);
    }

    void updateMemberInfo()
    {
        ZmAppConfig config;
        config.setClassInfo(lesson());

        // Same type and id as the third member, hence the same uid 89. The uid decides which
        // record is replaced, so the name may change and the place in the list stays.
        ZmAppUserInfo changed = member(1, 11, QStringLiteral("renamed"));
        changed.age = 9;
        changed.online = true;
        config.updateMemberInfo(changed);
        QCOMPARE(config.classMembers().at(2).name, QStringLiteral("renamed"));
        QCOMPARE(config.classMembers().at(2).age, 9);
        QVERIFY(config.classMembers().at(2).online);

        // QVector shares its data until one side writes, so this copy keeps the old members even
        // if the update changes the list.
        const QVector<ZmAppUserInfo> before = config.classMembers();
        // Uid 793 belongs to nobody in the class; an update for a stranger must neither add a
        // member nor touch the others.
        config.updateMemberInfo(member(1, 99, QStringLiteral("stranger")));
        QCOMPARE(config.classMembers().size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(config.classMembers().at(i).name, before.at(i).name);
    }

    void settersCopyWholeRecords()
    {
        ZmAppConfig config;
        ZmAppUserInfo user = member(3, 5, QStringLiteral("boss"));
        user.agoraToken = QStringLiteral("token");
        // Type 3 with id 5 gives uid 5 * 8 + 3 = 43.
        config.setUserInfo(user);
        QCOMPARE(config.userInfo().uid, 43);
        QCOMPARE(config.userInfo().agoraToken, QStringLiteral("token"));

        ZmAppUpdateInfo update{QStringLiteral("http://127.0.0.1/get"), QStringLiteral("fixes"), QStringLiteral("3.5.0"), 2};
        config.setUpdateInfo(update);
        QCOMPARE(config.updateInfo().versionName, QStringLiteral("3.5.0"));
        QCOMPARE(config.updateInfo().updateStatus, 2);

        // Replacing the class drops the old record entirely.
        config.setClassInfo(lesson());
        // Put in through the live reference under the pupil's uid, so the class holds something
        // that only a full replacement clears.
        config.classInfo().prize.insert(81, 3);
        config.setClassInfo(ZmClassRoomInfo());
        QVERIFY(config.classInfo().prize.isEmpty());
        QVERIFY(config.classMembers().isEmpty());
    }

    void startupOptions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << "url" << "http://127.0.0.1:8080/";
        // The number comes out as "1", without decimals. Absent keys, null and nested objects all
        // read as empty text, so a caller cannot tell them apart by this call.
        QTest::newRow("number") << "appMode" << "1";
        QTest::newRow("boolean") << "flag" << "true";
        QTest::newRow("absent") << "missing" << "";
        QTest::newRow("null") << "nothing" << "";
        QTest::newRow("object") << "nested" << "";
    }
    void startupOptions()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QJsonObject options{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8080/")},
                                  {QStringLiteral("appMode"), 1},
                                  {QStringLiteral("flag"), true},
                                  {QStringLiteral("nothing"), QJsonValue::Null},
                                  {QStringLiteral("nested"), QJsonObject{{QStringLiteral("a"), 1}}}};
        ZmAppConfig config;
        // Before any options are set, every key reads as empty. QString compares null and empty
        // strings as equal, so the check accepts either.
        QCOMPARE(config.startupOption(key), QString());
        config.setStartupOptions(options);
        QCOMPARE(config.startupOption(key), expected);
        QCOMPARE(config.startupOptions(), options);
    }
};

ZM_TEST_GUILESS_MAIN(TestZmAppConfig)
#include "tst_zmappconfig.moc"
