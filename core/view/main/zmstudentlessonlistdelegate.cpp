/*
 * Keeps a student's lessons per day in dayLessons and shows the selected day, requesting it only
 * when it is not held yet. A list request carries its date and a rising serial; the reply is
 * parsed on a worker and comes back to onDayListRead, which uses both to discard outdated results.
 * Class dates are fetched beside the first day and published on the event bus. Cards ask for their
 * lesson's videos through m_details, and applyDetail writes the answer into the lesson and its
 * card.
 */
#include "zmstudentlessonlistdelegate.h"

#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "zmlessonlistitem.h"

#include <rmeventdispatcher.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace {
// Holds the serial on the request, since its user data is already taken by the date.
const char kSerialProperty[] = "zmListSerial";

// Millisecond times exceed the int range, where QJsonValue::toInt() would give 0; a double holds
// them exactly.
qint64 msOf(const QJsonValue &v)
{
    return qint64(v.toDouble());
}
} // namespace

// The lessons of a day list reply, read on any thread.
ZmLessonLists::ListReply ZmStudentLessonListDelegate::readDayList(const QString &reply)
{
    // Works on the reply alone and touches no member, which is what lets it run outside the GUI
    // thread. A refused reply returns with accepted false and no lessons, so it differs from an
    // accepted day that is empty.
    ZmLessonLists::ListReply day;
    QJsonObject root;
    day.accepted = ZmLessonLists::acceptedReply(reply, &root);
    if (!day.accepted)
        return day;
    const QJsonArray entries = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("courseList")).toArray();
    day.lessons.reserve(entries.size());
    for (const QJsonValue &v : entries) {
        const QJsonObject entry = v.toObject();
        const QJsonObject lesson = entry.value(QStringLiteral("lesson")).toObject();
        ZmAppLessonInfo info;
        info.id = lesson.value(QStringLiteral("id")).toInt();
        // This id, not the one above, is the key for detail requests and for findLesson.
        info.tchLessonId = lesson.value(QStringLiteral("tchLessonId")).toInt();
        info.courseware = ZmAppLessonInfo::parseCourseware(lesson.value(QStringLiteral("courseware")).toString());
        info.name = lesson.value(QStringLiteral("name")).toString();
        info.startTime = msOf(lesson.value(QStringLiteral("startTime")));
        info.endTime = msOf(lesson.value(QStringLiteral("endTime")));
        info.posterUrl = lesson.value(QStringLiteral("posterUrl")).toString();
        info.courseLevel = entry.value(QStringLiteral("courseLevel")).toString();
        const QJsonObject preview = entry.value(QStringLiteral("previewDto")).toObject();
        // Without a file resource previewUrl stays empty. Host and path are joined as they are, so
        // the slash between them has to come from the reply.
        if (preview.contains(QStringLiteral("fileResource"))) {
            const QJsonObject res = preview.value(QStringLiteral("fileResource")).toObject();
            info.previewUrl = QStringLiteral("http://") + res.value(QStringLiteral("host")).toString()
                              + res.value(QStringLiteral("url")).toString();
        }
        info.members.append(ZmLessonLists::teacherMember(entry.value(QStringLiteral("teacher")).toObject()));
        for (const QJsonValue &s : entry.value(QStringLiteral("studentList")).toArray()) {
            info.members.append(ZmLessonLists::studentMember(s.toObject()));
        }
        day.lessons.append(info);
    }
    return day;
}

// Gives the detail helper three callbacks: find a lesson by id, test whether its videos are still
// lacking, and store the answer. The view is created after it, because the card callback uses
// m_details.
ZmStudentLessonListDelegate::ZmStudentLessonListDelegate(Ui::ZmMainWidget *form, const ZmLessonListOptions &options)
    : ZmLessonListDelegate(form)
    , m_details(new ZmLessonDetailRequests(
          [this](int id) { return findLesson(id); },
          [](const ZmAppLessonInfo *lesson) { return !lesson || !lesson->videosLoaded; },
          [this](int id, ZmAppLessonInfo *lesson, const QJsonObject &data) { applyDetail(id, lesson, data); }, this))
    , m_options(options)
{
    m_view = new ZmLessonListView(form, m_options, [this](ZmLessonListItem *card) {
        m_details->request(card->lessonInfo().tchLessonId);
    }, this);
    form->btnMaterial->hide();
}

ZmStudentLessonListDelegate::~ZmStudentLessonListDelegate() = default;

void ZmStudentLessonListDelegate::selectDate(QDate date)
{
    // Choosing the shown day again sends nothing. A day known to have no lessons also counts as
    // held, because contains() tests the key and not the list.
    if (date == currentDate)
        return;
    currentDate = date;
    if (dayLessons.contains(date))
        showDay();
    else
        requestDay();
}

void ZmStudentLessonListDelegate::reloadDate(QDate date)
{
    currentDate = date;
    // Replies still being read from before the reload are dropped.
    m_reloadSerial = m_requestSerial;
    dayLessons.clear();
    m_daySerial.clear();
    // An empty map is what makes requestDay ask for the class dates again.
    classDates.clear();
    requestDay();
}

