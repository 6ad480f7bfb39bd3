/*
 * Loads a teacher's lessons one week at a time, keeps them by local date and shows the cards of
 * the chosen day. A date change is served from the cache or by requestWeek; the reply is parsed on
 * a worker thread, merged into the cache by onWeekListRead and then shown. Each card made asks for
 * its lesson's detail, which applyDetail writes into the cached lesson and back to the card.
 * Request numbers decide which replies still count after a reload.
 */
#include "zmteacherlessonlistdelegate.h"

#include "evaluation/zmlessonenvaluedemo.h"
#include "evaluation/zmlessonenvaluenormal.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "zmlessonlistitem.h"

#include <rmeventdispatcher.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QVariantMap>

namespace {
// Name of the dynamic property that carries a request's number, so that a reply can be matched to
// the time it was asked for.
const char kSerialProperty[] = "zmListSerial";

// A template, so the two dialog classes need only the same setter names and no common base. The
// ids are set before queryComment, so they are in place when it runs, and exec then blocks until
// the dialog closes.
template<typename Dialog>
void runEvaluation(const ZmEvaluationRequest &r)
{
    Dialog dialog;
    dialog.setLessonName(r.lessonName);
    dialog.setStudentName(r.studentName);
    dialog.setTeacherLessonId(r.tchLessonId);
    dialog.setStdId(r.studentId);
    dialog.setTchId(r.teacherId);
    dialog.queryComment();
    dialog.exec();
}
} // namespace

// The detail requests are built first because the view's card callback uses them. A lesson still
// needs its detail while its member list is empty; a lesson no longer in the cache needs none. The
// view is made in the body, after m_options has been set.
ZmTeacherLessonListDelegate::ZmTeacherLessonListDelegate(Ui::ZmMainWidget *form, const ZmLessonListOptions &options,
                                                         EvaluationOpener opener)
    : ZmLessonListDelegate(form)
    , m_details(new ZmLessonDetailRequests(
          [this](int id) { return findLesson(id); },
          [](const ZmAppLessonInfo *lesson) { return lesson && lesson->members.isEmpty(); },
          [this](int id, ZmAppLessonInfo *lesson, const QJsonObject &data) { applyDetail(id, lesson, data); }, this))
    , m_options(options)
    , m_opener(opener ? std::move(opener) : EvaluationOpener(&ZmTeacherLessonListDelegate::openEvaluationDialog))
{
    m_view = new ZmLessonListView(form, m_options, [this](ZmLessonListItem *card) {
        connect(card, &ZmLessonListItem::onEnvalueUser, this, &ZmTeacherLessonListDelegate::openEvaluation);
        m_details->request(card->lessonInfo().tchLessonId);
    }, this);
    form->btnClearCaches->hide();
}

ZmTeacherLessonListDelegate::~ZmTeacherLessonListDelegate() = default;

// Shows a date from the cache if its week is known, else asks for the week.
void ZmTeacherLessonListDelegate::selectDate(QDate date)
{
    if (date == currentDate)
        return;
    // Set before any request, since a reply shows whatever currentDate is when it has been read,
    // not the date it was asked for.
    currentDate = date;
    // One cached day marks the whole week as loaded. For a Wednesday n is 3, so the offsets run
    // from -2 (Monday) to 4 (Sunday). A week without lessons leaves no key and is asked for again.
    const int n = date.dayOfWeek();
    for (int d = 1; d <= 7; ++d) {
        if (lessonCache.contains(date.addDays(d - n))) {
            showDate();
            return;
        }
    }
    requestWeek();
}

void ZmTeacherLessonListDelegate::reloadDate(QDate date)
{
    currentDate = date;
    // Taken before requestWeek counts up: if the last request was 4, replies 1 to 4 are now stale
    // and the new request gets 5.
    m_reloadSerial = m_requestSerial;
    lessonCache.clear();
    requestWeek();
}

