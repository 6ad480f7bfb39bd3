#include "zmsuperlessonlistdelegate.h"

ZmSuperLessonListDelegate::ZmSuperLessonListDelegate(Ui::ZmMainWidget *form) : ZmLessonListDelegate(form) {}

ZmSuperLessonListDelegate::~ZmSuperLessonListDelegate() = default;

void ZmSuperLessonListDelegate::selectDate(QDate date)
{
    Q_UNUSED(date)
}

void ZmSuperLessonListDelegate::reloadDate(QDate date)
{
    Q_UNUSED(date)
}
