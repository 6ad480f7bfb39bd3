// The lesson card: its button and time table at the boundaries, members and
// evaluation, the courseware state following the material manager, the
// delete guard and the actions it hands on. The server time is injected.
#include "zmtestmain.h"
#include "zmquestionanswerer.h"
#include "ui_zmlessonlistitem.h"
#include "http/zmhttpfilerequest.h"
#include "utils/zmcommon.h"
#include "utils/zmunzipthread.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/zmlessonlistitem.h"

#include <rmeventdispatcher.h>

#include <QDesktopServices>
#include <QDir>
#include <QSignalSpy>

namespace {
// 2024-03-06 10:00 UTC: 07:00 in the test's zone (UTC-3), 18:00 in Beijing.
const qint64 kStart = QDateTime(QDate(2024, 3, 6), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
// A lesson of 25 minutes, so 10:25 UTC. The end boundaries in the cases below are counted from
// here.
const qint64 kEnd = kStart + 25 * 60 * 1000;

// The uid is made to differ from the id (student 100 gets 801, teacher 3 gets 24), so a card that
// hands on the wrong one of the two is noticed.
ZmAppUserInfo member(int type, int id, const QString &name, int age = 0)
{
    ZmAppUserInfo m;
    m.type = type;
    m.id = id;
    m.uid = id * 8 + type;
    m.name = name;
    m.age = age;
    return m;
}

// The teacher comes first, then up to three students, the number of names at hand; a larger count
// would read past the list. Ben has age 0 to cover the hidden age label, and the tags in the
// lesson's name show whether it is treated as plain text.
ZmAppLessonInfo demoLesson(int students = 2)
{
    ZmAppLessonInfo l;
    l.name = QStringLiteral("Phonics <b>1</b>");
    l.id = 9;
    l.tchLessonId = 501;
    l.courseware = 77;
    l.startTime = kStart;
    l.endTime = kEnd;
    l.courseLevel = QStringLiteral("L2");
    l.members.append(member(0, 3, QStringLiteral("Ms Lin")));
    const QStringList names{"Amy", "Ben", "Cat"};
    for (int i = 0; i < students; ++i)
        l.members.append(member(1, 100 + i, names.at(i), i == 1 ? 0 : 7));
    return l;
}

// Kept in the process-wide configuration, so it carries over to later cases until init() sets it
// again.
void setRole(int type)
{
    ZmAppUserInfo user;
    user.type = type;
    ZmAppConfig::instance().setUserInfo(user);
}

// Sent straight to the widget, so the card need not be on screen and the press has been handled on
// return. QWidget drops mouse presses while it is disabled, which is how the cases tell an active
// avatar from an inactive one.
void pressOn(QWidget *w)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

// A failed QVERIFY here records the failure and leaves just this helper; the calling case goes on.
void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<html></html>");
}

// A material folder as an extraction leaves it: its page and the completion
// marker.
void writeMaterial(const QString &folder)
{
    // The marker's name is taken from the extraction thread itself, so this folder keeps counting
    // as complete if the name changes.
    writeFile(folder + QStringLiteral("/template.html"));
    writeFile(folder + QLatin1Char('/') + ZmUnzipThread::completeMarkerName());
}
} // namespace

// Catches the bus events and the pages handed to the browser.
class Catcher : public QObject
{
    Q_OBJECT
public:
    // Names pile up in order of arrival, so a case can check both the order and that nothing came
    // twice; the payload is that of the latest event alone.
    QStringList names;
    QVariantMap last;
    QList<QUrl> opened;
    void onEvent(const QString &name, const RmAny &data)
    {
        names.append(name);
        last = data.value<QVariantMap>();
    }
public slots:
    // QDesktopServices calls this by its name through the meta-object, so it has to remain a slot
    // taking a QUrl, and a rename must reach the setUrlHandler() calls too.
    void openUrl(const QUrl &url) { opened.append(url); }
};

