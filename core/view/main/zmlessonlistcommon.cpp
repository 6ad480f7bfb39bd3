/*
 * Provides a throttled queue of lesson detail requests, a list view that makes cards only near the
 * visible rows, and helpers for replies, caches and members. In the queue, request() appends an
 * id, sendNext() fills the free places, and the end of a request, good or bad, leads back to
 * sendNext(). In the view, showLessons() sorts the lessons and applies them or lets them wait;
 * apply() rebuilds the rows, and makeCards() makes and drops cards whenever scrolling, resizing or
 * an unfinished slice schedules it.
 */
#include "zmlessonlistcommon.h"

#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "material/zmvideoviewer.h"
#include "ui_zmmainwidget.h"
#include "zmlessonlistitem.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QListWidget>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

ZmLessonDetailRequests::ZmLessonDetailRequests(Find find, Wanted wanted, Apply apply, QObject *parent)
    : QObject(parent)
    , m_find(std::move(find))
    , m_wanted(std::move(wanted))
    , m_apply(std::move(apply))
{
}

void ZmLessonDetailRequests::request(int tchLessonId)
{
    // Keeps an id in at most one of the waiting list and the pending map, so showing a lesson
    // repeatedly does not multiply its requests.
    if (!m_wanted(m_find(tchLessonId)) || m_pending.contains(tchLessonId) || m_waiting.contains(tchLessonId))
        return;
    m_waiting.append(tchLessonId);
    sendNext();
}

void ZmLessonDetailRequests::clearWaiting()
{
    m_waiting.clear();
}

void ZmLessonDetailRequests::sendNext()
{
    // Of six wanted lessons asked for in a row, four go out at once; the fifth and sixth wait
    // until a running one leaves m_pending.
    while (m_pending.size() < kMaxRunning && !m_waiting.isEmpty()) {
        const int tchLessonId = m_waiting.takeFirst();
        // Checked again, since the lesson may have left the cache or got its detail while it
        // waited.
        if (!m_wanted(m_find(tchLessonId)) || m_pending.contains(tchLessonId))
            continue;
        ZmHttpRequest *request = apiCourseLessonDetail(tchLessonId);
        request->setUserData(tchLessonId);
        m_pending.insert(tchLessonId, request);
        connect(request, &ZmHttpRequest::onSuccess, this,
                [this, tchLessonId](const QString &reply) { onReply(tchLessonId, reply); });
        connect(request, &ZmHttpRequest::onFail, this, [this, tchLessonId] { onFailed(tchLessonId); });
    }
}

void ZmLessonDetailRequests::onFailed(int tchLessonId)
{
    m_pending.remove(tchLessonId);
    sendNext();
}

void ZmLessonDetailRequests::onReply(int tchLessonId, const QString &reply)
{
    // The place is freed before the reply is judged: a refused lesson could otherwise never be
    // asked for again.
    m_pending.remove(tchLessonId);
    // The next one goes out once this one is handled (whatever it brings).
    QTimer::singleShot(0, this, &ZmLessonDetailRequests::sendNext);
    QJsonObject root;
    if (!ZmLessonLists::acceptedReply(reply, &root))
        return;
    // Looked up anew: the cache may have changed while the request ran.
    ZmAppLessonInfo *lesson = m_find(tchLessonId);
    if (!lesson || !m_wanted(lesson))
        return;
    m_apply(tchLessonId, lesson, root.value(QStringLiteral("data")).toObject());
}

// ---------------------------------------------------------------------------

ZmLessonListView::ZmLessonListView(Ui::ZmMainWidget *form, const ZmLessonListOptions &options, CardMade made,
                                   QObject *parent)
    : QObject(parent)
    , m_form(form)
    , m_options(options)
    , m_made(std::move(made))
{
    // Filled in here because makeCard connects the function without a test, and calling an empty
    // std::function throws.
    if (!m_options.playVideos)
        m_options.playVideos = ZmLessonLists::playVideosModal;
    QListWidget *list = m_form->listCourse;
    // Every card has the height of the first: the list lays out thousands of
    // rows without asking each.
    list->setUniformItemSizes(true);
    list->viewport()->installEventFilter(this);
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ZmLessonListView::scheduleCards);
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ZmLessonListView::scheduleCards);
}

