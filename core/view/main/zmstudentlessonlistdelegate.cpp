#include "zmstudentlessonlistdelegate.h"

ZmStudentLessonListDelegate::ZmStudentLessonListDelegate(Ui::ZmMainWidget *form) : ZmLessonListDelegate(form) {}

ZmStudentLessonListDelegate::~ZmStudentLessonListDelegate() = default;

void ZmStudentLessonListDelegate::selectDate(QDate date)
{
    Q_UNUSED(date)
}

void ZmStudentLessonListDelegate::reloadDate(QDate date)
{
    Q_UNUSED(date)
}
