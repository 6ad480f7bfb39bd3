#pragma once

#include "zmapplessoninfo.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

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
    // Cards are made for this long per turn of the event loop (at least one
    // a turn); those left come in the next turns.
    int cardSliceMs = 15;
};

// The lesson detail requests of a lesson list: one at a time per lesson, and
// at most kMaxRunning at once; the others wait in order and are sent as
// earlier ones end, while still wanted.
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

    static constexpr int kMaxRunning = 4;

    ZmLessonDetailRequests(Find find, Wanted wanted, Apply apply, QObject *parent = nullptr);

    void request(int tchLessonId);
    // Forgets the waiting requests (the running ones end as they do).
    void clearWaiting();

    int runningCount() const { return m_pending.size(); }
    int waitingCount() const { return m_waiting.size(); }

private:
    void onReply(int tchLessonId, const QString &reply);
    void onFailed(int tchLessonId);
    void sendNext();

    Find m_find;
    Wanted m_wanted;
    Apply m_apply;
    QMap<int, ZmHttpRequest *> m_pending;
    QList<int> m_waiting;
};

// The cards of the form's lesson list for one day's lessons, in start order.
// A card is made when its row comes into view (or within a screen of it), a
// few per turn of the event loop, and dropped when it is well out of view,
// so that a day of thousands of lessons costs what a screen of cards costs.
// A card inside an event loop of its own (a question, a dialog, the viewer)
// is never dropped: new lessons wait until it has left the loop.
class ZmLessonListView : public QObject
{
    Q_OBJECT
public:
    // Called with each card made (once per card; a card remade after it was
    // dropped is a new card).
    using CardMade = std::function<void(ZmLessonListItem *card)>;

    ZmLessonListView(Ui::ZmMainWidget *form, const ZmLessonListOptions &options, CardMade made,
                     QObject *parent = nullptr);
    ~ZmLessonListView() override;

    // Shows these lessons (sorted by start time), or the empty-day page when
    // there are none; while a card is inside a loop, once it has left it.
    void showLessons(QVector<ZmAppLessonInfo> lessons);
    // Replaces a shown lesson's data; returns its card when one is made.
    ZmLessonListItem *updateLesson(const ZmAppLessonInfo &lesson);

    // The card of a lesson, when made.
    ZmLessonListItem *card(int tchLessonId) const;
    // The cards made, in list order.
    QVector<ZmLessonListItem *> cards() const;
    int lessonCount() const { return m_lessons.size(); }
    // Whether lessons wait for a card to leave its loop.
    bool isWaiting() const { return m_waiting; }
    // Whether cards in view are still to be made.
    bool isMakingCards() const { return m_makeQueued; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    void scheduleCards();
    void makeCards();
    void makeCard(int row);
    void dropCard(int row);
    bool anyCardInsideLoop() const;
    int rowHeight() const;

    Ui::ZmMainWidget *m_form;
    ZmLessonListOptions m_options;
    CardMade m_made;
    QVector<ZmAppLessonInfo> m_lessons;
    QHash<int, int> m_rowOf; // tchLessonId -> row
    QHash<int, QPointer<ZmLessonListItem>> m_cards; // row -> card
    QVector<ZmAppLessonInfo> m_next;
    bool m_waiting = false;
    bool m_makeQueued = false;
    int m_rowHeight = 0;
};

namespace ZmLessonLists {

// The lessons of a list reply, as read on a worker thread.
struct ListReply
{
    bool accepted = false; // the school accepted the call (see acceptedReply)
    QVector<ZmAppLessonInfo> lessons; // in the reply's order
};
using ListReader = ListReply (*)(const QString &reply);

// A list reply may be megabytes: `read` reads it on a worker thread, and
// `done` gets the lessons in a later turn of the event loop, on the owner's
// thread; not at all once the owner is deleted.
void readOnWorker(QObject *owner, const QString &reply, ListReader read, std::function<void(const ListReply &)> done);

// The reply text as a JSON object, and whether the school accepted the call
// ("status" is "1"). A refused or unreadable reply is not a list.
bool acceptedReply(const QString &text, QJsonObject *reply);

// Shows the recordings in a video viewer without a parent, run modally and
// destroyed when it closes.
void playVideosModal(const QStringList &videos);

// Milliseconds since the epoch of local midnight at the start of the date.
qint64 localMidnight(const QDate &date);

// The lesson with that id in a cache by date. Non-const access detaches the
// map from any copy (the events carry copies), so the pointer is into the
// caller's own data; it is valid only until the cache is copied or changed
// again: callers take it anew.
ZmAppLessonInfo *findLesson(QMap<QDate, QVector<ZmAppLessonInfo>> &cache, int tchLessonId);

// A pupil of a lesson's "studentList" as a member of that lesson.
ZmAppUserInfo studentMember(const QJsonObject &student);

// A lesson's "teacher" as a member of that lesson.
ZmAppUserInfo teacherMember(const QJsonObject &teacher);

} // namespace ZmLessonLists
