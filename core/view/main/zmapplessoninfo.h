#pragma once

#include "utils/zmappconfig.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// One lesson as the lesson lists know it: parsed from the list replies of the
// school's API, shown by a lesson card, counted by the week strip. A plain
// value; copies are independent.
struct ZmAppLessonInfo
{
    QString name;
    int id = -1;
    int courseware = 0;        // material id: the key of the material manager
    int tchLessonId = 0;       // the key by which every view finds a lesson
    qint64 startTime = 0;      // ms since the epoch (UTC)
    qint64 endTime = 0;
    QString posterUrl;
    QString courseLevel;       // of the course that holds the lesson
    QString previewUrl;        // pre-class reading page (students only)
    bool videosLoaded = false; // the lesson detail has been applied
    bool regular = false;      // regular lesson; false: a trial lesson
    QVector<ZmAppUserInfo> members; // the teacher first, then the students
    QStringList videoUrls;     // recordings of the lesson

    // The reply's "courseware" text ("[12]") as a material id: every square
    // bracket removed, the rest read as a decimal number; 0 when that fails.
    static int parseCourseware(const QString &text);
};

// The clock the week strip and the lesson cards go by: the server's time and
// the computer's own date. The system clock reads ZmAppConfig::nowTime (0
// until the server time is known) and QDate::currentDate; tests give their own.
struct ZmLessonClock
{
    std::function<qint64()> serverNow;
    std::function<QDate()> localToday;

    static ZmLessonClock system();
    qint64 now() const;
    QDate today() const;
};
