#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <mutex>

// One account of the demo school.
struct DevSchoolAccount
{
    QString userType;    // "teacher", "student" or "employee"
    int id = 0;          // server id; the signalling number is id * 8 + type
    QString account;     // sign-in name
    QString phone;       // students: also a sign-in name, and the password reset
    QString passwordMd5; // lower-case hexadecimal MD5 of the password
    QJsonObject profile; // what the information request returns (without id)

    int type() const;    // 0 teacher, 1 student, 3 employee
    int uid() const { return id * 8 + type(); }
};

// One lesson of the demo school.
struct DevSchoolLesson
{
    int tchLessonId = 0; // the key every client view uses
    int lessonId = 0;
    int tchCourseId = 0;
    QString courseName;
    QString courseLevel;
    QString courseType;  // "regular" or "experience"
    QString name;
    QString englishName;
    qint64 startTime = 0;
    qint64 endTime = 0;
    int materialId = 0;
    int teacherId = 0;
    QVector<int> studentIds;
    QStringList videoUrls;
    QSet<int> present;   // signalling numbers in the lesson now
};

// One courseware package.
struct DevSchoolMaterial
{
    int id = 0;
    QString fileName; // name of the archive
    QString folder;   // below <data>/files: "courseware/<id>"
};

// The demo school's data (any thread; callers lock through the accessors).
class DevSchoolData
{
public:
    // Demo accounts, lessons over the current week, one courseware package
    // written below <dataDir>/files (copied from coursewareDir, see
    // devschoolcourseware.h).
    void seed(const QString &dataDir, qint64 nowMs, const QString &coursewareDir = QString());

    std::mutex &mutex() { return m_mutex; }
    // The following need the mutex held.
    QVector<DevSchoolAccount> &accounts() { return m_accounts; }
    QVector<DevSchoolLesson> &lessons() { return m_lessons; }
    QVector<DevSchoolMaterial> &materials() { return m_materials; }
    DevSchoolAccount *findAccount(const QString &userType, int id);
    DevSchoolAccount *findByLogin(const QString &userType, const QString &login);
    DevSchoolAccount *findStudentByPhone(const QString &phone);
    DevSchoolLesson *findLesson(int tchLessonId);
    const DevSchoolMaterial *findMaterial(int id) const;

    // Writes a zip archive (stored entries) of the files below folder.
    static bool writeZip(const QString &zipPath, const QString &folder);

private:
    std::mutex m_mutex;
    QVector<DevSchoolAccount> m_accounts;
    QVector<DevSchoolLesson> m_lessons;
    QVector<DevSchoolMaterial> m_materials;
};
