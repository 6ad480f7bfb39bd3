/*
 * Fills seven day cells from a week offset and the server time, and turns a chosen row into a
 * title and an emitted date. Time changes, the week buttons and a reset all go through
 * refreshWeek, which dates and marks the cells and sets the list's row; a changed row comes back
 * through onDateRowChanged. Both paths end in updateTitle, which emits the day. Lesson dates
 * arrive apart from this as dispatcher events that replace a cached map and mark the cells again.
 */
#include "zmlessondatedelegate.h"
#include "ui_zmmainwidget.h"
#include "zmlessondateitem.h"

#include <rmeventdispatcher.h>

#include <QDateTime>
#include <QListWidgetItem>
#include <QLocale>
#include <QSignalBlocker>
#include <QTimer>

namespace {
const QString kClassDateList = QStringLiteral("EVT_CLASS_DATE_LIST");
const QString kTeacherDateList = QStringLiteral("EVT_CLASS_TEA_DATE_LIST");
constexpr int kDays = 7;

// Asked anew at each use, so a change of user shows at the next refresh or event.
bool isTeacher()
{
    return ZmAppConfig::instance().userInfo().type == 0;
}
} // namespace

ZmLessonDateDelegate::ZmLessonDateDelegate(Ui::ZmMainWidget *form, const ZmLessonClock &clock)
    : QObject(nullptr)
    , form(form)
    , m_clock(clock)
{
    // Cells are appended in row order, so a list row is also the index into m_cells.
    for (int i = 0; i < kDays; ++i) {
        auto *cell = new ZmLessonDateItem(form->listDate);
        auto *item = new QListWidgetItem(form->listDate);
        item->setSizeHint(QSize(98, 80));
        form->listDate->setItemWidget(item, cell);
        m_cells.append(cell);
    }
    connect(&ZmAppConfig::instance(), &ZmAppConfig::onNowTimeChanged, this, &ZmLessonDateDelegate::refreshWeek);
    connect(form->listDate, &QListWidget::currentRowChanged, this, &ZmLessonDateDelegate::onDateRowChanged);
    connect(form->btnPreWeek, &QPushButton::clicked, this, &ZmLessonDateDelegate::showPreviousWeek);
    connect(form->btnNextWeek, &QPushButton::clicked, this, &ZmLessonDateDelegate::showNextWeek);
    RmEventDispatcher::instance().registEvent(kClassDateList, &ZmLessonDateDelegate::onLessonDateList, this);
    RmEventDispatcher::instance().registEvent(kTeacherDateList, &ZmLessonDateDelegate::onLessonDateList, this);
    // The server time is learnt once per process: when it is known already
    // (an earlier main window learnt it), no change of it comes to show the
    // week. It is shown from the first turn of the event loop, once the owner
    // has connected to the day's changes.
    QTimer::singleShot(0, this, &ZmLessonDateDelegate::refreshWeek);
}

ZmLessonDateDelegate::~ZmLessonDateDelegate()
{
    RmEventDispatcher::instance().removeEvent(kClassDateList, &ZmLessonDateDelegate::onLessonDateList, this);
    RmEventDispatcher::instance().removeEvent(kTeacherDateList, &ZmLessonDateDelegate::onLessonDateList, this);
}

ZmLessonDateItem *ZmLessonDateDelegate::cell(int row) const
{
    // Gives null for a row outside the strip.
    return m_cells.value(row);
}

QDate ZmLessonDateDelegate::serverToday(qint64 now) const
{
    return QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).date();
}

void ZmLessonDateDelegate::resetWeek()
{
    m_weekOffset = 0;
    // With -1 refreshWeek picks today's row again; otherwise the row chosen earlier would stay.
    m_selectedRow = -1;
    refreshWeek();
}

// Week moves wait for the server time: until then there is no week to move
// from, and an offset taken now would show a wrong week later.
void ZmLessonDateDelegate::showPreviousWeek()
{
    if (m_weekOffset <= kMinWeekOffset || m_clock.now() == 0)
        return;
    // The selected row is kept, so the move lands on the same weekday: from Wednesday 6 March 2024
    // to Wednesday 28 February.
    --m_weekOffset;
    refreshWeek();
}

void ZmLessonDateDelegate::showNextWeek()
{
    if (m_weekOffset >= kMaxWeekOffset || m_clock.now() == 0)
        return;
    ++m_weekOffset;
    refreshWeek();
}

