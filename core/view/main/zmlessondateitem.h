#pragma once

#include <QDate>
#include <QWidget>

namespace Ui {
class ZmLessonDateItem;
}

// One day cell of the week strip: day of the month, day name and a red badge
// (a dot for students, the number of lessons for teachers).
class ZmLessonDateItem : public QWidget
{
    Q_OBJECT
public:
    explicit ZmLessonDateItem(QWidget *parent = nullptr);
    ~ZmLessonDateItem() override;

    void setDate(const QDate &date);
    QDate date() const { return m_date; }
    void setSelected(bool on);
    void setHasLesson(bool on);
    void setLessonCount(int count);

    Ui::ZmLessonDateItem *form() const { return ui; }

    // The day name the cell shows: "Tue." for teachers, "星期二" for the others.
    static QString dayName(const QDate &date, bool teacher);

private:
    Ui::ZmLessonDateItem *ui;
    QDate m_date;
};
