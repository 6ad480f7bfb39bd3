#pragma once

#include "zmapplessoninfo.h"
#include "zmlessonlistcommon.h"
#include "zmlessonlistdelegate.h"

#include <QDate>
#include <QMap>
#include <QVector>

class ZmHttpRequest;

// The student's lesson list: the lessons of the day chosen in the week strip,
// loaded day by day and kept per day, one card per lesson in start order.
// Each shown lesson is completed once with its recordings; the student's
// class dates are loaded once and published for the week strip.
class ZmStudentLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    explicit ZmStudentLessonListDelegate(Ui::ZmMainWidget *form,
                                         const ZmLessonListOptions &options = ZmLessonListOptions());
    ~ZmStudentLessonListDelegate() override;

    void selectDate(QDate date) override;
    void reloadDate(QDate date) override;

    // For inspection.
    QDate shownDate() const { return currentDate; }
    bool isCached(const QDate &date) const { return dayLessons.contains(date); }
    QVector<ZmAppLessonInfo> cachedLessons(const QDate &date) const { return dayLessons.value(date); }
    QMap<QDate, bool> knownClassDates() const { return classDates; }
    ZmLessonListView *view() const { return m_view; }
    ZmLessonDetailRequests *detailRequests() const { return m_details; }

private:
    void requestDay();
    void requestClassDates();
    void showDay();
    void applyDetail(int tchLessonId, ZmAppLessonInfo *lesson, const QJsonObject &data);
    ZmAppLessonInfo *findLesson(int tchLessonId);

    static ZmLessonLists::ListReply readDayList(const QString &reply);
    void onDayListReply(const QString &reply);
    void onDayListRead(const QDate &date, quint64 serial, const ZmLessonLists::ListReply &day);
    void onDayListFailed();
    void onClassDatesReply(const QString &reply);
    void onClassDatesFailed();

    QDate currentDate;
    ZmHttpRequest *listRequest = nullptr;
    ZmHttpRequest *infoRequest = nullptr;
    QMap<QDate, QVector<ZmAppLessonInfo>> dayLessons;
    // Each shown lesson is asked for until its recordings are loaded.
    ZmLessonDetailRequests *m_details = nullptr;
    QMap<QDate, bool> classDates;
    ZmLessonListView *m_view = nullptr;

    // Each day list request is numbered; a day's cache remembers the number
    // of the reply it holds, so an older reply never replaces a newer one.
    quint64 m_requestSerial = 0;
    QMap<QDate, quint64> m_daySerial;
    quint64 m_reloadSerial = 0; // the last request before the last reload
    ZmLessonListOptions m_options;
};
