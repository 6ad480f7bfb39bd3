#pragma once

#include <QDate>
#include <QObject>

namespace Ui {
class ZmMainWidget;
}

// The controller behind the main window's lesson list: one subclass per role
// fills the form's list "listCourse" with lesson cards for the day it is told.
class ZmLessonListDelegate : public QObject
{
    Q_OBJECT
public:
    // The form is the main window's; it is not owned.
    explicit ZmLessonListDelegate(Ui::ZmMainWidget *form);
    ~ZmLessonListDelegate() override;

    // The week strip's selected day changed: show that day's lessons.
    virtual void selectDate(QDate date) = 0;
    // Forget what was cached and load the day again.
    virtual void reloadDate(QDate date) = 0;

protected:
    Ui::ZmMainWidget *form;
};
