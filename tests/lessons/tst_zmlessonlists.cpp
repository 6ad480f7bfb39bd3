// The lesson lists of the three roles against the local school services:
// caching and cancelling of list requests, sorting, lesson details, the
// teacher's evaluation choice, the supervisor's search and its loading
// overlay. Pictures of the three lists are kept as test artefacts.
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "../http/zmtestschool.h"

#include "devschoolapi.h"
#include "devschooldata.h"
#include "ui_zmlessonlistitem.h"
#include "ui_zmmainwidget.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/zmlessondatedelegate.h"
#include "view/main/zmlessonlistitem.h"
#include "view/main/zmstudentlessonlistdelegate.h"
#include "view/main/zmsuperlessonlistdelegate.h"
#include "view/main/zmteacherlessonlistdelegate.h"

#include <rmeventdispatcher.h>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>

namespace {

const QString kStudentList = QStringLiteral("/api/student/date/lesson/list.json");
const QString kTeacherList = QStringLiteral("/api/teacher/lesson/list.json");
const QString kDetail = QStringLiteral("/api/course/lesson/detail.json");
const QString kCourseList = QStringLiteral("/api/course/employee/courselist.json");

QString artefactDir()
{
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/lessons");
    QDir().mkpath(dir);
    return dir;
}

qint64 localMs(const QDate &day, int hour, int minute)
{
    return QDateTime(day, QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch();
}

// Receives the events of the lesson lists, as the week strip and the
// materials page do (the payloads are kept, as they keep them).
class EventLog : public QObject
{
public:
    EventLog()
    {
        for (const QString &name : names())
            RmEventDispatcher::instance().registEvent(name, &EventLog::onEvent, this);
    }
    ~EventLog() override
    {
        for (const QString &name : names())
            RmEventDispatcher::instance().removeEvent(name, &EventLog::onEvent, this);
    }
    void onEvent(const QString &name, const RmAny &data)
    {
        if (name == QLatin1String("EVT_CLASS_TEA_DATE_LIST"))
            teacherDates.append(data.value<QMap<QDate, QVector<ZmAppLessonInfo>>>());
        else if (name == QLatin1String("EVT_CLASS_DATE_LIST"))
            studentDates.append(data.value<QMap<QDate, bool>>());
        else if (name == QLatin1String("EVT_CURLESSON_CHANGE"))
            current.append(data.value<QVector<QVariantMap>>());
        else if (name == QLatin1String("EVT_SHOW_TOOLTIPS"))
            tips.append(data.value<QString>());
        else if (name == QLatin1String("EVT_PRE_ENTER_CLASS"))
            enters.append(data.value<QVariantMap>());
    }
    static QStringList names()
    {
        return {"EVT_CLASS_TEA_DATE_LIST", "EVT_CLASS_DATE_LIST", "EVT_CURLESSON_CHANGE", "EVT_SHOW_TOOLTIPS",
                "EVT_PRE_ENTER_CLASS"};
    }
    QList<QMap<QDate, QVector<ZmAppLessonInfo>>> teacherDates;
    QList<QMap<QDate, bool>> studentDates;
    QList<QVector<QVariantMap>> current;
    QStringList tips;
    QList<QVariantMap> enters;
};

// The main window's form in a window of its own.
struct MainForm
{
    QDialog window;
    Ui::ZmMainWidget form;
    MainForm(int page = 0)
    {
        form.setupUi(&window);
        form.stakedWidget->setCurrentIndex(page);
        form.loadingWidget->hide();
    }
    QVector<ZmLessonListItem *> cards() const
    {
        QVector<ZmLessonListItem *> out;
        for (int i = 0; i < form.listCourse->count(); ++i)
            out.append(qobject_cast<ZmLessonListItem *>(form.listCourse->itemWidget(form.listCourse->item(i))));
        return out;
    }
    QList<int> shownIds() const
    {
        QList<int> ids;
        for (ZmLessonListItem *c : cards())
            ids.append(c ? c->lessonInfo().tchLessonId : -1);
        return ids;
    }
    bool showsEmptyPage() const { return form.stkCourse->currentWidget() == form.stkNoCourse; }
};

ZmSuperCourseInfo course(const QString &name, const QString &teacher, QVector<ZmSuperStudentInfo> students, int id)
{
    ZmSuperCourseInfo c;
    c.courseLessonName = name;
    c.teacherName = teacher;
    c.studentList = std::move(students);
    c.lessonId = id;
    c.courseType = QStringLiteral("regular");
    return c;
}

ZmSuperStudentInfo student(const QString &english, const QString &name, const QString &consultant)
{
    ZmSuperStudentInfo s;
    s.englishName = english;
    s.name = name;
    s.studyConsultantName = consultant;
    return s;
}

} // namespace

class TestZmLessonLists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
        m_materials.reset(new ZmMaterialManager);
        m_options.materials = m_materials.get();
        // The lists' clock stands a minute into the demo lesson that runs
        // now (5001), so that a run across midnight changes nothing.
        {
            DevSchoolData &data = m_school.school->module<DevSchoolApi>()->data();
            std::lock_guard<std::mutex> lock(data.mutex());
            const DevSchoolLesson *running = data.findLesson(5001);
            QVERIFY(running);
            m_now = running->startTime + 60000;
        }
        m_today = QDateTime::fromMSecsSinceEpoch(m_now, Qt::LocalTime).date();
        m_options.clock.serverNow = [this] { return m_now; };
        m_options.clock.localToday = [this] { return m_today; };
        m_options.playVideos = [this](const QStringList &videos) { m_played.append(videos); };
        addLessons();
    }

    void init()
    {
        m_school.faults().clear();
        m_school.state().clearRequests();
        m_played.clear();
    }

    void cleanup()
    {
        m_school.faults().clear();
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
    }

    // The same date twice asks once; a loaded day comes from the cache; a
    // reload asks again. Cards come in start order with the members of the
    // reply, and each lesson's detail is asked for once.
    void studentCachesDaysAndSortsCards()
    {
        signIn("student", "student123", "student");
        MainForm f;
        ZmStudentLessonListDelegate list(&f.form, m_options);
        QVERIFY(f.form.btnMaterial->isHidden());
        list.selectDate(m_sortDay);
        list.selectDate(m_sortDay);
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001})); // 09:00, 12:00, 18:00
        QCOMPARE(count(kStudentList), 1);
        const ZmAppLessonInfo first = f.cards().at(0)->lessonInfo();
        QList<int> uids;
        for (const ZmAppUserInfo &m : first.members)
            uids << m.uid;
        QCOMPARE(uids, (QList<int>{25 * 8, 26 * 8 + 1, 27 * 8 + 1}));
        QCOMPARE(first.members.at(0).type, 0);
        QCOMPARE(first.courseware, 1);
        QVERIFY(first.previewUrl.startsWith(QStringLiteral("http://127.0.0.1:")));

        // The details: the finished regular lesson gets its recordings and
        // the button that plays them.
        QTRY_COMPARE(count(kDetail), 3);
        QTRY_VERIFY(f.cards().at(0)->lessonInfo().videosLoaded);
        ZmLessonListItem *card = f.cards().at(0);
        QCOMPARE(card->lessonInfo().videoUrls.size(), 2);
        QVERIFY(!card->form()->btnRecord->isHidden());
        QTest::mouseClick(card->form()->btnRecord, Qt::LeftButton);
        QCOMPARE(m_played.size(), 1);
        QCOMPARE(m_played.first(), card->lessonInfo().videoUrls);

        // Another day and back: from the cache, no detail asked again.
        list.selectDate(m_emptyDay);
        QTRY_VERIFY(f.showsEmptyPage());
        list.selectDate(m_sortDay);
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001}));
        QCOMPARE(count(kStudentList), 2);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QCOMPARE(count(kDetail), 3);

        list.reloadDate(m_sortDay);
        QTRY_COMPARE(count(kStudentList), 3);
        QTRY_VERIFY(list.isCached(m_sortDay));
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001}));
    }

    // A quick switch from A to B: A's request is cancelled and A's cards
    // never show while B is selected.
    void studentQuickSwitchNeverShowsTheOlderDay()
    {
        signIn("student", "student123", "student");
        MainForm f;
        ZmStudentLessonListDelegate list(&f.form, m_options);
        stall(kStudentList);
        list.selectDate(m_sortDay); // A, held by the services
        QTRY_VERIFY(m_school.faults().heldCount() >= 1);
        list.selectDate(m_today); // B
        QTRY_VERIFY(list.isCached(m_today));
        QTRY_VERIFY(!list.view()->isMakingCards());
        const QList<int> todays = f.shownIds();
        QVERIFY(!todays.isEmpty());
        m_school.faults().releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QTRY_COMPARE(f.shownIds(), todays);
        QVERIFY(!list.isCached(m_sortDay));
    }

    // A late reply of a day left for a cached day is kept but not shown.
    void studentLateReplyIsCachedNotShown()
    {
        signIn("student", "student123", "student");
        MainForm f;
        ZmStudentLessonListDelegate list(&f.form, m_options);
        list.selectDate(m_today);
        QTRY_VERIFY(list.isCached(m_today));
        QTRY_VERIFY(!list.view()->isMakingCards());
        const QList<int> todays = f.shownIds();
        stall(kStudentList);
        list.selectDate(m_sortDay); // unloaded: asked, held
        QTRY_VERIFY(m_school.faults().heldCount() >= 1);
        list.selectDate(m_today);   // loaded: shown at once
        QTRY_COMPARE(f.shownIds(), todays); // the cards a slice a turn
        m_school.faults().releaseStalls();
        QTRY_VERIFY(list.isCached(m_sortDay));
        QCOMPARE(list.cachedLessons(m_sortDay).size(), 3);
        QTRY_COMPARE(f.shownIds(), todays);
        QCOMPARE(list.shownDate(), m_today);
    }

    // A refused or failed reply is not "no lessons": the day stays unknown,
    // the list keeps its cards, and the next selection asks again.
    void studentRefusedReplyIsNotCached_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("refused") << int(DevSchoolFault::Body);
        QTest::newRow("server error") << int(DevSchoolFault::Status);
    }
    void studentRefusedReplyIsNotCached()
    {
        QFETCH(int, kind);
        signIn("student", "student123", "student");
        MainForm f;
        ZmStudentLessonListDelegate list(&f.form, m_options);
        list.selectDate(m_today);
        QTRY_VERIFY(list.isCached(m_today));
        QTRY_VERIFY(!list.view()->isMakingCards());
        const QList<int> todays = f.shownIds();
        DevSchoolFault fault;
        fault.kind = DevSchoolFault::Kind(kind);
        fault.path = kStudentList;
        fault.body = "{\"status\":\"0\",\"msg\":\"busy\"}";
        m_school.faults().add(fault);
        list.selectDate(m_sortDay);
        QTRY_COMPARE(count(kStudentList), 2);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QVERIFY(!list.isCached(m_sortDay));
        QTRY_COMPARE(f.shownIds(), todays);
        QVERIFY(!f.showsEmptyPage());
        list.selectDate(m_today);
        list.selectDate(m_sortDay);
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001}));
    }

    // A day without lessons shows the empty page; the class dates reach the week strip.
    void studentEmptyDayAndClassDates()
    {
        signIn("student", "student123", "student");
        EventLog events;
        MainForm f;
        ZmStudentLessonListDelegate list(&f.form, m_options);
        list.selectDate(m_emptyDay);
        QTRY_VERIFY(list.isCached(m_emptyDay));
        QVERIFY(f.showsEmptyPage());
        QCOMPARE(f.form.listCourse->count(), 0);
        QTRY_COMPARE(events.studentDates.size(), 1);
        QVERIFY(events.studentDates.first().value(m_today)); // the lesson that runs now
    }

    // Week bounds: a Wednesday asks for Monday to the next Monday (local
    // midnights); a lesson at 00:30 on Tuesday is Tuesday's (in UTC it is
    // Monday's); a lesson id seen twice is kept once; a week with a cached
    // lesson answers its other days from the cache.
    void teacherWeekBoundsAndDuplicates()
    {
        signIn("teacher", "teacher123", "teacher");
        setUser(0, 25, "Emma");
        EventLog events;
        MainForm f;
        ZmTeacherLessonListDelegate list(&f.form, m_options, [](const ZmEvaluationRequest &) {});
        QVERIFY(f.form.btnClearCaches->isHidden());
        const QDate monday = m_weekDay.addDays(1 - m_weekDay.dayOfWeek());
        list.selectDate(monday.addDays(2)); // Wednesday
        QTRY_COMPARE(events.teacherDates.size(), 1);
        const QList<DevSchoolRequest> asked = m_school.state().requests(kTeacherList);
        QCOMPARE(asked.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(asked.first().body).object();
        QCOMPARE(qint64(body.value("startTime").toDouble()), localMs(monday, 0, 0));
        QCOMPARE(qint64(body.value("endTime").toDouble()), localMs(monday.addDays(7), 0, 0));
        QVERIFY(f.showsEmptyPage());

        const QMap<QDate, QVector<ZmAppLessonInfo>> cache = list.cache();
        QCOMPARE(cache.value(monday.addDays(1)).size(), 1);
        QCOMPARE(cache.value(monday.addDays(1)).first().tchLessonId, 9010);
        QVERIFY(!cache.contains(monday));
        int copies = 0;
        for (const auto &day : cache)
            for (const ZmAppLessonInfo &l : day)
                copies += l.tchLessonId == 9010;
        QCOMPARE(copies, 1);

        list.selectDate(monday.addDays(1));
        QCOMPARE(f.shownIds(), QList<int>{9010});
        list.selectDate(monday.addDays(6)); // Sunday: the same week
        QVERIFY(f.showsEmptyPage());
        QCOMPARE(count(kTeacherList), 1);
        // Not today: no current lessons for the materials page.
        QVERIFY(events.current.isEmpty());
    }

    // The evaluation dialog is the regular one exactly for "regular", with
    // the student's and the teacher's ids (not their signalling numbers).
    void teacherEvaluationChoice_data()
    {
        QTest::addColumn<int>("lesson");
        QTest::addColumn<bool>("regular");
        QTest::newRow("regular") << 9001 << true;
        QTest::newRow("experience") << 9003 << false;
        QTest::newRow("Regular") << 9002 << false;
    }
    void teacherEvaluationChoice()
    {
        QFETCH(int, lesson);
        QFETCH(bool, regular);
        signIn("teacher", "teacher123", "teacher");
        setUser(0, 25, "Emma");
        QList<ZmEvaluationRequest> opened;
        MainForm f;
        ZmTeacherLessonListDelegate list(&f.form, m_options,
                                         [&opened](const ZmEvaluationRequest &r) { opened.append(r); });
        list.selectDate(m_sortDay);
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001}));
        ZmLessonListItem *card = nullptr;
        QTRY_VERIFY((card = cardOf(f, lesson)) && card->lessonInfo().members.size() == 3);
        QCOMPARE(card->lessonInfo().members.at(0).id, 25);
        // After the end the card lets the teacher click the first student.
        card->updateClock();
        QVERIFY(card->form()->avatar_2->isEnabled());
        QTest::mouseClick(card->form()->avatar_2, Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().regular, regular);
        QCOMPARE(opened.first().tchLessonId, lesson);
        QCOMPARE(opened.first().studentId, 26);
        QCOMPARE(opened.first().teacherId, 25);
        QCOMPARE(opened.first().studentName, QStringLiteral("Leo"));
        QCOMPARE(opened.first().lessonName, card->lessonInfo().name);
        // Each shown lesson's detail is asked for once.
        QTRY_COMPARE(count(kDetail), 3);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QCOMPARE(count(kDetail), 3);
    }

    // The detail is written into the delegate's own cache, not into the
    // copy that the week strip keeps from the event.
    void teacherDetailLandsInItsOwnCache()
    {
        signIn("teacher", "teacher123", "teacher");
        setUser(0, 25, "Emma");
        EventLog events;
        MainForm f;
        ZmTeacherLessonListDelegate list(&f.form, m_options, [](const ZmEvaluationRequest &) {});
        list.selectDate(m_sortDay);
        QTRY_COMPARE(events.teacherDates.size(), 1);
        QTRY_COMPARE(count(kDetail), 3);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        for (const ZmAppLessonInfo &l : list.cache().value(m_sortDay))
            QCOMPARE(l.members.size(), 3);
        for (const ZmAppLessonInfo &l : events.teacherDates.first().value(m_sortDay))
            QVERIFY(l.members.isEmpty());
        // Shown again: the details are applied, none asked again.
        list.selectDate(m_sortDay.addDays(m_sortDay.dayOfWeek() == 1 ? 1 : -1));
        list.selectDate(m_sortDay);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QCOMPARE(count(kDetail), 3);
    }

    // Today's week tells the materials page the current lessons; a refused
    // week reply adds nothing and announces nothing.
    void teacherCurrentLessonsAndRefusedWeek()
    {
        signIn("teacher", "teacher123", "teacher");
        setUser(0, 25, "Emma");
        EventLog events;
        MainForm f;
        ZmTeacherLessonListDelegate list(&f.form, m_options, [](const ZmEvaluationRequest &) {});
        list.selectDate(m_today);
        QTRY_COMPARE(events.current.size(), 1);
        bool running = false;
        for (const QVariantMap &m : events.current.first())
            running = running || m.value("tchLessonId").toInt() == 5001;
        QVERIFY(running);
        QTRY_VERIFY(f.shownIds().contains(5001));

        DevSchoolFault fault;
        fault.kind = DevSchoolFault::Body;
        fault.path = kTeacherList;
        fault.body = "{\"status\":\"0\",\"msg\":\"busy\"}";
        m_school.faults().add(fault);
        list.reloadDate(m_today);
        QTRY_COMPARE(count(kTeacherList), 2);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QCOMPARE(events.teacherDates.size(), 1);
        QCOMPARE(events.current.size(), 1);
        QVERIFY(f.shownIds().contains(5001)); // the list keeps what it showed
    }

    // The search: mode by the combo box, case-insensitive, with the number
    // of rows each search leaves.
    void superFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("rows");
        QTest::newRow("no text") << "" << 2 << 4;
        QTest::newRow("student english name") << "ann" << 2 << 2;
        QTest::newRow("student own name") << "王" << 2 << 1;
        QTest::newRow("consultant") << "LILY" << 0 << 2;
        QTest::newRow("teacher") << "emma" << 1 << 3;
        QTest::newRow("course name") << "PHONICS" << 3 << 2;
        QTest::newRow("no match") << "zzz" << 3 << 0;
        QTest::newRow("mode outside the four") << "ann" << -1 << 0;
    }
    void superFilter()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(int, rows);
        ZmSuperCourseModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        fillModel(&model);
        model.setFilter(QString(), QString());
        QCOMPARE(model.rowCount(), 4);
        static const QStringList modes{SUPER_SEARCH_XUEDAO, SUPER_SEARCH_TEACHER, SUPER_SEARCH_STUDENT,
                                       SUPER_SEARCH_COURSENAME};
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setFilter(text, mode < 0 ? QStringLiteral("other") : modes.value(mode));
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(resets.size(), rows == 4 ? 0 : 1);
        // Back to everything, in reply order.
        model.setFilter(QString(), modes.value(mode));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(3), Qt::UserRole).value<ZmSuperCourseInfo>().lessonId, 4);
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
    }

    // A view over the model while the search changes the rows: the model
    // tester checks every signal, the view never asks for rows that are gone.
    void superModelWhileFiltering()
    {
        ZmSuperCourseModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QListView view;
        view.setModel(&model);
        view.resize(900, 400);
        view.show();
        fillModel(&model);
        for (const char *text : {"", "ann", "emma", "zzz", "", "王", "a"}) {
            model.setFilter(QString::fromUtf8(text), SUPER_SEARCH_STUDENT);
            QCoreApplication::processEvents();
            QCOMPARE(view.model()->rowCount(), model.rowCount());
            model.refreshLesson(4);
            model.refreshLesson(1);
        }
    }

    // A failed list request hides the overlay and tells the user; a refused
    // one keeps the rows; the next good reply fills the list.
    void superOverlayAfterFailure()
    {
        signIn("supervisor", "supervisor123", "employee");
        EventLog events;
        MainForm f(1);
        DevSchoolFault fault;
        fault.kind = DevSchoolFault::Status;
        fault.status = 500;
        fault.path = kCourseList;
        m_school.faults().add(fault);
        ZmSuperLessonListDelegate list(&f.form, [](const QUrl &) {});
        QVERIFY(f.form.btnMaterial->isHidden());
        QTRY_COMPARE(count(kCourseList), 1);
        QTRY_COMPARE(events.tips.size(), 1);
        QVERIFY(f.form.loadingWidget->isHidden());
        QCOMPARE(list.model()->rowCount(), 0);

        f.form.btnSuperRefresh->click();
        QVERIFY(!f.form.loadingWidget->isHidden());
        QCOMPARE(f.form.loadingLabel->text(), QStringLiteral("Loading..."));
        QTRY_VERIFY(f.form.loadingWidget->isHidden());
        const int all = list.model()->rowCount();
        QVERIFY(all >= 20);

        fault.kind = DevSchoolFault::Body;
        fault.body = "{\"status\":\"0\",\"msg\":\"busy\"}";
        m_school.faults().add(fault);
        f.form.btnSuperRefresh->click();
        QTRY_COMPARE(events.tips.size(), 2);
        QVERIFY(f.form.loadingWidget->isHidden());
        QCOMPARE(list.model()->rowCount(), all);
    }

    // Overlapping refreshes: the older reply, arriving last, is dropped and
    // the overlay stays until the newest request has answered.
    void superOlderReplyNeverOverwritesNewer()
    {
        signIn("supervisor", "supervisor123", "employee");
        MainForm f(1);
        ZmSuperLessonListDelegate list(&f.form, [](const QUrl &) {});
        QTRY_VERIFY(list.model()->rowCount() > 0);
        QVERIFY(f.form.loadingWidget->isHidden());
        const int before = list.model()->rowCount();
        stall(kCourseList);
        f.form.btnSuperRefresh->click(); // older: held with the list as it is now
        QTRY_VERIFY(m_school.faults().heldCount() >= 1);
        DevSchoolData &data = m_school.school->module<DevSchoolApi>()->data();
        {
            std::lock_guard<std::mutex> lock(data.mutex());
            DevSchoolLesson extra = *data.findLesson(5001);
            extra.tchLessonId = 9090;
            data.lessons().append(extra);
        }
        f.form.btnSuperRefresh->click(); // newer: one course more
        QTRY_COMPARE(list.model()->rowCount(), before + 1);
        m_school.faults().releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QCOMPARE(list.model()->rowCount(), before + 1);
        QVERIFY(f.form.loadingWidget->isHidden());
        std::lock_guard<std::mutex> lock(data.mutex());
        data.lessons().removeLast();
    }

    // The supervisor's list from the services: search by Enter, join and
    // the back-office page of a course.
    void superListJoinAndPage()
    {
        signIn("supervisor", "supervisor123", "employee");
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        options.insert(QStringLiteral("backOfficeUrl"), QStringLiteral("https://office.example/"));
        ZmAppConfig::instance().setStartupOptions(options);
        EventLog events;
        QList<QUrl> opened;
        MainForm f(1);
        ZmSuperLessonListDelegate list(&f.form, [&opened](const QUrl &u) { opened.append(u); });
        QTRY_VERIFY(list.model()->rowCount() > 0);
        const int all = list.model()->rowCount();
        f.form.comboBoxSearch->setCurrentIndex(3);
        f.form.lineEditSearch->setText(QStringLiteral("trial"));
        QCOMPARE(list.model()->rowCount(), all); // the combo box or text alone does not search
        QTest::keyClick(f.form.lineEditSearch, Qt::Key_Return);
        QVERIFY(list.model()->rowCount() > 0);
        QVERIFY(list.model()->rowCount() < all);

        const ZmSuperCourseInfo c = list.model()->data(list.model()->index(0), Qt::UserRole).value<ZmSuperCourseInfo>();
        list.joinLesson(c.lessonId);
        QCOMPARE(events.enters.size(), 1);
        QCOMPARE(events.enters.first().value("tchLessonId").toInt(), c.lessonId);
        QCOMPARE(events.enters.first().value("materialId").toInt(), 1);
        list.openLessonPage(c.lessonId);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().toString(),
                 QStringLiteral("https://office.example/teacherCourse/regularCourse.htm?teacherCourseId=%1&subject=regularEnglish")
                     .arg(c.tchCourseId));
        // Only web addresses are opened.
        QVERIFY(ZmSuperLessonListDelegate::lessonPageUrl(QStringLiteral("file:///etc"), 1).isEmpty());
        QVERIFY(ZmSuperLessonListDelegate::lessonPageUrl(QStringLiteral("javascript:alert(1)"), 1).isEmpty());
        QVERIFY(ZmSuperLessonListDelegate::lessonPageUrl(QString(), 1).isEmpty());
    }

    // A card that runs an event loop (the delete question, the evaluation
    // dialog, the video viewer) while a reply rebuilds the list: the card
    // lives on until its loop returns, then the list shows the new reply.
    void nestedLoopsSurviveRebuild_data()
    {
        QTest::addColumn<bool>("teacher");
        QTest::addColumn<QString>("loop");
        QTest::newRow("student, question") << false << "question";
        QTest::newRow("student, viewer") << false << "viewer";
        QTest::newRow("teacher, question") << true << "question";
        QTest::newRow("teacher, evaluation") << true << "evaluation";
    }
    void nestedLoopsSurviveRebuild()
    {
        QFETCH(bool, teacher);
        QFETCH(QString, loop);
        if (teacher) {
            signIn("teacher", "teacher123", "teacher");
            setUser(0, 25, "Emma");
        } else {
            signIn("student", "student123", "student");
            setUser(1, 26, "Leo");
        }
        std::function<void()> during;
        bool ran = false;
        ZmLessonListOptions options = m_options;
        options.playVideos = [&](const QStringList &) { during(); };
        MainForm f;
        std::unique_ptr<ZmStudentLessonListDelegate> students;
        std::unique_ptr<ZmTeacherLessonListDelegate> teachers;
        if (teacher) {
            teachers.reset(new ZmTeacherLessonListDelegate(&f.form, options, [&](const ZmEvaluationRequest &) { during(); }));
            teachers->selectDate(m_sortDay);
            during = [&] {
                teachers->reloadDate(m_sortDay); // every week reply rebuilds the list
                QVERIFY(QTest::qWaitFor([&] { return !teachers->cache().isEmpty(); }, 60000));
                ran = true;
            };
        } else {
            students.reset(new ZmStudentLessonListDelegate(&f.form, options));
            students->selectDate(m_sortDay);
            during = [&] {
                students->reloadDate(m_sortDay);
                QVERIFY(QTest::qWaitFor([&] { return students->isCached(m_sortDay); }, 60000));
                ran = true;
            };
        }
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001}));
        QPointer<ZmLessonListItem> card = cardOf(f, 9001);
        QTRY_VERIFY(teacher ? card->lessonInfo().members.size() == 3 : card->lessonInfo().videosLoaded);
        ZmTest::answerQuestions([&](const QString &) {
            during();
            return true;
        });
        if (loop == QLatin1String("question")) {
            card->form()->btnDelete->click();
        } else if (loop == QLatin1String("viewer")) {
            QVERIFY(!card->form()->btnRecord->isHidden());
            card->form()->btnRecord->click();
        } else {
            card->updateClock(); // after the lesson: the avatars take clicks
            QVERIFY(card->form()->avatar_2->isEnabled());
            QTest::mousePress(card->form()->avatar_2, Qt::LeftButton);
        }
        ZmTest::answerQuestions(nullptr);
        QVERIFY(ran);
        // Back from the loop: the card is still there; the new list follows.
        QVERIFY(card);
        QTRY_VERIFY(!card);
        QTRY_COMPARE(f.shownIds(), (QList<int>{9003, 9002, 9001}));
    }

    // A day of 300 lessons: the list has a row for each, but cards only for
    // the rows in view and a screen around them, and their details are
    // asked for four at a time. Scrolled to the end, the last rows get
    // cards and the first ones are dropped.
    void bigDayMakesCardsInView()
    {
        signIn("student", "student123", "student");
        setUser(1, 26, "Leo");
        MainForm f;
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        // A tall list, so that a screen holds more cards than details run at once.
        f.form.listCourse->resize(820, 2000);
        stall(kDetail, -1);
        ZmStudentLessonListDelegate list(&f.form, m_options);
        list.selectDate(m_bigDay);
        QTRY_VERIFY_WITH_TIMEOUT(list.isCached(m_bigDay), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!list.view()->isMakingCards(), 60000);
        QCOMPARE(f.form.listCourse->count(), kBigDay);
        QCOMPARE(list.view()->lessonCount(), kBigDay);
        const int rowHeight = f.form.listCourse->item(0)->sizeHint().height();
        const int screen = f.form.listCourse->viewport()->height() / rowHeight + 1;
        const int made = list.view()->cards().size();
        QVERIFY2(made > ZmLessonDetailRequests::kMaxRunning && made <= 3 * screen,
                 qPrintable(QStringLiteral("%1 cards, %2 a screen").arg(made).arg(screen)));
        QVERIFY(list.view()->card(kBigFirst));
        QVERIFY(!list.view()->card(kBigFirst + kBigDay - 1));
        // Four details at once; those of the other made cards wait.
        QTRY_COMPARE(m_school.faults().heldCount(), ZmLessonDetailRequests::kMaxRunning);
        QCOMPARE(list.detailRequests()->runningCount(), ZmLessonDetailRequests::kMaxRunning);
        QVERIFY(list.detailRequests()->waitingCount() >= 1);
        m_school.faults().clear();
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(count(kDetail), list.view()->cards().size(), 60000);
        QVERIFY(count(kDetail) <= 3 * screen);

        QPointer<ZmLessonListItem> first = list.view()->card(kBigFirst);
        f.form.listCourse->scrollToBottom();
        QTRY_VERIFY(list.view()->card(kBigFirst + kBigDay - 1));
        QTRY_VERIFY(!first);
        QVERIFY(list.view()->cards().size() <= 5 * screen);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QTRY_VERIFY(list.view()->card(kBigFirst + kBigDay - 1)->lessonInfo().videosLoaded);
        QVERIFY(count(kDetail) <= 6 * screen);
    }

    // A day of 3,000 lessons shown at once: a row for each at once, but the
    // cards a slice per turn of the event loop (with no time for a slice,
    // one card a turn), the rows in view first, until the rows in view and
    // a screen around them have theirs.
    void cardsComeASliceATurn()
    {
        MainForm f;
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.form.listCourse->resize(820, 2000);
        ZmLessonListOptions options = m_options;
        options.cardSliceMs = 0;
        QList<int> made;
        ZmLessonListView view(&f.form, options, [&](ZmLessonListItem *card) {
            made.append(card->lessonInfo().tchLessonId);
        });
        QVector<ZmAppLessonInfo> lessons;
        const qint64 start = localMs(m_emptyDay, 0, 5);
        for (int i = 0; i < 3000; ++i) {
            ZmAppLessonInfo l;
            l.id = l.tchLessonId = 700000 + i;
            l.name = QStringLiteral("Lesson %1").arg(i);
            l.startTime = start + qint64(i) * 28000;
            l.endTime = l.startTime + 25 * 60000;
            lessons.append(l);
        }
        // Once to learn the rows' height, then anew.
        view.showLessons(lessons);
        QTRY_VERIFY_WITH_TIMEOUT(!view.isMakingCards(), 60000);
        made.clear();
        view.showLessons(lessons);
        QCOMPARE(f.form.listCourse->count(), 3000);
        QCOMPARE(made, QList<int>{700000});
        QVERIFY(view.isMakingCards());
        QTRY_VERIFY_WITH_TIMEOUT(!view.isMakingCards(), 60000);
        const int rowHeight = f.form.listCourse->item(0)->sizeHint().height();
        const int screen = f.form.listCourse->viewport()->height() / rowHeight + 1;
        QVERIFY2(made.size() > 1 && made.size() <= 3 * screen,
                 qPrintable(QStringLiteral("%1 cards, %2 a screen").arg(made.size()).arg(screen)));
        for (int row = 0; row < screen; ++row)
            QVERIFY(view.card(700000 + row));
    }

    // The three roles' lists in a real window, kept as pictures.
    void pictures()
    {
        signIn("student", "student123", "student");
        setUser(1, 26, "Leo");
        {
            MainForm f;
            f.form.txtUserName->setText(QStringLiteral("Leo"));
            ZmStudentLessonListDelegate list(&f.form, m_options);
            ZmLessonDateDelegate strip(&f.form, m_options.clock);
            connect(&strip, &ZmLessonDateDelegate::onLessonDateChanged, &list, &ZmStudentLessonListDelegate::selectDate);
            strip.refreshWeek();
            QTRY_VERIFY(f.shownIds().contains(5001));
            QTRY_VERIFY(cardOf(f, 5001)->lessonInfo().videosLoaded);
            for (ZmLessonListItem *c : f.cards())
                c->updateClock();
            snap(f, "student-lessons.png");
        }
        signIn("teacher", "teacher123", "teacher");
        setUser(0, 25, "Emma");
        {
            MainForm f;
            f.form.txtUserName->setText(QStringLiteral("Emma"));
            ZmTeacherLessonListDelegate list(&f.form, m_options, [](const ZmEvaluationRequest &) {});
            ZmLessonDateDelegate strip(&f.form, m_options.clock);
            connect(&strip, &ZmLessonDateDelegate::onLessonDateChanged, &list, &ZmTeacherLessonListDelegate::selectDate);
            strip.refreshWeek();
            QTRY_VERIFY(f.shownIds().contains(5001));
            QTRY_VERIFY(cardOf(f, 5001)->lessonInfo().members.size() == 3);
            for (ZmLessonListItem *c : f.cards())
                c->updateClock();
            snap(f, "teacher-lessons.png");
        }
        signIn("supervisor", "supervisor123", "employee");
        setUser(3, 30, "Sam");
        {
            MainForm f(1);
            ZmSuperLessonListDelegate list(&f.form, [](const QUrl &) {});
            QTRY_VERIFY(list.model()->rowCount() > 0);
            QTRY_VERIFY(f.form.loadingWidget->isHidden());
            snap(f, "supervisor-courses.png");
        }
    }