ZmLessonListView::~ZmLessonListView()
{
    if (m_form->listCourse)
        m_form->listCourse->viewport()->removeEventFilter(this);
}

void ZmLessonListView::showLessons(QVector<ZmAppLessonInfo> lessons)
{
    // Stable, so lessons with the same start time keep the order they came in.
    std::stable_sort(lessons.begin(), lessons.end(), [](const ZmAppLessonInfo &a, const ZmAppLessonInfo &b) {
        return a.startTime < b.startTime;
    });
    m_next = std::move(lessons);
    // A further call during the wait replaces m_next, so only the newest lessons are shown in the
    // end.
    if (anyCardInsideLoop()) {
        m_waiting = true;
        return;
    }
    apply();
}

bool ZmLessonListView::anyCardInsideLoop() const
{
    for (const QPointer<ZmLessonListItem> &card : m_cards)
        if (card && card->isInsideLoop())
            return true;
    return false;
}

void ZmLessonListView::apply()
{
    m_waiting = false;
    m_lessons = std::move(m_next);
    // Moving promises nothing about what stays behind, and updateLesson walks m_next.
    m_next.clear();
    m_rowOf.clear();
    m_rowOf.reserve(m_lessons.size());
    // Walked backwards: with one id at rows 2 and 5, row 5 goes in first and row 2 then replaces
    // it.
    for (int row = m_lessons.size() - 1; row >= 0; --row)
        m_rowOf.insert(m_lessons.at(row).tchLessonId, row); // the first row of an id wins

    QListWidget *list = m_form->listCourse;
    // No card is inside a loop: the list's own deletion of them is safe.
    list->clear();
    // The entries are keyed by row; left in place, they could make makeCard take a row of the new
    // day for one that has its card.
    m_cards.clear();
    m_form->stkCourse->setCurrentWidget(m_lessons.isEmpty() ? m_form->stkNoCourse : m_form->stkHasCourse);
    if (m_lessons.isEmpty())
        return;
    // All rows in one insertion: the list lays itself out once, not once a row.
    list->addItems(QStringList(QVector<QString>(m_lessons.size()).toList()));
    // The first card made gives every row its height.
    const bool measuring = m_rowHeight <= 0;
    // Must come after the rows exist, as makeCard needs the item. The height found is kept for
    // later days, so this happens once.
    if (measuring)
        makeCard(0);
    const QSize size(820, rowHeight());
    for (int row = 0; row < m_lessons.size(); ++row)
        list->item(row)->setSizeHint(size);
    list->scrollToTop();
    // A card made for the height is this turn's slice.
    if (measuring)
        scheduleCards();
    else
        makeCards();
}

int ZmLessonListView::rowHeight() const
{
    // At least 1, because makeCards divides by it.
    return m_rowHeight > 0 ? m_rowHeight : 1;
}

void ZmLessonListView::scheduleCards()
{
    // Signals that come while a run is queued add no second one.
    if (m_makeQueued)
        return;
    m_makeQueued = true;
    QTimer::singleShot(0, this, &ZmLessonListView::makeCards);
}

