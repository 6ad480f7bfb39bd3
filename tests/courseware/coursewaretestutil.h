#pragma once

#include "utils/zmappconfig.h"
#include "view/classroom/web/zmwebmediasession.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QtTest/QtTest>

// The courseware package that make_courseware.sh made before the tests ran.
inline QString coursewareFixture()
{
    return QDir(QString::fromLocal8Bit(qgetenv("ZM_COURSEWARE_DIR"))).filePath(QStringLiteral("course"));
}

#define ZM_REQUIRE_COURSEWARE()                                                              \
    do {                                                                                     \
        if (!QFileInfo::exists(QFileInfo(coursewareFixture()).absolutePath() + "/done.stamp")) \
            QFAIL("courseware fixture missing: run the test through ctest");                 \
    } while (0)

// A private copy of the package under `target` (posters are written beside
// the videos, so parallel tests must not share one).
inline bool copyCourseware(const QString &target)
{
    const QString source = coursewareFixture();
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString to = target + file.mid(source.size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!QFile::copy(file, to))
            return false;
    }
    return true;
}

// Records the class-session calls of the overlays; installed while it lives.
class RecordingSession : public ZmWebMediaSession
{
public:
    RecordingSession() { install(this); }
    ~RecordingSession() override { install(nullptr); }

    bool isInChannel() override { return inChannel; }
    void startAudioMixing(const QString &f, bool flag) override
    {
        file = f;
        calls << QStringLiteral("start %1 %2").arg(f, flag ? QStringLiteral("true") : QStringLiteral("false"));
    }
    void pauseAudioMixing() override { calls << QStringLiteral("pause"); }
    void resumeAudioMixing() override { calls << QStringLiteral("resume"); }
    void stopAudioMixing() override { calls << QStringLiteral("stop"); }
    QString audioMixingFile() override { return file; }
    int audioMixingPosition() override { return position; }

    bool inChannel = false;
    QStringList calls;
    QString file;
    int position = 0;
};

// Own role (0 teacher, 1 student, 3 supervisor), the class and whether its
// teacher is online. An empty room id means no class.
inline void setClassroom(int role, const QString &roomId = QString(), bool teacherOnline = false)
{
    ZmAppConfig &config = ZmAppConfig::instance();
    ZmAppUserInfo me;
    me.type = role;
    config.setUserInfo(me);
    ZmClassRoomInfo room;
    room.roomId = roomId;
    ZmAppUserInfo teacher;
    teacher.type = 0;
    teacher.online = teacherOnline;
    room.members = {teacher};
    config.setClassInfo(room);
}

inline bool nearColor(const QColor &a, const QColor &b, int tolerance = 40)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

inline QColor centre(const QImage &image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}