// Asks for the week around currentDate and replaces a request that is still running.
void ZmTeacherLessonListDelegate::requestWeek()
{
    // Weeks start on Monday: for a Wednesday (3) the offset is -2. The end is midnight of the next
    // Monday, seven days on.
    const QDate weekStart = currentDate.addDays(1 - currentDate.dayOfWeek());
    const QDate weekEnd = weekStart.addDays(7);
    if (weekRequest) {
        // Disconnected before quitting, so that the abandoned request can no longer reach the
        // slots below.
        disconnect(weekRequest, nullptr, this, nullptr);
        weekRequest->quit();
    }
    weekRequest = apiTeacherLessonList(ZmLessonLists::localMidnight(weekStart), ZmLessonLists::localMidnight(weekEnd));
    weekRequest->setProperty(kSerialProperty, ++m_requestSerial);
    connect(weekRequest, &ZmHttpRequest::onSuccess, this, &ZmTeacherLessonListDelegate::onWeekListSuccess);
    connect(weekRequest, &ZmHttpRequest::onFail, this, &ZmTeacherLessonListDelegate::onWeekListFail);
}

// The lessons of a week list reply, course by course, read on any thread.
ZmLessonLists::ListReply ZmTeacherLessonListDelegate::readWeekList(const QString &reply)
{
    // Runs off the main thread, so it is static and works only on its argument and local values.
    ZmLessonLists::ListReply week;
    QJsonObject root;
    week.accepted = ZmLessonLists::acceptedReply(reply, &root);
    if (!week.accepted)
        return week;
    const QJsonArray courses = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("courseList")).toArray();
    for (const QJsonValue &cv : courses) {
        const QJsonObject course = cv.toObject();
        const QString level = course.value(QStringLiteral("courseLevel")).toString();
        for (const QJsonValue &lv : course.value(QStringLiteral("subLessonList")).toArray()) {
            const QJsonObject o = lv.toObject();
            ZmAppLessonInfo info;
            info.name = o.value(QStringLiteral("name")).toString();
            info.id = o.value(QStringLiteral("id")).toInt();
            info.posterUrl = o.value(QStringLiteral("posterUrl")).toString();
            info.courseware = ZmAppLessonInfo::parseCourseware(o.value(QStringLiteral("courseware")).toString());
            // Milliseconds since 1970 do not fit an int, for which toInt would give 0; a double
            // holds them exactly.
            info.startTime = qint64(o.value(QStringLiteral("startTime")).toDouble());
            info.endTime = qint64(o.value(QStringLiteral("endTime")).toDouble());
            info.tchLessonId = o.value(QStringLiteral("tchLessonId")).toInt();
            info.courseLevel = level;
            week.lessons.append(info);
        }
    }
    return week;
}

void ZmTeacherLessonListDelegate::onWeekListSuccess(const QString &reply)
{
    // The sender is known only during the slot call, so the number is read here and carried to the
    // worker's callback. Without a request it is 0, which onWeekListRead drops.
    auto *request = qobject_cast<ZmHttpRequest *>(sender());
    if (request == weekRequest)
        weekRequest = nullptr;
    const quint64 serial = request ? request->property(kSerialProperty).toULongLong() : 0;
    // A week's reply may be megabytes: read on a worker thread.
    ZmLessonLists::readOnWorker(this, reply, &readWeekList, [this, serial](const ZmLessonLists::ListReply &week) {
        onWeekListRead(serial, week);
    });
}

void ZmTeacherLessonListDelegate::onWeekListRead(quint64 serial, const ZmLessonLists::ListReply &week)
{
    // A refused reply is not an empty week: nothing is cached or announced.
    // A reply from before the last reload is dropped.
    if (!week.accepted || serial <= m_reloadSerial)
        return;
    // Lessons are unique by tchLessonId over the whole cache, not just within a day, so a week
    // that is read twice adds nothing.
    QSet<int> known;
    for (auto it = lessonCache.cbegin(); it != lessonCache.cend(); ++it)
        for (const ZmAppLessonInfo &l : it.value())
            known.insert(l.tchLessonId);
    for (const ZmAppLessonInfo &info : week.lessons) {
        if (known.contains(info.tchLessonId))
            continue; // the first one wins
        known.insert(info.tchLessonId);
        // The key is the local date of the start time, the same kind of date that selectDate looks
        // up.
        const QDate date = QDateTime::fromMSecsSinceEpoch(info.startTime, Qt::LocalTime).date();
        lessonCache[date].append(info);
    }
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_CLASS_TEA_DATE_LIST"),
                                                RmAny(QMap<QDate, QVector<ZmAppLessonInfo>>(lessonCache)));
    showDate();
    notifyCurrentLessons();
}

