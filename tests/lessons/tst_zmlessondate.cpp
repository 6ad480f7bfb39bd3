// The lesson record and the week strip, under a fixed time zone (TZ is set by
// the test's environment) and an injected server time.
#include "zmtestmain.h"
#include "ui_zmlessondateitem.h"
#include "ui_zmmainwidget.h"
#include "view/main/zmapplessoninfo.h"
#include "view/main/zmlessondatedelegate.h"
#include "view/main/zmlessondateitem.h"

#include <rmeventdispatcher.h>

#include <QDialog>
#include <QSignalSpy>

namespace {
// Noon keeps the moment well inside the wanted day in the test's zone, and it is why the clock
// label is expected to read 12 : 00 : 00.
qint64 localNoon(const QDate &date)
{
    return QDateTime(date, QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

// The role lives in the process-wide configuration, so it outlasts the case that set it; init()
// puts it back to 1. A case that needs role 0 has to set it before it builds its strip or cell.
void setRole(int type)
{
    ZmAppUserInfo user;
    user.type = type;
    ZmAppConfig::instance().setUserInfo(user);
}
} // namespace

class TestZmLessonDate : public QObject
{
    Q_OBJECT

    struct Strip
    {
        // Members are destroyed in reverse order, so the delegate goes first, while the form's
        // widgets, which belong to the window, still exist. Keep the delegate declared last.
        QDialog window;
        Ui::ZmMainWidget form;
        // Zero stands for a server time that is not known yet.
        qint64 now = 0;
        QDate localToday;
        std::unique_ptr<ZmLessonDateDelegate> delegate;
        // knownDate: the server time is known (at its noon) before the strip is made.
        explicit Strip(const QDate &knownDate = QDate())
        {
            // The time has to be in place before the delegate is made below, so that the delegate
            // finds it known from its first reading.
            if (knownDate.isValid())
                at(knownDate);
            form.setupUi(&window);
            ZmLessonClock clock;
            // Both functions capture this strip and read its fields at each call, so a case moves
            // the time by changing now or localToday, with no new delegate.
            clock.serverNow = [this] { return now; };
            clock.localToday = [this] { return localToday; };
            delegate.reset(new ZmLessonDateDelegate(&form, clock));
        }
        // With one argument the server and the computer agree on the date; the second argument
        // sets them apart.
        void at(const QDate &serverDate, const QDate &computerDate = QDate())
        {
            now = localNoon(serverDate);
            localToday = computerDate.isValid() ? computerDate : serverDate;
        }
        // The dates of the seven cells in row order, Monday first, so the row number equals the
        // days since Monday.
        QList<QDate> dates() const
        {
            QList<QDate> out;
            for (int i = 0; i < 7; ++i)
                out.append(delegate->cell(i)->date());
            return out;
        }
        QLabel *badge(int row) const { return delegate->cell(row)->form()->label; }
    };

private slots:
    // QtTest runs this before each case and each data row, so cases start as a student (type 1)
    // unless they choose otherwise.
    void init() { setRole(1); }

    // Brackets drop out and the digits on both sides join, so "[1][2]" gives 12. Text without
    // digits gives 0, and so does 99999999999, which is beyond the int limit of 2147483647.
    void coursewareParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("id");
        QTest::newRow("bracketed") << "[12]" << 12;
        QTest::newRow("plain") << "12" << 12;
        QTest::newRow("two groups") << "[1][2]" << 12;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("brackets only") << "[]" << 0;
        QTest::newRow("too large") << "[99999999999]" << 0;
    }

    void coursewareParse()
    {
        QFETCH(QString, text);
        QFETCH(int, id);
        QCOMPARE(ZmAppLessonInfo::parseCourseware(text), id);
    }

    // A blank record is told from a real one by its id of -1, while its other numbers are zero.
    // The second half checks that a copy stands alone: changing the source's member and clearing
    // its list must leave the copy with one unnamed member and one address.
    void recordValues()
    {
        const ZmAppLessonInfo blank;
        QCOMPARE(blank.id, -1);
        QVERIFY(blank.name.isEmpty() && blank.posterUrl.isEmpty() && blank.courseLevel.isEmpty() && blank.previewUrl.isEmpty());
        QCOMPARE(blank.courseware + blank.tchLessonId, 0);
        QCOMPARE(blank.startTime + blank.endTime, qint64(0));
        QVERIFY(!blank.videosLoaded && !blank.regular);
        QVERIFY(blank.members.isEmpty() && blank.videoUrls.isEmpty());

        ZmAppLessonInfo a;
        a.name = "A";
        a.members.append(ZmAppUserInfo());
        a.videoUrls << "http://127.0.0.1/v.mp4";
        ZmAppLessonInfo b;
        // Assigned to an existing record on purpose, so that assignment is exercised and not copy
        // construction.
        b = a;
        a.members[0].name = "changed";
        a.videoUrls.clear();
        QCOMPARE(b.members.size(), 1);
        QVERIFY(b.members[0].name.isEmpty());
        QCOMPARE(b.videoUrls.size(), 1);
        QCOMPARE(b.name, QStringLiteral("A"));
    }

    // The flag picks the language: true gives English names, false Chinese ones. The cell has no
    // such flag and takes the language from the signed-in role, where type 0 means English.
    void namesAndTitles()
    {
        const QDate tuesday(2024, 3, 5);
        QCOMPARE(ZmLessonDateDelegate::titleFor(tuesday, true), QStringLiteral("2024 March 5"));
        QCOMPARE(ZmLessonDateDelegate::titleFor(tuesday, false), QStringLiteral("2024 三月 5"));
        QCOMPARE(ZmLessonDateItem::dayName(tuesday, true), QStringLiteral("Tue."));
        QCOMPARE(ZmLessonDateItem::dayName(tuesday, false), QStringLiteral("星期二"));

        // Set before the cell is made and dated, so the role is right whichever of the two steps
        // reads it.
        setRole(0);
        ZmLessonDateItem cell;
        cell.setDate(tuesday);
        QCOMPARE(cell.form()->labelDate->text(), QStringLiteral("05"));
        QCOMPARE(cell.form()->labelWeek->text(), QStringLiteral("Tue."));
        QVERIFY(cell.form()->label->isHidden());
    }

    // Weeks run from Monday to Sunday. Sunday 10 March therefore still belongs to the week of 4
    // March, in row 6, and Wednesday 1 January 2025 sits in row 2 of a week that began on 30
    // December 2024.
    void weekStart_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("monday");
        QTest::addColumn<int>("row");
        QTest::newRow("sunday") << QDate(2024, 3, 10) << QDate(2024, 3, 4) << 6;
        QTest::newRow("monday") << QDate(2024, 3, 4) << QDate(2024, 3, 4) << 0;
        QTest::newRow("year change") << QDate(2025, 1, 1) << QDate(2024, 12, 30) << 2;
    }

