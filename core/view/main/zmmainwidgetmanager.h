#pragma once

#include "view/main/zmapplessoninfo.h"

#include <QObject>
#include <QString>

#include <functional>

class QClassRoomWidget;
class QDate;
class QTimer;
class QTimerEvent;
class RmAny;
class ZmLessonDateDelegate;
class ZmLessonListDelegate;
class ZmMainWidget;

namespace Ui {
class ZmMainWidget;
}

// The controller behind the main window: it holds the week strip and the
// role's lesson list, takes the user from a lesson card into the classroom
// (courseware, lesson detail, channel key, class record, signalling sign-in,
// live channel) and back, previews courseware, drives the clock and the idle
// refresh of the lessons, and empties the download caches. GUI thread only.
class ZmMainWidgetManager : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // How long the signalling sign-in of a join may take before it fails.
        int joinTimeoutMs = 30000;
        // The one clock of the page: the manager's clock label and idle
        // refresh, the week strip and the lesson cards all go by it.
        ZmLessonClock clock = ZmLessonClock::system();
    };

    // The form and the window are not owned.
    ZmMainWidgetManager(Ui::ZmMainWidget *form, ZmMainWidget *mainWindow);
    ZmMainWidgetManager(Ui::ZmMainWidget *form, ZmMainWidget *mainWindow, const Options &options);
    ~ZmMainWidgetManager() override;

    void onClassEvent(const QString &name, const RmAny &data);
    void prepareEnterClass(int lessonId);
    void previewCourseware(int lessonId);
    void handleRoomEvent(const QString &json);
    void refreshLessons();
    void onCancelEnterClicked();
    void onClearCachesClicked();
    // The demo's and the tests' start: the start-up option "enterLesson" (a
    // teacher-lesson id) enters that lesson as its card's Enter button does.
    void enterLessonFromOptions();
    // The once-a-second work: the clock label, and the lessons' refresh
    // after three minutes without one.
    void clockTick();

    QClassRoomWidget *classRoom() const { return m_classRoom; }
    ZmLessonDateDelegate *weekStrip() const { return m_dateDelegate; }
    ZmLessonListDelegate *lessonList() const { return m_listDelegate; }
    // The lesson being prepared (0: none) and whether a signalling join is under way.
    int pendingLessonId() const { return m_pending.lessonId; }
    bool isJoining() const { return m_joining; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Pending
    {
        quint8 mode = 0; // 0 preview, 1 enter
        int lessonId = 0;
        int materialId = 0;
        QString channelKey;
        QString lessonDetail;
    };

    void clearPending();
    void showLoading(const QString &text);
    void hideLoading();
    void fail(const QString &text);
    bool matches(QObject *request) const;
    void doJoinClass();
    void stopJoinWatch();
    void onLessonDetailSuccess(const QString &reply);
    void onLessonDetailFail();
    void onChannelKeySuccess(const QString &reply);
    void onChannelKeyFail();
    void onImJoinSuccess();
    void onImJoinFailed();
    void onJoinTimeout();
    void onMaterialChanged(int materialId);
    void onMaterialCleared();
    void onMaterialUnzipped(int materialId, int nums);
    void onDateSelected(const QDate &date);
    qint64 now() const;

    Ui::ZmMainWidget *m_form;
    ZmMainWidget *m_mainWindow;
    QClassRoomWidget *m_classRoom = nullptr;
    ZmLessonDateDelegate *m_dateDelegate = nullptr;
    ZmLessonListDelegate *m_listDelegate = nullptr;
    Pending m_pending;
    qint64 m_lastRefresh = 0;
    Options m_options;
    QTimer *m_joinTimer = nullptr;
    bool m_joining = false;
    int m_clockTimer = 0;
};
