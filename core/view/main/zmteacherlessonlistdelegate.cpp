#include "zmteacherlessonlistdelegate.h"

ZmTeacherLessonListDelegate::ZmTeacherLessonListDelegate(Ui::ZmMainWidget *form) : ZmLessonListDelegate(form) {}

ZmTeacherLessonListDelegate::~ZmTeacherLessonListDelegate() = default;

void ZmTeacherLessonListDelegate::selectDate(QDate date)
{
    Q_UNUSED(date)
}

void ZmTeacherLessonListDelegate::reloadDate(QDate date)
{
    Q_UNUSED(date)
}