// The cache and the cards stay as they are; clearing the pointer only marks that no request is
// running.
void ZmTeacherLessonListDelegate::onWeekListFail()
{
    if (sender() == weekRequest)
        weekRequest = nullptr;
}

void ZmTeacherLessonListDelegate::showDate()
{
    // Details are asked for the cards made from now on (as they come into view).
    m_details->clearWaiting();
    // value() gives an empty list for a day without lessons and adds no key. The [] operator would
    // insert one, and selectDate would then take the week as loaded.
    m_view->showLessons(lessonCache.value(currentDate));
}

ZmAppLessonInfo *ZmTeacherLessonListDelegate::findLesson(int tchLessonId)
{
    // The pointer leads into the cache and must not be kept: a reload clears the lessons, and
    // appending to a day may move them.
    return ZmLessonLists::findLesson(lessonCache, tchLessonId);
}

void ZmTeacherLessonListDelegate::applyDetail(int tchLessonId, ZmAppLessonInfo *lesson, const QJsonObject &data)
{
    lesson->regular = data.value(QStringLiteral("type")).toString() == QLatin1String("regular");
    // The signed-in teacher goes in first, so the list is not empty even without students, and the
    // lesson's detail is not asked for again.
    lesson->members.append(ZmAppConfig::instance().userInfo());
    for (const QJsonValue &v : data.value(QStringLiteral("studentList")).toArray()) {
        lesson->members.append(ZmLessonLists::studentMember(v.toObject()));
    }
    for (const QJsonValue &v : data.value(QStringLiteral("lesson")).toObject().value(QStringLiteral("videoFiles")).toArray())
        lesson->videoUrls.append(v.toObject().value(QStringLiteral("wareUrl")).toString());
    Q_UNUSED(tchLessonId)
    const ZmAppLessonInfo copy = *lesson;
    // The cache is already up to date here; a null card just means there is nothing on screen to
    // refresh.
    if (ZmLessonListItem *card = m_view->updateLesson(copy))
        card->setLessonInfo(copy);
}

void ZmTeacherLessonListDelegate::openEvaluation(int tchLessonID, int userId)
{
    const ZmAppLessonInfo *found = findLesson(tchLessonID);
    if (!found)
        return;
    // A copy: the dialog runs its own event loop, in which replies may
    // change the cache.
    const ZmAppLessonInfo lesson = *found;
    ZmAppUserInfo student;
    ZmAppUserInfo teacher;
    bool haveStudent = false;
    for (const ZmAppUserInfo &m : lesson.members) {
        // The click names the student by uid, while the request below passes on the id. Type 0
        // marks the teacher among the members.
        if (m.uid == userId) {
            student = m;
            haveStudent = true;
        }
        if (m.type == 0)
            teacher = m;
    }
    if (!haveStudent)
        return; // nobody of this lesson to evaluate
    ZmEvaluationRequest r;
    r.regular = lesson.regular;
    r.lessonName = displayText(lesson.name, ZmLessonListItem::kMaxShownChars);
    r.studentName = displayText(student.name, ZmLessonListItem::kMaxShownChars);
    r.tchLessonId = tchLessonID;
    r.studentId = student.id;
    r.teacherId = teacher.id;
    m_opener(r);
}

void ZmTeacherLessonListDelegate::openEvaluationDialog(const ZmEvaluationRequest &request)
{
    if (request.regular)
        runEvaluation<ZmLessonEnvalueNormal>(request);
    else
        runEvaluation<ZmLessonEnvalueDemo>(request);
}

// Announces the cached lessons, but only while the shown day is today by the configured clock. A
// clock value of 0 or less counts as no time, and nothing is sent.
void ZmTeacherLessonListDelegate::notifyCurrentLessons()
{
    const qint64 now = m_options.clock.now();
    if (now <= 0)
        return;
    const QDate today = QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).date();
    if (currentDate != today)
        return;
    QVector<QVariantMap> lessons;
    // The list covers every cached date, not just today's.
    for (auto it = lessonCache.cbegin(); it != lessonCache.cend(); ++it)
        for (const ZmAppLessonInfo &l : it.value())
            lessons.append(QVariantMap{{"materialId", l.courseware}, {"tchLessonId", l.tchLessonId}, {"name", l.name}});
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_CURLESSON_CHANGE"), RmAny(lessons));
}
