#pragma once

#include "zmapplessoninfo.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <functional>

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

} // namespace ZmLessonLists
