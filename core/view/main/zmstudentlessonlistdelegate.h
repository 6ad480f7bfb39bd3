#pragma once

#include "zmlessonlistdelegate.h"

// Placeholder: the lesson list of this role is built elsewhere.
class ZmStudentLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    explicit ZmStudentLessonListDelegate(Ui::ZmMainWidget *form);
    ~ZmStudentLessonListDelegate() override;

    void selectDate(QDate date) override;
    void reloadDate(QDate date) override;
};