// The cases share the role, the question answerer and the folders on disk. The file cases use
// different material ids (77 in materialState, 78 and 0 in deleteGuard, 9 in deletableFolder), so
// folders left by one do not decide another. A new file case needs an id of its own.
class TestZmLessonListItem : public QObject
{
    Q_OBJECT

    struct Card
    {
        qint64 now = 0;
        // Declared before the card, and so destroyed after it, because the card is given a pointer
        // to this manager.
        ZmMaterialManager materials;
        std::unique_ptr<ZmLessonListItem> card;
        Card()
        {
            ZmLessonClock clock;
            // Reads the field at each call, so setting now moves the card's time; 0 means the
            // server time is unknown. The change shows once the card looks again, through
            // updateClock() or new lesson data.
            clock.serverNow = [this] { return now; };
            card.reset(new ZmLessonListItem(nullptr, &materials, clock));
        }
        Ui::ZmLessonListItem *ui() const { return card->form(); }
    };

private slots:
    void init() { setRole(1); }
    // Runs after a failed case too. The answerers capture locals of their case by reference, so
    // none may stay installed once that case is over.
    void cleanup() { ZmTest::answerQuestions({}); }

    // The rows sit on both sides of each limit: the countdown appears under 12 hours before the
    // start, entering opens 15 minutes (900000 ms) before it, and a student may enter until 5
    // minutes (300000 ms) after the end.
    void buttonAndTime_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("count"); // "-" when hidden
        QTest::addColumn<QString>("style");
        QTest::newRow("12 h before") << 1 << kStart - 43200000 << "Waiting" << false << "-" << "";
        QTest::newRow("11:59 before") << 1 << kStart - 43140000 << "Waiting" << false << "11:59:00" << "color : #767676;";
        // Milliseconds are dropped from the display: 900001 ms still reads 00:15:00, as 900000
        // does, yet the button is not open.
        QTest::newRow("900001 before") << 1 << kStart - 900001 << "Waiting" << false << "00:15:00" << "color : #767676;";
        QTest::newRow("900000 before") << 1 << kStart - 900000 << "Enter" << true << "00:15:00" << "color : #767676;";
        // At the exact start there is nothing to count down and nothing elapsed, so the label is
        // hidden; the exact end hides it as well.
        QTest::newRow("at start") << 1 << kStart << "Enter" << true << "-" << "";
        QTest::newRow("running") << 1 << kStart + 61000 << "Enter" << true << "00:01:01" << "color : green;";
        QTest::newRow("at end") << 1 << kEnd << "Enter" << true << "-" << "";
        // The empty string is not the same as "-": here the label is visible but has no text.
        QTest::newRow("student after end") << 1 << kEnd + 300000 << "Enter" << true << "" << "color : #767676;";
        QTest::newRow("300001 after") << 1 << kEnd + 300001 << "Finish" << false << "" << "color : #767676;";
        QTest::newRow("teacher after end") << 0 << kEnd + 1 << "Enter" << true << "Click avatar to evaluate" << "color : #767676;";
    }

    void buttonAndTime()
    {
        QFETCH(int, role);
        QFETCH(qint64, now);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        QFETCH(QString, count);
        QFETCH(QString, style);
        setRole(role);
        Card c;
        c.card->setLessonInfo(demoLesson());
        // The time is set after the lesson, while the card still takes it as unknown, so the
        // states compared below have to come from updateClock().
        c.now = now;
        c.card->updateClock();
        QCOMPARE(c.ui()->btnEnter->text(), button);
        QCOMPARE(c.ui()->btnEnter->isEnabled(), enabled);
        QCOMPARE(c.ui()->txtTimeCount->isHidden() ? QStringLiteral("-") : c.ui()->txtTimeCount->text(), count);
        // A hidden label may keep an old style, so its style is not compared.
        if (count != QLatin1String("-"))
            QCOMPARE(c.ui()->txtTimeCount->styleSheet(), style);
        // Avatars can be pressed by a teacher, and strictly after the end: at kEnd itself they are
        // still disabled.
        QCOMPARE(c.ui()->avatar_2->isEnabled(), role == 0 && now > kEnd);
    }

    // Until the server time is known the clock changes nothing and no
    // recording is offered.
    void noServerTime()
    {
        Card c;
        ZmAppLessonInfo lesson = demoLesson();
        // Recordings are there, so the missing time is the one reason left for the record button
        // to be hidden.
        lesson.videoUrls << "http://127.0.0.1/r.mp4";
        c.card->setLessonInfo(lesson);
        c.card->updateClock();
        QCOMPARE(c.ui()->btnEnter->text(), QStringLiteral("Waiting"));
        QVERIFY(c.ui()->txtTimeCount->isHidden());
        QVERIFY(c.ui()->btnRecord->isHidden());
    }

    void showsLesson()
    {
        Card c;
        // Four members for three places, so the last student must be left out.
        ZmAppLessonInfo lesson = demoLesson(3);
        lesson.members[0].profilePictureUrl = QString(); // no download
        c.card->setLessonInfo(lesson);
        // The name contains tags; they must appear as typed, which is why the label's text format
        // is checked along with its text.
        QCOMPARE(c.ui()->labelTitle->text(), lesson.name);
        QCOMPARE(c.ui()->labelTitle->textFormat(), Qt::PlainText);
        QCOMPARE(c.ui()->txtLevel->text(), QStringLiteral("L2"));
        QCOMPARE(c.ui()->txtLevel->textFormat(), Qt::PlainText);
        // The same 10:00 UTC start is shown twice, in the computer's zone (UTC-3) and in Beijing's
        // (UTC+8).
        QCOMPARE(c.ui()->labelLocalTime->text(), QStringLiteral("07:00 - 07:25"));
        QCOMPARE(c.ui()->labelBeijingTime->text(), QStringLiteral("18:00 - 18:25"));
        // The teacher and the first two students; the third is not shown.
        QVERIFY(!c.ui()->user_1->isHidden() && !c.ui()->user_2->isHidden() && !c.ui()->user_3->isHidden());
        QCOMPARE(c.ui()->labelName_1->text(), QStringLiteral("Ms Lin"));
        QVERIFY(c.ui()->labelAge_1->isHidden());
        QCOMPARE(c.ui()->labelName_2->text(), QStringLiteral("Amy"));
        QCOMPARE(c.ui()->labelAge_2->text(), QStringLiteral("7 age"));
        QVERIFY(!c.ui()->labelAge_2->isHidden());
        QCOMPARE(c.ui()->labelName_3->text(), QStringLiteral("Ben"));
        QVERIFY(c.ui()->labelAge_3->isHidden()); // age 0
        for (QLabel *l : {c.ui()->labelName_1, c.ui()->labelName_2, c.ui()->labelName_3})
            QCOMPARE(l->textFormat(), Qt::PlainText);
        // Avatars are numbered like the user_1 to user_3 widgets: 1 is the teacher, 2 and 3 are
        // the students.
        QVERIFY(c.card->avatarView(1) && c.card->avatarView(2) && c.card->avatarView(3));
        QCOMPARE(c.card->avatarView(2)->cornerRadius(), 29);
        QCOMPARE(c.card->posterView()->defaultImage(), QStringLiteral(":/image/main/home_Image_blank.png"));

        // A lesson with fewer members hides the empty slot; the made avatar stays.
        ZmAppLessonInfo smaller = demoLesson(1);
        // The same card gets new data, as on a list refresh. With one student the third place is
        // empty and hidden, but its avatar is kept for later use.
        c.card->updateLessonInfo(smaller);
        QVERIFY(c.ui()->user_3->isHidden());
        QVERIFY(c.card->avatarView(3));
    }

    // The record button needs both recordings and a lesson that is over, so each condition is
    // first tried without the other. The time is set before the lesson data because the button is
    // decided when the data arrives.
    void recordingsAndReading()
    {
        Card c;
        ZmAppLessonInfo lesson = demoLesson();
        c.now = kEnd + 1;
        c.card->setLessonInfo(lesson);
        QVERIFY(c.ui()->btnRecord->isHidden()); // finished, no recordings
        lesson.videoUrls << "http://127.0.0.1/a.mp4" << "http://127.0.0.1/b.mp4";
        // The exact end does not count as over; one millisecond later does.
        c.now = kEnd;
        c.card->updateLessonInfo(lesson);
        QVERIFY(c.ui()->btnRecord->isHidden()); // recordings, not finished
        c.now = kEnd + 1;
        c.card->updateLessonInfo(lesson);
        QVERIFY(!c.ui()->btnRecord->isHidden());
        QSignalSpy videos(c.card.get(), &ZmLessonListItem::onPlayVideos);
        c.ui()->btnRecord->click();
        QCOMPARE(videos.size(), 1);
        QCOMPARE(videos.at(0).at(0).toStringList(), lesson.videoUrls);

        QVERIFY(c.ui()->btnPrew->isHidden());
        Catcher catcher;
        // Handlers are set for all three schemes, so an address that is wrongly let through lands
        // in the catcher and fails the check, and no real browser or file viewer opens.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("javascript"), &catcher, "openUrl");
        // The first has an accepted scheme but no host, the others have a scheme that is not
        // accepted. The button still shows for each of them, since the address is judged on the
        // click.
        for (const QString &bad : {QStringLiteral("http:///etc/passwd"), QStringLiteral("file:///etc/passwd"),
                                   QStringLiteral("javascript:alert(1)")}) {
            lesson.previewUrl = bad;
            c.card->updateLessonInfo(lesson);
            QVERIFY(!c.ui()->btnPrew->isHidden());
            c.ui()->btnPrew->click();
        }
        QVERIFY(catcher.opened.isEmpty());
        lesson.previewUrl = QStringLiteral("http://127.0.0.1/read/1.html");
        c.card->updateLessonInfo(lesson);
        c.ui()->btnPrew->click();
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(lesson.previewUrl)});
        // The handlers hold for the whole process while the catcher is local to this case, so they
        // are taken back.
        for (const char *scheme : {"http", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void evaluation()
    {
        setRole(0);
        Card c;
        c.card->setLessonInfo(demoLesson(1));
        QSignalSpy evaluate(c.card.get(), &ZmLessonListItem::onEnvalueUser);
        // Over means later than the end, so at kEnd the press on the student must have no effect.
        c.now = kEnd; // not yet over: avatars disabled
        c.card->updateClock();
        pressOn(c.ui()->avatar_2);
        QVERIFY(evaluate.isEmpty());
        c.now = kEnd + 1;
        c.card->updateClock();
        pressOn(c.ui()->avatar_1); // the teacher never
        pressOn(c.ui()->avatar_3); // only one student
        QVERIFY(evaluate.isEmpty());
        pressOn(c.ui()->avatar_2);
        QCOMPARE(evaluate.size(), 1);
        // The signal carries the teaching lesson's id (501), not the lesson's own id (9), and then
        // the student's uid: 100 * 8 + 1 = 801.
        QCOMPARE(evaluate.at(0).at(0).toInt(), 501);
        QCOMPARE(evaluate.at(0).at(1).toInt(), 100 * 8 + 1);
        // No updateClock() follows, so the new data alone must make the second student's avatar
        // active.
        c.card->updateLessonInfo(demoLesson(2));
        pressOn(c.ui()->avatar_3);
        QCOMPARE(evaluate.size(), 2);
        QCOMPARE(evaluate.at(1).at(1).toInt(), 101 * 8 + 1);
    }

    void enterAndPreview()
    {
        Catcher catcher;
        auto &bus = RmEventDispatcher::instance();
        // The bus is shared by the process and the catcher is local, so each registration here is
        // paired with a removal at the end of the case.
        bus.registEvent(QStringLiteral("EVT_PRE_ENTER_CLASS"), &Catcher::onEvent, &catcher);
        bus.registEvent(QStringLiteral("EVT_PREVIEW_COURSEWARE"), &Catcher::onEvent, &catcher);
        Card c;
        // At the start time the enter button is enabled; click() on a disabled button would do
        // nothing.
        c.now = kStart;
        c.card->setLessonInfo(demoLesson());
        c.card->updateClock();
        c.ui()->btnEnter->click();
        // Waits because the event may reach the catcher after click() has returned.
        QTRY_COMPARE(catcher.names.size(), 1);
        // Both buttons send the same pair: the teaching lesson's id and, as materialId, the
        // lesson's courseware number.
        const QVariantMap expected{{"tchLessonId", 501}, {"materialId", 77}};
        QCOMPARE(catcher.last, expected);
        c.ui()->btnPpt->click();
        QTRY_COMPARE(catcher.names, (QStringList{"EVT_PRE_ENTER_CLASS", "EVT_PREVIEW_COURSEWARE"}));
        QCOMPARE(catcher.last, expected);
        bus.removeEvent(QStringLiteral("EVT_PRE_ENTER_CLASS"), &Catcher::onEvent, &catcher);
        bus.removeEvent(QStringLiteral("EVT_PREVIEW_COURSEWARE"), &Catcher::onEvent, &catcher);
    }

    // The buttons and the progress strip follow the manager's signals; a
    // confirmed delete removes the pages and the package and brings the
    // download back.
    void materialState()
    {
        Card c;
        const QString folder = getMaterialPath() + QStringLiteral("/77");
        // Needs material 77 to be absent from the disk at this point, so that the card begins with
        // the download button and no progress.
        c.card->setLessonInfo(demoLesson());
        QVERIFY(!c.ui()->btnDownload->isHidden());
        QVERIFY(c.ui()->btnDelete->isHidden());
        QCOMPARE(c.card->progressView()->progress(), 0.0f);

        writeMaterial(folder);
        writeFile(folder + QStringLiteral("/media/a.mp3"));
        writeFile(getCoursewareDownloadPath() + QStringLiteral("/77.zip"));
        // The files for 77 are already complete, so a card that reacted to any id would switch to
        // the delete button here.
        emit c.materials.onMaterialInfoChanged(76); // another material: no change
        QVERIFY(c.ui()->btnDelete->isHidden());
        // The manager forgets its records and finds the pages on disk.
        c.materials.clear();
        QVERIFY(c.ui()->btnDownload->isHidden());
        QVERIFY(!c.ui()->btnDelete->isHidden());
        QCOMPARE(c.card->progressView()->progress(), 1.0f);

        QStringList asked;
        // The first answer is no: the question must have been asked exactly once, and the page
        // must still be there.
        ZmTest::answerQuestions([&asked](const QString &text) { asked << text; return false; });
        c.ui()->btnDelete->click();
        QCOMPARE(asked, QStringList{"Do you want to delete this PPT ?"});
        QVERIFY(QFile::exists(folder + QStringLiteral("/template.html")));

        ZmTest::answerQuestions([](const QString &) { return true; });
        c.ui()->btnDelete->click();
        // The removal may end after the click returns, so the case waits for the download button,
        // which marks its end, before it looks at the disk.
        QTRY_VERIFY(!c.ui()->btnDownload->isHidden());
        QVERIFY(c.ui()->btnDelete->isHidden());
        QCOMPARE(c.card->progressView()->progress(), 0.0f);
        // The whole folder goes, with the media file in it, and the package too, but the parent
        // that holds the other materials must stay.
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(getCoursewareDownloadPath() + QStringLiteral("/77.zip")));
        QVERIFY(QFileInfo::exists(getMaterialPath()));

        // Pages that come back are found when the manager drops the record.
        writeMaterial(folder);
        c.materials.remove(77);
        QVERIFY(!c.ui()->btnDelete->isHidden());
        QVERIFY(c.ui()->btnDownload->isHidden());
    }

    // A path is accepted when its folder is an existing one inside the material folder. The roots
    // themselves, paths that leave through dot-dot or a link, relative paths and the process's
    // working folder are all refused, and refusal is an empty result.
    void deletableFolder_data()
    {
        QTest::addColumn<QString>("templatePath");
        QTest::addColumn<bool>("deletable");
        const QString material = getMaterialPath();
        QTest::newRow("material folder") << material + "/9/template.html" << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("relative") << "9/template.html" << false;
        QTest::newRow("outside") << ZmTest::sandboxPath() + "/outside/template.html" << false;
        QTest::newRow("dot-dot out") << material + "/../../../outside/template.html" << false;
        QTest::newRow("courseware root") << getCoursewarePath() + "/template.html" << false;
        QTest::newRow("material root") << material + "/template.html" << false;
        QTest::newRow("download folder") << getCoursewareDownloadPath() + "/template.html" << false;
        QTest::newRow("link out") << material + "/link/template.html" << false;
        QTest::newRow("working folder") << material + "/work/template.html" << false;
        // No step creates this folder, so it covers a path in the right place with nothing behind
        // it.
        QTest::newRow("missing") << material + "/nothing/template.html" << false;
    }

    void deletableFolder()
    {
        QFETCH(QString, templatePath);
        QFETCH(bool, deletable);
        const QString material = getMaterialPath();
        const QString outside = ZmTest::sandboxPath() + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/template.html"));
        writeFile(material + QStringLiteral("/9/template.html"));
        QDir().mkpath(material + QStringLiteral("/work"));
        // The result is not checked: this runs for each row, and once the link exists another
        // attempt fails and the earlier link serves.
        QFile::link(outside, material + QStringLiteral("/link"));
        const QString working = QDir::currentPath();
        // Makes "work" the current folder for the "working folder" row; the other rows run under
        // the same condition.
        QVERIFY(QDir::setCurrent(material + QStringLiteral("/work")));
        const QString folder = ZmLessonListItem::deletableMaterialFolder(templatePath);
        // Restored before the comparison, because a failed QCOMPARE leaves the function at once
        // and would leave later cases in the wrong folder.
        QVERIFY(QDir::setCurrent(working));
        QCOMPARE(!folder.isEmpty(), deletable);
        // The accepted folder comes back in canonical form, with links resolved, so the expected
        // path is resolved the same way.
        if (deletable)
            QCOMPARE(folder, QFileInfo(material + QStringLiteral("/9")).canonicalFilePath());
    }

    // A confirmed delete reads the record again: a default lesson, or a
    // material that stopped being ready while the question was open, deletes
    // nothing.
    void deleteGuard()
    {
        Card c;
        const QString keep = getMaterialPath() + QStringLiteral("/0/template.html");
        // A default lesson has courseware 0, which would lead to a folder named 0. A complete
        // material is put there, so that a delete from a card without a lesson would have
        // something to destroy.
        writeMaterial(QFileInfo(keep).path());
        ZmTest::answerQuestions([](const QString &) { return true; });
        QMetaObject::invokeMethod(c.ui()->btnDelete, "click");
        QCoreApplication::processEvents();
        QVERIFY(QFile::exists(keep));

        const QString page = getMaterialPath() + QStringLiteral("/78/template.html");
        // The answerer removes the page itself, so this second file is what shows whether the card
        // deleted the folder.
        const QString other = getMaterialPath() + QStringLiteral("/78/other.txt");
        writeMaterial(QFileInfo(page).path());
        writeFile(other);
        ZmAppLessonInfo lesson = demoLesson();
        lesson.courseware = 78;
        c.card->setLessonInfo(lesson);
        QVERIFY(!c.ui()->btnDelete->isHidden());
        // Runs while the question is open: the page and the record disappear first, and then the
        // answer is yes. A card that relied on the state it saw before asking would go on and
        // delete the folder.
        ZmTest::answerQuestions([&](const QString &) {
            QFile::remove(page);
            c.materials.remove(78);
            return true;
        });
        c.ui()->btnDelete->click();
        QTest::qWait(200); // a deletion would have started at once; nothing is asserted on time
        QVERIFY(QFile::exists(other));
        QVERIFY(!c.ui()->btnDownload->isHidden());
    }

    // Text from the server is shown as one line cut at what a card shows:
    // a name of four million characters costs what a short one costs.
    void displayText_data()
    {
        // The limit counts the text without the ellipsis, so a cut text has max + 1 characters,
        // and a text of exactly max is left whole. Each line break or tab becomes one space.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << QStringLiteral("Amy") << 10 << QStringLiteral("Amy");
        QTest::newRow("exactly") << QStringLiteral("abcd") << 4 << QStringLiteral("abcd");
        QTest::newRow("cut") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd\u2026");
        QTest::newRow("line breaks") << QStringLiteral("a\nb\rc\td\u2028e") << 20 << QStringLiteral("a b c d e");
        // The emoji takes two UTF-16 units, at positions 3 and 4. A cut after four units would
        // leave half of it, so the cut moves back to three.
        QTest::newRow("not inside a pair") << (QStringLiteral("abc") + QString::fromUcs4(U"\U0001F600")) << 4
                                           << QStringLiteral("abc\u2026");
        QTest::newRow("nothing") << QStringLiteral("abc") << 0 << QStringLiteral("\u2026");
    }
    void displayText()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, shown);
        // The leading colons are needed: this slot has the same name and would hide the function
        // under test.
        QCOMPARE(::displayText(text, max), shown);
    }

    void longTextsAreCut()
    {
        Card c;
        ZmAppLessonInfo lesson = demoLesson(2);
        const QString huge(4000000, QLatin1Char('w'));
        lesson.name = huge;
        lesson.courseLevel = huge;
        lesson.members[0].name = huge;
        lesson.members[1].name = huge;
        lesson.members[2].name = QStringLiteral("Ben\nsecond line");
        c.card->setLessonInfo(lesson);
        // The expected length is taken from the card's own limit, so the case keeps holding if
        // that limit is changed.
        const int max = ZmLessonListItem::kMaxShownChars;
        for (QLabel *l : {c.ui()->labelTitle, c.ui()->txtLevel, c.ui()->labelName_1, c.ui()->labelName_2}) {
            QCOMPARE(l->text().size(), max + 1);
            QVERIFY(l->text().startsWith(huge.left(max)));
            QVERIFY(l->text().endsWith(QChar(0x2026)));
        }
        // Short enough not to be cut, so just the line break is replaced.
        QCOMPARE(c.ui()->labelName_3->text(), QStringLiteral("Ben second line"));
        // The lesson itself keeps what the server sent.
        QCOMPARE(c.card->lessonInfo().name.size(), huge.size());
    }

    void progressPaint()
    {
        ZmLessonProgressWidget bar;
        // At a width of 100 pixels the number of filled columns equals the progress in percent.
        bar.resize(100, 10);
        // Counts the pixels that are not white along row 5, the middle of the bar's height, in a
        // fresh image each time.
        const auto filled = [&bar] {
            QImage image(bar.size(), QImage::Format_ARGB32);
            // A new QImage holds undefined pixels, so it is filled before painting.
            image.fill(Qt::white);
            // DrawChildren alone leaves out the window background, which would otherwise colour
            // the row and be counted as progress.
            bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            int n = 0;
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, 5) != QColor(Qt::white);
            return n;
        };
        QCOMPARE(filled(), 0);
        bar.setProgress(0.5f);
        QCOMPARE(filled(), 50);
        bar.setProgress(1.0f);
        QCOMPARE(filled(), 100);
    }
};

// The moc output included after this covers both Q_OBJECT classes of this .cpp file, the catcher
// and the test.
ZM_TEST_MAIN(TestZmLessonListItem)
#include "tst_zmlessonlistitem.moc"
