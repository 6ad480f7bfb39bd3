#pragma once

#include "zmlessonlistdelegate.h"

// Placeholder: the lesson list of this role is built elsewhere.
class ZmTeacherLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    explicit ZmTeacherLessonListDelegate(Ui::ZmMainWidget *form);
    ~ZmTeacherLessonListDelegate() override;

    void selectDate(QDate date) override;
    void reloadDate(QDate date) override;
};
