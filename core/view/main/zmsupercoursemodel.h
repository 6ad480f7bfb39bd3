#pragma once

#include "zmsupercourseinfo.h"

#include <QAbstractListModel>

// Search modes of the supervisor's list.
extern const QString SUPER_SEARCH_XUEDAO;     // by study consultant
extern const QString SUPER_SEARCH_TEACHER;    // by teacher
extern const QString SUPER_SEARCH_STUDENT;    // by student (English or own name)
extern const QString SUPER_SEARCH_COURSENAME; // by course name

// The rows of the supervisor's list: the courses of the last list reply that
// pass the current search.
class ZmSuperCourseModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ZmSuperCourseModel(QObject *parent = nullptr);

    void clearCourses();
    void appendCourse(const ZmSuperCourseInfo &course);
    void setFilter(const QString &text, const QString &mode);
    ZmSuperCourseInfo findCourse(int lessonId) const;
    void refreshLesson(int lessonId);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int courseCount() const { return allCourses.size(); }

private:
    QVector<ZmSuperCourseInfo> allCourses;
    QVector<ZmSuperCourseInfo> shownCourses;
};