    // The strip is made with no known time and gets it afterwards, so the whole result comes from
    // refreshWeek().
    void weekStart()
    {
        QFETCH(QDate, today);
        QFETCH(QDate, monday);
        QFETCH(int, row);
        Strip strip;
        QSignalSpy changed(strip.delegate.get(), &ZmLessonDateDelegate::onLessonDateChanged);
        strip.at(today);
        strip.delegate->refreshWeek();
        QCOMPARE(strip.dates().first(), monday);
        QCOMPARE(strip.dates().last(), monday.addDays(6));
        QCOMPARE(strip.delegate->selectedRow(), row);
        // The delegate's own row and the list widget's current row are kept separately and must
        // agree.
        QCOMPARE(strip.form.listDate->currentRow(), row);
        // Checked first because last() on an empty list is not allowed.
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().at(0).toDate(), today);
        // Chinese, since init() chose role 1; the second label repeats the same title.
        QCOMPARE(strip.form.txtTitle->text(), ZmLessonDateDelegate::titleFor(today, false));
        QCOMPARE(strip.form.labelSuperTime->text(), strip.form.txtTitle->text());
        QCOMPARE(strip.form.timeLabel->text(), QStringLiteral("12 : 00 : 00"));
    }

    // The server's date decides the week even when the computer's clock is
    // far off; the computer's date only preselects a cell.
    void serverTimeAcrossMidnight()
    {
        // One second before midnight Sunday 10 March is still in the week of 4 March. Adding 1000
        // ms makes it Monday 11 March, and the next reset has to move on a week. The computer's
        // date stays on the 10th, outside the new week, hence no selected row.
        Strip strip;
        strip.now = QDateTime(QDate(2024, 3, 10), QTime(23, 59, 59), Qt::LocalTime).toMSecsSinceEpoch();
        strip.localToday = QDate(2024, 3, 10);
        strip.delegate->refreshWeek();
        QCOMPARE(strip.dates().first(), QDate(2024, 3, 4));
        strip.now += 1000; // Monday 00:00:00: the next week
        strip.delegate->resetWeek();
        QCOMPARE(strip.dates().first(), QDate(2024, 3, 11));
        QCOMPARE(strip.delegate->selectedRow(), -1);
    }

    // The server time is learnt once per process: a strip made when it is
    // known already (the main window of a second sign-in) shows its week and
    // day without any change of the time to come.
    void timeKnownBeforeTheStrip()
    {
        Strip strip(QDate(2024, 3, 6));
        QSignalSpy changed(strip.delegate.get(), &ZmLessonDateDelegate::onLessonDateChanged);
        // The spy is attached after the strip is built, so it can see just what is emitted later,
        // from the event loop. That is why the case waits here and does not check at once.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 10000);
        QCOMPARE(changed.first().at(0).toDate(), QDate(2024, 3, 6));
        QCOMPARE(strip.dates().first(), QDate(2024, 3, 4));
        QCOMPARE(strip.delegate->selectedRow(), 2);
        QCOMPARE(strip.form.txtTitle->text(), ZmLessonDateDelegate::titleFor(QDate(2024, 3, 6), false));
    }

    // The offset is limited to one week ahead and eight weeks back. Clicks past a limit are
    // ignored, and dates, selection and title stay those of the last allowed week.
    void weekBounds()
    {
        Strip strip;
        strip.at(QDate(2024, 3, 6)); // Wednesday
        strip.delegate->refreshWeek();
        strip.form.btnNextWeek->click();
        strip.form.btnNextWeek->click();
        QCOMPARE(strip.delegate->weekOffset(), 1);
        QCOMPARE(strip.dates().first(), QDate(2024, 3, 11));
        QCOMPARE(strip.delegate->selectedRow(), 2); // the same weekday stays selected
        // Starting again from 0 matters: nine clicks back from offset 1 would land on -8 even
        // without a limit. From 0 they would reach -9, so the limit is really tested.
        strip.delegate->resetWeek();
        for (int i = 0; i < 9; ++i)
            strip.form.btnPreWeek->click();
        QCOMPARE(strip.delegate->weekOffset(), -8);
        // Eight weeks are 56 days, which takes Monday 4 March to Monday 8 January.
        QCOMPARE(strip.dates().first(), QDate(2024, 3, 4).addDays(-56));
        QCOMPARE(strip.form.txtTitle->text(), ZmLessonDateDelegate::titleFor(QDate(2024, 3, 6).addDays(-56), false));
    }

    void resetReturnsToToday()
    {
        Strip strip;
        strip.at(QDate(2024, 3, 6));
        strip.delegate->refreshWeek();
        strip.delegate->showNextWeek();
        // Thursday of the next week, so that both the week and the row differ from today's before
        // the reset.
        strip.form.listDate->setCurrentRow(3);
        QCOMPARE(strip.delegate->selectedRow(), 3);
        // Made after the moves above, so it records nothing but what the reset emits.
        QSignalSpy changed(strip.delegate.get(), &ZmLessonDateDelegate::onLessonDateChanged);
        strip.delegate->resetWeek();
        QCOMPARE(strip.delegate->weekOffset(), 0);
        QCOMPARE(strip.delegate->selectedRow(), 2);
        QCOMPARE(changed.last().at(0).toDate(), QDate(2024, 3, 6));
    }

    // The computer's date outside the shown week: no cell is chosen and the
    // title falls on the day before the week's Monday.
    void computerDateOutsideWeek()
    {
        Strip strip;
        // The server says 6 March, the computer 20 February. The week follows the server, the
        // computer's day is not in it, and row -1 counted from Monday 4 March gives the 3 March
        // expected below.
        strip.at(QDate(2024, 3, 6), QDate(2024, 2, 20));
        QSignalSpy changed(strip.delegate.get(), &ZmLessonDateDelegate::onLessonDateChanged);
        strip.delegate->resetWeek();
        QCOMPARE(strip.delegate->selectedRow(), -1);
        QCOMPARE(changed.last().at(0).toDate(), QDate(2024, 3, 3));
    }

    // A student's badge carries no text and shows on marked days from today on. Of the dates sent,
    // 5 March is past, 6 and 8 March show, and 9 March is marked false; 7 March is missing from
    // the map and counts as unmarked.
    void studentMarks()
    {
        Strip strip;
        strip.at(QDate(2024, 3, 6));
        strip.delegate->refreshWeek();
        QMap<QDate, bool> dates{{QDate(2024, 3, 5), true}, {QDate(2024, 3, 6), true},
                                {QDate(2024, 3, 8), true}, {QDate(2024, 3, 9), false}};
        // The checks follow without waiting, so they rely on the strip having handled the event by
        // the time the dispatch returns.
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_CLASS_DATE_LIST"), RmAny(dates));
        QVERIFY(strip.badge(1)->isHidden()); // yesterday
        QVERIFY(!strip.badge(2)->isHidden());
        QVERIFY(strip.badge(2)->text().isEmpty());
        QVERIFY(strip.badge(3)->isHidden());
        QVERIFY(!strip.badge(4)->isHidden());
        QVERIFY(strip.badge(5)->isHidden());
        // Marks persist across week moves and are redrawn for the new dates.
        strip.delegate->showNextWeek();
        // The week of 11 March holds none of the dates sent, so a badge left over from the
        // previous week would be seen here.
        for (int i = 0; i < 7; ++i)
            QVERIFY(strip.badge(i)->isHidden());
        strip.delegate->showPreviousWeek();
        QVERIFY(!strip.badge(4)->isHidden());
    }

    // A teacher's badge shows the number of lessons. Monday's two lessons are past, so they
    // neither show nor count, while Thursday's three give "3".
    void teacherCounts()
    {
        setRole(0);
        Strip strip;
        strip.at(QDate(2024, 3, 6));
        strip.delegate->refreshWeek();
        QCOMPARE(strip.delegate->cell(2)->form()->labelWeek->text(), QStringLiteral("Wed."));
        QMap<QDate, QVector<ZmAppLessonInfo>> lessons;
        lessons[QDate(2024, 3, 4)] = QVector<ZmAppLessonInfo>(2);
        lessons[QDate(2024, 3, 7)] = QVector<ZmAppLessonInfo>(3);
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_CLASS_TEA_DATE_LIST"), RmAny(lessons));
        QVERIFY(strip.badge(0)->isHidden());
        QVERIFY(!strip.badge(3)->isHidden());
        QCOMPARE(strip.badge(3)->text(), QStringLiteral("3"));
        QVERIFY(strip.badge(4)->isHidden());
        // Asked of the delegate as well as the badge: a past day reports 0 although two lessons
        // were sent for it.
        QCOMPARE(strip.delegate->lessonCount(QDate(2024, 3, 4)), 0);
        QCOMPARE(strip.form.txtTitle->text(), QStringLiteral("2024 March 6"));
    }

    // Before the server time is known the cells have no dates: a click on a
    // cell or on the week buttons changes nothing, and the first server time
    // shows the current week with today selected.
    void clicksBeforeServerTime()
    {
        Strip strip;
        QSignalSpy changed(strip.delegate.get(), &ZmLessonDateDelegate::onLessonDateChanged);
        strip.form.listDate->setCurrentRow(4);
        strip.form.btnNextWeek->click();
        strip.form.btnPreWeek->click();
        strip.form.btnPreWeek->click();
        QVERIFY(changed.isEmpty());
        QCOMPARE(strip.delegate->selectedRow(), -1);
        // Ignored clicks must not be stored up either: one forward and two back would otherwise
        // leave the offset at -1.
        QCOMPARE(strip.delegate->weekOffset(), 0);
        QCOMPARE(strip.form.listDate->currentRow(), -1);
        QCOMPARE(strip.form.txtTitle->text(), QString());
        QVERIFY(strip.dates().first().isNull());

        strip.at(QDate(2024, 3, 6));
        // The signal is just the trigger; the time itself comes from the injected clock, which is
        // why the date is set first.
        emit ZmAppConfig::instance().onNowTimeChanged();
        QCOMPARE(strip.dates().first(), QDate(2024, 3, 4));
        QCOMPARE(strip.delegate->selectedRow(), 2);
        QCOMPARE(changed.last().at(0).toDate(), QDate(2024, 3, 6));
    }
};

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp file and
// not in a header.
ZM_TEST_MAIN(TestZmLessonDate)
#include "tst_zmlessondate.moc"
