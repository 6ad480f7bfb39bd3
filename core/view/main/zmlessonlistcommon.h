#pragma once

#include "zmapplessoninfo.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>

class ZmHttpRequest;
class ZmLessonListItem;
class ZmMaterialManager;

namespace Ui {
class ZmMainWidget;
}

// What the lesson lists of the student and the teacher share: where their
// cards get the courseware state and the time from, and how a card's
// recordings are played.
struct ZmLessonListOptions
{
    ZmMaterialManager *materials = nullptr; // null: the process-wide manager
    ZmLessonClock clock = ZmLessonClock::system();
    // Plays a lesson's recordings; null: a modal video viewer.
    std::function<void(const QStringList &)> playVideos;
};

// The lesson detail requests of a lesson list: one at a time per lesson.
// `find` gives the lesson of the list's cache (or null); `wanted` tells
// whether a lesson (possibly null) still lacks what the detail brings. A
// lesson is asked for only while it is wanted and not asked for already; an
// accepted reply for a lesson still in the cache and still wanted goes to
// `apply` with the reply's "data" object. A refused or failed request leaves
// the lesson wanted: the next showing asks again.
class ZmLessonDetailRequests : public QObject
{
public:
    using Find = std::function<ZmAppLessonInfo *(int tchLessonId)>;
    using Wanted = std::function<bool(const ZmAppLessonInfo *lesson)>;
    using Apply = std::function<void(int tchLessonId, ZmAppLessonInfo *lesson, const QJsonObject &data)>;

    ZmLessonDetailRequests(Find find, Wanted wanted, Apply apply, QObject *parent = nullptr);

    void request(int tchLessonId);

private:
    void onReply(int tchLessonId, const QString &reply);

    Find m_find;
    Wanted m_wanted;
    Apply m_apply;
    QMap<int, ZmHttpRequest *> m_pending;
};

namespace ZmLessonLists {

// The reply text as a JSON object, and whether the school accepted the call
// ("status" is "1"). A refused or unreadable reply is not a list.
bool acceptedReply(const QString &text, QJsonObject *reply);

// Shows the recordings in a video viewer without a parent, run modally and
// destroyed when it closes.
void playVideosModal(const QStringList &videos);

// Clears the form's lesson list and shows the lessons (sorted by start time)
// as cards, or the empty-day page when there are none. Returns the cards in
// list order.
QVector<ZmLessonListItem *> showLessons(Ui::ZmMainWidget *form, QVector<ZmAppLessonInfo> lessons,
                                        const ZmLessonListOptions &options);

// The first card of the form's list that shows the lesson, or null.
ZmLessonListItem *findCard(Ui::ZmMainWidget *form, int tchLessonId);

// Milliseconds since the epoch of local midnight at the start of the date.
qint64 localMidnight(const QDate &date);

// The lesson with that id in a cache by date. Non-const access detaches the
// map from any copy (the events carry copies), so the pointer is into the
// caller's own data; it is valid only until the cache is copied or changed
// again: callers take it anew.
ZmAppLessonInfo *findLesson(QMap<QDate, QVector<ZmAppLessonInfo>> &cache, int tchLessonId);

// A pupil of a lesson's "studentList" as a member of that lesson.
ZmAppUserInfo studentMember(const QJsonObject &student);

} // namespace ZmLessonLists
