#pragma once

#include "zmapplessoninfo.h"
#include "zmlessonlistcommon.h"
#include "zmlessonlistdelegate.h"

#include <QDate>
#include <QMap>
#include <QVector>

#include <functional>

class ZmHttpRequest;

// One evaluation the teacher asked for by clicking a student's avatar: which
// dialog (regular lesson or trial lesson) and what it is given.
struct ZmEvaluationRequest
{
    bool regular = false;
    QString lessonName;
    QString studentName;
    int tchLessonId = 0;
    int studentId = 0; // the student's id (not the signalling number)
    int teacherId = 0;
};

// The teacher's lesson list: the teacher's lessons loaded a week at a time
// and kept by local date, one card per lesson of the shown day; each shown
// lesson's detail (students, recordings, regular or trial) is loaded once.
// A click on a student's avatar after the lesson opens that student's
// evaluation.
class ZmTeacherLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    // Opens the evaluation dialog of a request; the default one runs the
    // regular-lesson or the trial-lesson dialog modally.
    using EvaluationOpener = std::function<void(const ZmEvaluationRequest &)>;

    explicit ZmTeacherLessonListDelegate(Ui::ZmMainWidget *form,
                                         const ZmLessonListOptions &options = ZmLessonListOptions(),
                                         EvaluationOpener opener = EvaluationOpener());
    ~ZmTeacherLessonListDelegate() override;

    void selectDate(QDate date) override;
    void reloadDate(QDate date) override;

    // The slot of every card's onEnvalueUser.
    void openEvaluation(int tchLessonID, int userId);

    // The default opener: ZmLessonEnvalueNormal for a regular lesson, else
    // ZmLessonEnvalueDemo, without a parent, run modally.
    static void openEvaluationDialog(const ZmEvaluationRequest &request);

    // For inspection.
    QDate shownDate() const { return currentDate; }
    QMap<QDate, QVector<ZmAppLessonInfo>> cache() const { return lessonCache; }
    ZmLessonListView *view() const { return m_view; }
    ZmLessonDetailRequests *detailRequests() const { return m_details; }

private:
    void requestWeek();
    void showDate();
    void applyDetail(int tchLessonId, ZmAppLessonInfo *lesson, const QJsonObject &data);
    ZmAppLessonInfo *findLesson(int tchLessonId);
    void notifyCurrentLessons();

    static ZmLessonLists::ListReply readWeekList(const QString &reply);
    void onWeekListSuccess(const QString &reply);
    void onWeekListRead(quint64 serial, const ZmLessonLists::ListReply &week);
    void onWeekListFail();

    ZmHttpRequest *weekRequest = nullptr;
    // Each week request is numbered: replies still being read from before
    // the last reload are dropped.
    quint64 m_requestSerial = 0;
    quint64 m_reloadSerial = 0; // the last request before the last reload
    QMap<QDate, QVector<ZmAppLessonInfo>> lessonCache;
    // Each shown lesson is asked for until its members are known.
    ZmLessonDetailRequests *m_details = nullptr;
    QDate currentDate;
    ZmLessonListView *m_view = nullptr;

    ZmLessonListOptions m_options;
    EvaluationOpener m_opener;
};
