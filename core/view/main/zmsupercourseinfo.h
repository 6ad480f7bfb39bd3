#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

// One student of a supervisor's course row.
struct ZmSuperStudentInfo
{
    QString englishName;
    QString name;
    QString phoneNum;
    QString studyConsultantName;
    QString studentStatus;
};

// One course of the supervisor's list.
struct ZmSuperCourseInfo
{
    QString courseLessonName;
    QString courseType;
    int tchCourseId = 0;
    int courseWare = 0;
    int lessonId = 0;
    qint64 startTime = 0;
    qint64 endTime = 0;
    QString teacherName;
    QString teacherStatus;
    QVector<ZmSuperStudentInfo> studentList;
};
Q_DECLARE_METATYPE(ZmSuperCourseInfo)
