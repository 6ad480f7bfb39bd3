#pragma once

#include "zmlessonlistdelegate.h"
#include "zmsupercoursedelegate.h"
#include "zmsupercoursemodel.h"

#include <QUrl>

#include <functional>

class ZmHttpRequest;

// The supervisor's page: the list of all courses with the state of their
// teacher and students, a search, a refresh and a join button per course.
class ZmSuperLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    // openUrl: opens a course's back-office page (the desktop's browser when null).
    explicit ZmSuperLessonListDelegate(Ui::ZmMainWidget *form,
                                       std::function<void(const QUrl &)> openUrl = std::function<void(const QUrl &)>());
    ~ZmSuperLessonListDelegate() override;

    void selectDate(QDate) override {}
    void reloadDate(QDate) override {}

    void requestCourseList();
    void doSearch();
    void joinLesson(int lessonID);
    void openLessonPage(int lessonID);
    void updateLessonRow(int lessonID);

    // The back-office address of a course: the configured host with the
    // course's page, or an empty URL when the host is not an http or https
    // address.
    static QUrl lessonPageUrl(const QString &host, int tchCourseId);

    ZmSuperCourseModel *model() const { return courseModel; }
    ZmSuperCourseDelegate *itemDelegate() const { return courseDelegate; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onCourseListSuccess(const QString &reply);
    void onCourseListFail();
    void showFailure();

    ZmSuperCourseDelegate *courseDelegate = nullptr;
    ZmSuperCourseModel *courseModel = nullptr;
    ZmHttpRequest *listRequest = nullptr;
    quint64 m_requestSerial = 0; // of the newest list request
    quint64 m_shownSerial = 0;   // of the reply the rows come from
    std::function<void(const QUrl &)> m_openUrl;
};
