#pragma once

#include "zmapplessoninfo.h"

#include <QDate>
#include <QMap>
#include <QObject>
#include <QVector>

class RmAny;
class ZmLessonDateItem;

namespace Ui {
class ZmMainWidget;
}

// The week strip above the lesson list: seven day cells of the week shown,
// moved by the previous and next week buttons between eight weeks back and one
// week ahead, with the days that have lessons marked. The week is that of the
// server's time taken as local time; nothing is shown or chosen before the
// server time is known. Emits the selected day.
class ZmLessonDateDelegate : public QObject
{
    Q_OBJECT
public:
    explicit ZmLessonDateDelegate(Ui::ZmMainWidget *form, const ZmLessonClock &clock = ZmLessonClock::system());
    ~ZmLessonDateDelegate() override;

    static constexpr int kMinWeekOffset = -8;
    static constexpr int kMaxWeekOffset = 1;

    // Back to the current week and today.
    void resetWeek();
    void showPreviousWeek();
    void showNextWeek();
    void refreshWeek();

    int weekOffset() const { return m_weekOffset; }
    int selectedRow() const { return m_selectedRow; }
    ZmLessonDateItem *cell(int row) const;

    // Marks of a day: lessons of a teacher, whether a student has a lesson.
    // Days before today have none.
    int lessonCount(const QDate &date) const;
    bool hasLesson(const QDate &date) const;

    // "2024 March 5" for teachers, "2024 三月 5" for the others.
    static QString titleFor(const QDate &date, bool teacher);

signals:
    void onLessonDateChanged(QDate date);

private:
    void onDateRowChanged(int row);
    void updateTitle();
    void onLessonDateList(const QString &name, const RmAny &data);
    void markCells();
    QDate serverToday(qint64 now) const;

    Ui::ZmMainWidget *form;
    ZmLessonClock m_clock;
    int m_weekOffset = 0;
    int m_selectedRow = -1;
    QMap<QDate, bool> m_classDates;
    QMap<QDate, QVector<ZmAppLessonInfo>> m_weekLessons;
    QVector<ZmLessonDateItem *> m_cells;
};