void ZmLessonListView::makeCards()
{
    m_makeQueued = false;
    QListWidget *list = m_form->listCourse;
    const int n = m_lessons.size();
    // A queued run may come after the lessons have changed; below, rows and lessons must match one
    // to one.
    if (n == 0 || list->count() != n)
        return;
    // The rows in view, and a screen above and below them, have cards.
    const int h = rowHeight();
    const int value = list->verticalScrollBar()->value();
    // Scrolling by item, the bar's value is a row already; by pixel it is divided. At a row height
    // of 100, value 1250 gives row 12, and a viewport 450 high gives a screen of 450 / 100 + 1 = 5
    // rows.
    const int first = qBound(0, list->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? value : value / h, n - 1);
    const int screen = qMax(1, list->viewport()->height() / h + 1);
    const int from = qMax(0, first - screen);
    const int to = qMin(n, first + 2 * screen);
    // The rows in view first, then below, then above; those left for this
    // turn's slice come in the next turn.
    QElapsedTimer slice;
    slice.start();
    bool madeOne = false;
    bool more = false;
    const auto make = [&](int row) {
        if (m_cards.value(row))
            return;
        // The first card is made whatever it costs, so each turn gets further. With a slice of 15
        // ms and 6 ms a card, the third starts at 12 ms and the fourth, at 18 ms, is left; more
        // then ends both loops.
        if (madeOne && slice.elapsed() >= m_options.cardSliceMs) {
            more = true;
            return;
        }
        makeCard(row);
        madeOne = true;
    };
    for (int row = first; row < to && !more; ++row)
        make(row);
    for (int row = first - 1; row >= from && !more; --row)
        make(row);
    // Cards further than two screens away go (unless inside a loop).
    const int keepFrom = first - 2 * screen;
    // The range kept is a screen wider on each side than the range made, so small scrolls back and
    // forth do not remake cards. With first 12 and screen 5 in a long list, rows 7 to 21 get cards
    // and rows 2 to 26 keep theirs.
    const int keepTo = first + 3 * screen;
    // Collected first, because dropCard removes from m_cards and would upset the iteration.
    QList<int> far;
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        if (it.key() < keepFrom || it.key() >= keepTo)
            far.append(it.key());
    for (int row : far)
        dropCard(row);
    if (more)
        scheduleCards();
}

void ZmLessonListView::makeCard(int row)
{
    if (m_cards.value(row))
        return;
    QListWidget *list = m_form->listCourse;
    QListWidgetItem *item = list->item(row);
    if (!item)
        return;
    auto *card = new ZmLessonListItem(list, m_options.materials, m_options.clock);
    card->setLessonInfo(m_lessons.at(row));
    // Measured after the lesson is set, so the height is that of a filled card.
    if (m_rowHeight <= 0)
        m_rowHeight = qMax(1, card->sizeHint().height());
    list->setItemWidget(item, card);
    QObject::connect(card, &ZmLessonListItem::onPlayVideos, card, m_options.playVideos);
    // New lessons that waited for this card are shown once its loop has
    // returned all the way (not inside the handler that ends it).
    connect(card, &ZmLessonListItem::loopsEnded, this, [this] {
        // With several cards in loops only the last one out applies; m_waiting stops a second
        // queued signal from applying again.
        if (m_waiting && !anyCardInsideLoop())
            apply();
    }, Qt::QueuedConnection);
    m_cards.insert(row, card);
    // Called last, when card() and cards() already find the new card.
    if (m_made)
        m_made(card);
}

void ZmLessonListView::dropCard(int row)
{
    QPointer<ZmLessonListItem> card = m_cards.value(row);
    // The card stays in m_cards, and a later makeCards tries again.
    if (card && card->isInsideLoop())
        return;
    // Only the widget goes; the row and its size stay, and makeCard gives it a new card when it
    // comes near again.
    m_cards.remove(row);
    if (QListWidgetItem *item = m_form->listCourse->item(row))
        m_form->listCourse->removeItemWidget(item);
    if (card)
        card->deleteLater();
}

ZmLessonListItem *ZmLessonListView::updateLesson(const ZmAppLessonInfo &lesson)
{
    // Waiting lessons are updated too, or apply() would bring the old data back.
    for (ZmAppLessonInfo &waiting : m_next)
        if (waiting.tchLessonId == lesson.tchLessonId)
            waiting = lesson;
    const auto row = m_rowOf.constFind(lesson.tchLessonId);
    // Null means the lesson is not shown; null from the last line means its card is not made yet,
    // and makeCard will take the new data. An existing card is not refreshed here: that is left to
    // the caller.
    if (row == m_rowOf.cend())
        return nullptr;
    m_lessons[*row] = lesson;
    return m_cards.value(*row).data();
}

