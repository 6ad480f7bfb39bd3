// The main window form in a real window with a week of demo lessons: the week
// strip over the day's lesson cards. The picture is kept as a test artefact.
#include "zmtestmain.h"
#include "ui_zmlessondateitem.h"
#include "ui_zmlessonlistitem.h"
#include "ui_zmmainwidget.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/zmlessondatedelegate.h"
#include "view/main/zmlessondateitem.h"
#include "view/main/zmlessonlistitem.h"

#include <rmeventdispatcher.h>

#include <QDialog>
#include <QDir>
#include <QListWidget>

namespace {
QString artefactDir()
{
    // Without ZM_TEST_BINARY_DIR the variable reads as an empty string and the path becomes
    // /lessons at the file system root, so the run has to set it.
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/lessons");
    QDir().mkpath(dir);
    return dir;
}

ZmAppUserInfo member(int type, int id, const QString &name, int age)
{
    ZmAppUserInfo m;
    m.type = type;
    m.id = id;
    // The uid packs both values, so people of different types can share an id: type 1 with id 12
    // gives 97, type 0 with id 3 gives 24. This stays unique while type is between 0 and 7.
    m.uid = id * 8 + type;
    m.name = name;
    m.age = age;
    return m;
}

// A week of demo lessons, one or two a day at Beijing times.
QMap<QDate, QVector<ZmAppLessonInfo>> demoWeek(const QDate &monday)
{
    QMap<QDate, QVector<ZmAppLessonInfo>> week;
    const QStringList names{"Phonics 3: Short vowels", "Story time: The Little Red Hen", "Numbers and shapes",
                            "Animals around us", "Weather words", "Review and songs", "Show and tell"};
    int id = 600;
    for (int day = 0; day < 7; ++day) {
        // Days 0, 2, 4 and 6 get two lessons and the others one, 11 in all with ids 600 to 610.
        // Wednesday is day 2, hence the two cards expected below.
        const int lessons = day % 2 == 0 ? 2 : 1;
        for (int k = 0; k < lessons; ++k) {
            ZmAppLessonInfo l;
            // The modulo is needed on Sunday evening, where 6 + 1 wraps round to the first name.
            l.name = names.at((day + k) % names.size());
            l.id = id;
            l.tchLessonId = 5000 + id;
            l.courseware = 70 + day;
            l.startTime = QDateTime(monday.addDays(day), QTime(k ? 19 : 10, 0), Qt::LocalTime).toMSecsSinceEpoch();
            l.endTime = l.startTime + 25 * 60 * 1000;
            l.courseLevel = QStringLiteral("Level %1").arg(2 + day % 3);
            l.members << member(0, 3, "Ms Lin", 0) << member(1, 10 + day, "Amy", 7);
            if (k == 0)
                l.members << member(1, 20 + day, "Ben", 6);
            // The morning lesson goes in first, so each day's vector is in start order; the test
            // relies on this when it takes list item 0 as the 10:00 lesson.
            week[monday.addDays(day)].append(l);
            ++id;
        }
    }
    return week;
}
} // namespace

// Qt Test finds the private slots through the meta-object, so Q_OBJECT and the moc include at the
// end are both needed for the test to run.
class TestZmLessonPage : public QObject
{
    Q_OBJECT

private slots:
    void weekOfLessons()
    {
        ZmAppUserInfo user;
        user.type = 1;
        user.name = QStringLiteral("Amy");
        ZmAppConfig::instance().setUserInfo(user);

        // Wednesday 6 March 2024, 09:50 in the test's zone (UTC+8): the
        // morning lesson opens in ten minutes.
        const QDate today(2024, 3, 6);
        const qint64 now = QDateTime(today, QTime(9, 50), Qt::LocalTime).toMSecsSinceEpoch();
        ZmLessonClock clock;
        // Both callbacks return fixed values captured by copy, so the countdown text doesn't
        // depend on when or how slowly the test runs.
        clock.serverNow = [now] { return now; };
        clock.localToday = [today] { return today; };

        QDialog window;
        Ui::ZmMainWidget form;
        form.setupUi(&window);
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setAttribute(Qt::WA_TranslucentBackground);
        form.stakedWidget->setCurrentIndex(0);
        form.loadingWidget->hide();
        form.txtUserName->setText(user.name);

        ZmLessonDateDelegate strip(&form, clock);
        QDate shown;
        // Connected before refreshWeek() so that its signal is caught. If none arrives during that
        // call, shown stays a null date and the comparison fails.
        connect(&strip, &ZmLessonDateDelegate::onLessonDateChanged, &strip, [&shown](QDate d) { shown = d; });
        strip.refreshWeek();
        QCOMPARE(shown, today);

        const QMap<QDate, QVector<ZmAppLessonInfo>> week = demoWeek(QDate(2024, 3, 4));
        QMap<QDate, bool> dates;
        for (auto it = week.cbegin(); it != week.cend(); ++it)
            dates[it.key()] = true;
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_CLASS_DATE_LIST"), RmAny(dates));
        QVERIFY(strip.cell(1)->form()->label->isHidden()); // Tuesday is past
        // isHidden() reports a widget's own hidden state, whereas isVisible() would be false for
        // every cell here because the window isn't shown yet.
        QVERIFY(!strip.cell(2)->form()->label->isHidden());

        ZmMaterialManager materials;
        for (const ZmAppLessonInfo &lesson : week.value(today)) {
            auto *card = new ZmLessonListItem(form.listCourse, &materials, clock);
            card->setLessonInfo(lesson);
            card->updateClock();
            auto *item = new QListWidgetItem(form.listCourse);
            // A list item doesn't take its size from the widget set on it, so the row height has
            // to come from the card's hint.
            item->setSizeHint(QSize(form.listCourse->width() - 12, card->sizeHint().height()));
            form.listCourse->setItemWidget(item, card);
        }
        QCOMPARE(form.listCourse->count(), 2);
        auto *first = qobject_cast<ZmLessonListItem *>(form.listCourse->itemWidget(form.listCourse->item(0)));
        // A failed check returns from the test here, before the null pointer is used.
        QVERIFY(first);
        QCOMPARE(first->form()->btnEnter->text(), QStringLiteral("Enter"));
        // 10:00 minus the fixed 09:50 leaves ten minutes.
        QCOMPARE(first->form()->txtTimeCount->text(), QStringLiteral("00:10:00"));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QImage picture = window.grab().toImage();
        // Saved ahead of the size and colour checks, so the picture is there to look at when one
        // of them fails.
        QVERIFY(picture.save(artefactDir() + QStringLiteral("/lesson-page.png")));
        // grab() gives device pixels, so this size holds at a device pixel ratio of 1. It also
        // guarantees that the sampled points below lie inside the image.
        QCOMPARE(picture.size(), QSize(1020, 660));
        // The navigation column is dark, the lesson area white.
        QVERIFY(qGray(picture.pixel(60, 300)) < 100);
        QVERIFY(qGray(picture.pixel(600, 250)) > 200);

        // The other two pages as the form draws them before their controllers fill them.
        form.stakedWidget->setCurrentIndex(1);
        // Lets pending layout and paint events for the new page run before it is grabbed.
        QCoreApplication::processEvents();
        QVERIFY(window.grab().save(artefactDir() + QStringLiteral("/course-table-page.png")));
        form.stakedWidget->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QVERIFY(window.grab().save(artefactDir() + QStringLiteral("/profile-page.png")));
    }
};

ZM_TEST_MAIN(TestZmLessonPage)
#include "tst_zmlessonpage.moc"