private:
    void signIn(const char *account, const char *password, const char *type)
    {
        setApiToken(QString());
        ZmOutcome out;
        zmWatch(apiAuthLogin(QLatin1String(account), QLatin1String(password),
                             m_school.school->module<DevSchoolApi>()->appKey(QLatin1String(type)), QLatin1String(type),
                             QStringLiteral("mac")),
                &out);
        QVERIFY(zmWaitDeleted(out));
        const QJsonObject reply = QJsonDocument::fromJson(out.body.toUtf8()).object();
        QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("1"));
        setApiToken(reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString());
        m_school.state().clearRequests();
    }

    static void setUser(int type, int id, const QString &name)
    {
        ZmAppUserInfo user;
        user.type = type;
        user.id = id;
        user.uid = id * 8 + type;
        user.name = name;
        ZmAppConfig::instance().setUserInfo(user);
    }

    int count(const QString &path) { return m_school.state().requests(path).size(); }

    void stall(const QString &path, int times = 1)
    {
        DevSchoolFault fault;
        fault.kind = DevSchoolFault::Stall;
        fault.path = path;
        fault.times = times;
        m_school.faults().add(fault);
    }

    static ZmLessonListItem *cardOf(const MainForm &f, int tchLessonId)
    {
        for (ZmLessonListItem *c : f.cards())
            if (c && c->lessonInfo().tchLessonId == tchLessonId)
                return c;
        return nullptr;
    }

    static void fillModel(ZmSuperCourseModel *model)
    {
        model->clearCourses();
        model->appendCourse(course("Phonics 1", "Emma", {student("Anna", "李安", "Lily")}, 1));
        model->appendCourse(course("Phonics 2", "Emma", {student("Leo", "王明", "Lily"), student("JOANNA", "", "Tom")}, 2));
        model->appendCourse(course("Trial", "Emmanuel", {}, 3));
        model->appendCourse(course("Story time", "Noah", {student("Mia", "", "Tom")}, 4));
    }

    void snap(MainForm &f, const char *file)
    {
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QTest::qWait(200); // pictures of the cards arrive from the services
        QCoreApplication::processEvents();
        const QImage picture = f.window.grab().toImage();
        QVERIFY(picture.save(artefactDir() + QLatin1Char('/') + QLatin1String(file)));
    }

    // Lessons of this test: three on one past day of the demo student and
    // teacher (18:00 regular, 12:00 "Regular", 09:00 trial, given in that
    // order), and one at 00:30 on a Tuesday far ahead, listed twice.
    void addLessons()
    {
        m_sortDay = m_today.addDays(-40);
        m_emptyDay = m_today.addDays(-45);
        m_weekDay = m_today.addDays(70);
        const QDate tuesday = m_weekDay.addDays(2 - m_weekDay.dayOfWeek());
        DevSchoolData &data = m_school.school->module<DevSchoolApi>()->data();
        std::lock_guard<std::mutex> lock(data.mutex());
        auto make = [](int id, qint64 start, const QString &type) {
            DevSchoolLesson l;
            l.tchLessonId = id;
            l.lessonId = id - 6000;
            l.tchCourseId = 801;
            l.courseName = QStringLiteral("Test course");
            l.courseLevel = QStringLiteral("L2");
            l.courseType = type;
            l.name = QStringLiteral("Lesson %1").arg(id);
            l.englishName = l.name;
            l.startTime = start;
            l.endTime = start + 25 * 60 * 1000;
            l.materialId = 1;
            l.teacherId = 25;
            l.studentIds = {26, 27};
            l.videoUrls = QStringList{QStringLiteral("/files/courseware/demo/data/pres/clip1.mp4"),
                                      QStringLiteral("/files/courseware/demo/plugins/bounce.mp4")};
            return l;
        };
        // A day of many lessons of the demo student, four minutes apart.
        m_bigDay = m_today.addDays(-50);
        for (int i = 0; i < kBigDay; ++i)
            data.lessons() << make(kBigFirst + i, localMs(m_bigDay, 0, 10) + i * 4 * 60 * 1000, "regular");
        data.lessons() << make(9001, localMs(m_sortDay, 18, 0), "regular")
                       << make(9002, localMs(m_sortDay, 12, 0), "Regular")
                       << make(9003, localMs(m_sortDay, 9, 0), "experience")
                       << make(9010, localMs(tuesday, 0, 30), "regular")
                       << make(9010, localMs(tuesday.addDays(1), 10, 0), "regular");
    }

    ZmTestSchool m_school;
    std::unique_ptr<ZmMaterialManager> m_materials;
    ZmLessonListOptions m_options;
    QList<QStringList> m_played;
    qint64 m_now = 0;
    QDate m_today;
    QDate m_sortDay;
    QDate m_emptyDay;
    QDate m_weekDay;
    QDate m_bigDay;
    static constexpr int kBigDay = 300;
    static constexpr int kBigFirst = 20000;
};

ZM_TEST_MAIN(TestZmLessonLists)
#include "tst_zmlessonlists.moc"