void ZmStudentLessonListDelegate::requestDay()
{
    requestClassDates();
    // Only the newest day request stays open. The older one is disconnected before quit(), so its
    // end cannot reach the slots here; its day stays unknown and is requested when selected again.
    if (listRequest) {
        disconnect(listRequest, nullptr, this, nullptr);
        listRequest->quit();
    }
    listRequest = apiStudentDateLessonList(ZmLessonLists::localMidnight(currentDate));
    listRequest->setUserData(currentDate);
    // Incremented before use, so real serials start above 0 and 0 can stand for a reply without a
    // request.
    listRequest->setProperty(kSerialProperty, ++m_requestSerial);
    connect(listRequest, &ZmHttpRequest::onSuccess, this, &ZmStudentLessonListDelegate::onDayListReply);
    connect(listRequest, &ZmHttpRequest::onFail, this, &ZmStudentLessonListDelegate::onDayListFailed);
}

void ZmStudentLessonListDelegate::requestClassDates()
{
    // Skips the call while one is running or the dates are known. As each day request comes
    // through here, a failed fetch is tried again with the next day.
    if (infoRequest || !classDates.isEmpty())
        return;
    infoRequest = apiStudentInfo();
    connect(infoRequest, &ZmHttpRequest::onSuccess, this, &ZmStudentLessonListDelegate::onClassDatesReply);
    connect(infoRequest, &ZmHttpRequest::onFail, this, &ZmStudentLessonListDelegate::onClassDatesFailed);
}

void ZmStudentLessonListDelegate::onClassDatesReply(const QString &reply)
{
    infoRequest = nullptr;
    QJsonObject root;
    if (ZmLessonLists::acceptedReply(reply, &root)) {
        const QJsonArray list = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("classDateList")).toArray();
        for (const QJsonValue &v : list) {
            const QJsonObject o = v.toObject();
            const QDate date = QDateTime::fromMSecsSinceEpoch(msOf(o.value(QStringLiteral("date"))), Qt::LocalTime).date();
            classDates[date] = o.value(QStringLiteral("hasClass")).toBool();
        }
    }
    // Sent after a refused reply too, with the dates held at that moment.
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_CLASS_DATE_LIST"), RmAny(QMap<QDate, bool>(classDates)));
}

void ZmStudentLessonListDelegate::onClassDatesFailed()
{
    infoRequest = nullptr;
}

void ZmStudentLessonListDelegate::onDayListReply(const QString &reply)
{
    auto *request = qobject_cast<ZmHttpRequest *>(sender());
    // Cleared only if this is still the current request, so a newer one is not forgotten.
    if (request == listRequest)
        listRequest = nullptr;
    // Date and serial are copied now, because the result comes back later, when sender() no longer
    // gives the request.
    const QDate date = request ? request->userData().toDate() : QDate();
    const quint64 serial = request ? request->property(kSerialProperty).toULongLong() : 0;

    // A day's reply may be a megabyte: read on a worker thread.
    ZmLessonLists::readOnWorker(this, reply, &readDayList, [this, date, serial](const ZmLessonLists::ListReply &day) {
        onDayListRead(date, serial, day);
    });
}

void ZmStudentLessonListDelegate::onDayListRead(const QDate &date, quint64 serial, const ZmLessonLists::ListReply &day)
{
    // A refused reply says nothing about the day: it stays unknown, as after a failure.
    if (!day.accepted)
        return;
    // A reply older than what the day holds (a reload came in between) is dropped.
    if (serial <= m_reloadSerial || m_daySerial.value(date, 0) > serial)
        return;
    // Remembers which request filled the day: once serial 7 is stored, a slower result with 6 is
    // dropped. The day is kept even when another one is shown, so selecting it later needs no
    // request.
    m_daySerial[date] = serial;
    dayLessons[date] = day.lessons;
    if (date == currentDate)
        showDay();
}

void ZmStudentLessonListDelegate::onDayListFailed()
{
    if (sender() == listRequest)
        listRequest = nullptr;
}

void ZmStudentLessonListDelegate::showDay()
{
    // Details are asked for the cards made from now on (as they come into view).
    m_details->clearWaiting();
    m_view->showLessons(dayLessons.value(currentDate));
}

ZmAppLessonInfo *ZmStudentLessonListDelegate::findLesson(int tchLessonId)
{
    return ZmLessonLists::findLesson(dayLessons, tchLessonId);
}

void ZmStudentLessonListDelegate::applyDetail(int tchLessonId, ZmAppLessonInfo *lesson, const QJsonObject &data)
{
    // Set even when the detail lists no videos, so the lesson no longer counts as lacking them and
    // is not asked for again.
    lesson->videosLoaded = true;
    const QJsonArray videos =
        data.value(QStringLiteral("lesson")).toObject().value(QStringLiteral("videoFiles")).toArray();
    for (const QJsonValue &v : videos)
        lesson->videoUrls.append(v.toObject().value(QStringLiteral("wareUrl")).toString());
    Q_UNUSED(tchLessonId)
    const ZmAppLessonInfo copy = *lesson;
    // Without a card for this lesson in the view there is nothing to redraw; the videos stay in
    // the lesson for the next time its day is shown.
    if (ZmLessonListItem *card = m_view->updateLesson(copy))
        card->updateLessonInfo(copy);
}