ZmLessonListItem *ZmLessonListView::card(int tchLessonId) const
{
    const auto row = m_rowOf.constFind(tchLessonId);
    return row == m_rowOf.cend() ? nullptr : m_cards.value(*row).data();
}

QVector<ZmLessonListItem *> ZmLessonListView::cards() const
{
    QList<int> rows = m_cards.keys();
    // A QHash gives its keys in no particular order.
    std::sort(rows.begin(), rows.end());
    QVector<ZmLessonListItem *> out;
    for (int row : rows)
        if (ZmLessonListItem *c = m_cards.value(row))
            out.append(c);
    return out;
}

bool ZmLessonListView::eventFilter(QObject *watched, QEvent *event)
{
    // A taller viewport can uncover rows without the scroll value changing. The event is only
    // watched and goes on as usual.
    if (watched == m_form->listCourse->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        scheduleCards();
    return QObject::eventFilter(watched, event);
}


namespace ZmLessonLists {

// The reader runs on a pool thread, so it must not touch widgets or the owner. Deleting the owner
// does not stop it; its result is just dropped.
void readOnWorker(QObject *owner, const QString &reply, ListReader read, std::function<void(const ListReply &)> done)
{
    // The watcher is the owner's: deleted with it, it reports nothing.
    auto *watcher = new QFutureWatcher<ListReply>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    // Set after the connection, so that a quick reader cannot finish unheard.
    watcher->setFuture(QtConcurrent::run(read, reply));
}

bool acceptedReply(const QString &text, QJsonObject *reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    *reply = doc.object();
    // Going through QVariant accepts both the number 1 and the text "1". The object is filled in
    // for a refused call too, and is empty when the text is no JSON object.
    return doc.isObject() && reply->value(QStringLiteral("status")).toVariant().toString() == QLatin1String("1");
}

void playVideosModal(const QStringList &videos)
{
    ZmVideoViewer viewer;
    viewer.setVideoList(videos);
    viewer.exec();
}

qint64 localMidnight(const QDate &date)
{
    // Depends on the machine's time zone: 5 March 2024 at UTC+8 gives 1709568000000.
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

ZmAppLessonInfo *findLesson(QMap<QDate, QVector<ZmAppLessonInfo>> &cache, int tchLessonId)
{
    // Dates are walked in ascending order, so an id found under two dates yields the earlier one.
    for (auto it = cache.begin(); it != cache.end(); ++it)
        for (ZmAppLessonInfo &l : it.value())
            if (l.tchLessonId == tchLessonId)
                return &l;
    return nullptr;
}

ZmAppUserInfo studentMember(const QJsonObject &student)
{
    ZmAppUserInfo m;
    m.type = 1;
    m.id = student.value(QStringLiteral("id")).toInt();
    // The remainder by 8 tells the roles apart where ids coincide: id 125 gives 1001 here and 1000
    // in teacherMember. A missing id reads as 0 and gives 1.
    m.uid = m.id * 8 + 1;
    m.profilePictureUrl = student.value(QStringLiteral("profilePictureUrl")).toString();
    m.name = student.value(QStringLiteral("englishName")).toString();
    m.age = student.value(QStringLiteral("age")).toInt();
    return m;
}

ZmAppUserInfo teacherMember(const QJsonObject &teacher)
{
    ZmAppUserInfo m;
    m.type = 0;
    m.id = teacher.value(QStringLiteral("id")).toInt();
    m.uid = m.id * 8;
    m.profilePictureUrl = teacher.value(QStringLiteral("profilePictureUrl")).toString();
    m.name = teacher.value(QStringLiteral("firstName")).toString();
    return m;
}

} // namespace ZmLessonLists