void ZmLessonDateDelegate::refreshWeek()
{
    const qint64 now = m_clock.now();
    if (now == 0)
        return;
    const QDate today = serverToday(now);
    // Weeks start on Monday. On Tuesday 5 March 2024 dayOfWeek() is 2: offset 0 adds 1 - 2 = -1
    // day and gives Monday 4 March, offset -1 adds -8 days and gives Monday 26 February.
    const QDate weekStart = today.addDays(7 * m_weekOffset + 1 - today.dayOfWeek());
    const QDate localToday = m_clock.today();
    const bool teacher = isTeacher();
    for (int i = 0; i < kDays; ++i) {
        const QDate date = weekStart.addDays(i);
        // Today is picked only while no row is chosen, so a refresh caused by a time change keeps
        // the user's row.
        if (date == localToday && m_selectedRow == -1)
            m_selectedRow = i;
        m_cells[i]->setDate(date);
        if (teacher)
            m_cells[i]->setLessonCount(lessonCount(date));
        else
            m_cells[i]->setHasLesson(hasLesson(date));
    }
    form->listDate->setCurrentRow(m_selectedRow);
    // Needed because the list signals only a changed row: after a week move the row is the same
    // but the date is not. When the row did change, onDateRowChanged has emitted the day already,
    // so receivers can get the same date twice.
    updateTitle();
}

void ZmLessonDateDelegate::onDateRowChanged(int row)
{
    if (m_clock.now() == 0) {
        // The cells have no dates yet: a click selects nothing.
        const QSignalBlocker blocker(form->listDate);
        // The blocker keeps this from calling the method again.
        form->listDate->setCurrentRow(m_selectedRow);
        return;
    }
    m_selectedRow = row;
    for (int i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setSelected(i == row);
    updateTitle();
}

QString ZmLessonDateDelegate::titleFor(const QDate &date, bool teacher)
{
    const QLocale locale = teacher ? QLocale(QLocale::English) : QLocale(QLocale::Chinese, QLocale::China);
    return QStringLiteral("%1 %2 %3").arg(date.year()).arg(locale.monthName(date.month(), QLocale::LongFormat)).arg(date.day());
}

void ZmLessonDateDelegate::updateTitle()
{
    const qint64 now = m_clock.now();
    if (now == 0)
        return;
    const QDate today = serverToday(now);
    // The same sum as in refreshWeek plus the row; the two must stay in step. On Tuesday 5 March
    // 2024 with offset 0, row 2 adds 2 + 1 - 2 = 1 day and gives Wednesday 6 March.
    const QDate date = today.addDays(7 * m_weekOffset + m_selectedRow + 1 - today.dayOfWeek());
    const QString title = titleFor(date, isTeacher());
    form->txtTitle->setText(title);
    form->labelSuperTime->setText(title);
    form->timeLabel->setText(QDateTime::fromMSecsSinceEpoch(now, Qt::LocalTime).toString(QStringLiteral("hh : mm : ss")));
    emit onLessonDateChanged(date);
}

int ZmLessonDateDelegate::lessonCount(const QDate &date) const
{
    const qint64 now = m_clock.now();
    // Today itself still counts. A date the map does not have yields an empty list, thus 0.
    if (now == 0 || date < serverToday(now))
        return 0;
    return m_weekLessons.value(date).size();
}

bool ZmLessonDateDelegate::hasLesson(const QDate &date) const
{
    const qint64 now = m_clock.now();
    if (now == 0 || date < serverToday(now))
        return false;
    return m_classDates.value(date, false);
}

void ZmLessonDateDelegate::onLessonDateList(const QString &name, const RmAny &data)
{
    // Each event replaces its whole map; nothing is merged. Every name but the first is read as
    // the teacher's list, so another registered event needs its own branch.
    if (name == kClassDateList)
        m_classDates = data.value<QMap<QDate, bool>>();
    else
        m_weekLessons = data.value<QMap<QDate, QVector<ZmAppLessonInfo>>>();
    markCells();
}

void ZmLessonDateDelegate::markCells()
{
    const bool teacher = isTeacher();
    for (ZmLessonDateItem *cell : qAsConst(m_cells)) {
        if (teacher)
            cell->setLessonCount(lessonCount(cell->date()));
        else
            cell->setHasLesson(hasLesson(cell->date()));
    }
}
