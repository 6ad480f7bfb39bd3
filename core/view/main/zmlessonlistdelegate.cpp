/*
 * Stores the form pointer and starts with no QObject parent to delete it.
 */
#include "zmlessonlistdelegate.h"

ZmLessonListDelegate::ZmLessonListDelegate(Ui::ZmMainWidget *form)
    : QObject(nullptr)
    , form(form)
{
}

ZmLessonListDelegate::~ZmLessonListDelegate() = default;
