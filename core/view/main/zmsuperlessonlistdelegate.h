#pragma once

#include "zmlessonlistdelegate.h"

// Placeholder: the lesson list of this role is built elsewhere.
class ZmSuperLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    explicit ZmSuperLessonListDelegate(Ui::ZmMainWidget *form);
    ~ZmSuperLessonListDelegate() override;

    void selectDate(QDate date) override;
    void reloadDate(QDate date) override;
};
