/*
 * Tests the courseware toolbar: which tools each role sees, what the buttons emit, and how
 * screenshots and screen recordings run. Each test first sets the class and its own role, then
 * builds a `Bar`, which joins a real form to a `ZmCoursewareToolDelegate`. Clock, previewer and,
 * where needed, screen grabber are supplied through the options, so time moves only when a test
 * changes `m_now`, and previews land in `m_previews`. Configuration, class info and the media
 * library are shared by the whole process, so `init` resets what the tests change before each run.
 */
#include "zmtestmain.h"

#include "libmedia.h"
#include "libmedia_test.h"
#include "panetestutil.h"
#include "ui_zmcoursewareview.h"
#include "utils/zmcommon.h"
#include "view/classroom/courseware/zmcoursewaretooldelegate.h"
#include "view/classroom/zmchatview.h"
#include "agora/zmagoralivenotify.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QSignalSpy>

#include <memory>

namespace {

// The form must be set up before the delegate is made, since that is what creates the widgets it
// works on. Members are destroyed in reverse order, so the delegate goes first, while the widgets
// in `pane` still exist.
struct Bar
{
    QWidget pane;
    Ui::ZmCoursewareView form;
    std::unique_ptr<ZmCoursewareToolDelegate> tools;

    explicit Bar(ZmCoursewareToolDelegate::Options options)
    {
        form.setupUi(&pane);
        tools = std::make_unique<ZmCoursewareToolDelegate>(&form, std::move(options));
        pane.show();
    }
};

// One call of the preview handler: `image` is true for a screenshot and false for a recording.
struct Preview
{
    QString file;
    bool image = false;
};

} // namespace

class TestZmCoursewareToolDelegate : public QObject
{
    Q_OBJECT

private:
    // Milliseconds. The clock option reads this member at each call, so a change reaches a `Bar`
    // that already exists.
    qint64 m_now = 0;
    QList<Preview> m_previews;
    std::function<bool(const QString &)> m_grabber;

    // The test's clock and previewer, and the grabber of the test if any.
    ZmCoursewareToolDelegate::Options options()
    {
        ZmCoursewareToolDelegate::Options o;
        o.clock = [this] { return m_now; };
        o.previewHandler = [this](const QString &file, bool image) { m_previews.append({file, image}); };
        o.screenGrabber = m_grabber;
        return o;
    }

private slots:
    void initTestCase()
    {
        libmedia_set_test_mode(true);
    }

    // Qt Test calls this before every test function and every data row. The default role is
    // student with the hand down; a test that needs another role calls `setClass` again before it
    // builds its `Bar`.
    void init()
    {
        m_previews.clear();
        m_now = 100000;
        m_grabber = {};
        // `versionLabel` sets this key, and it would otherwise change the label in later tests.
        removeConfigValue(QStringLiteral("CoreMode"));
        libmedia_test_clear_calls();
        PaneTest::setClass(1);
    }

    void roleTable_data()
    {
        // Shown tools: P pen, T text, C clear, O ppt, R refresh, H hand-up,
        // S screenshot, V screen recording, N previous/next/page field/page label.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("teacherPresent");
        QTest::addColumn<bool>("pptChecked");
        // The letters must stand in the order of the `tools` list in `roleTable`, because the
        // result is collected in that order. No row contains R, so the refresh button has to stay
        // hidden throughout.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("penEnabled");
        QTest::newRow("teacher, courseware closed") << 0 << false << false << "PTCON" << true;
        QTest::newRow("teacher, courseware open") << 0 << false << true << "PTCON" << true;
        // With another teacher present, the page tools depend on the courseware being open; a
        // teacher alone has them either way.
        QTest::newRow("teacher sees another teacher, closed") << 0 << true << false << "PTCO" << true;
        QTest::newRow("teacher sees another teacher, open") << 0 << true << true << "PTCON" << true;
        QTest::newRow("student alone") << 1 << false << false << "PHN" << false;
        QTest::newRow("student with the teacher") << 1 << true << false << "PH" << false;
        QTest::newRow("supervisor alone") << 3 << false << false << "PSVN" << false;
        QTest::newRow("supervisor with the teacher") << 3 << true << false << "PSV" << false;
    }

    void roleTable()
    {
        QFETCH(int, type);
        QFETCH(bool, teacherPresent);
        QFETCH(bool, pptChecked);
        QFETCH(QString, shown);
        QFETCH(bool, penEnabled);
        PaneTest::setClass(type);
        Bar bar(options());
        Ui::ZmCoursewareView &f = bar.form;
        // For a teacher's client, 208 is not yet in the class list at this point; the join is sent
        // again below, once that member has been added.
        if (teacherPresent)
            emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(type == 0 ? 208 : PaneTest::TeacherUid);
        if (pptChecked)
            f.btnPPT->click();
        if (teacherPresent && type == 0) {
            // Another teacher of the class (type 0) is what a teacher's client sees.
            ZmClassRoomInfo info = ZmAppConfig::instance().classInfo();
            info.members.append(PaneTest::member(0, 208));
            ZmAppConfig::instance().setClassInfo(info);
            emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(208);
        }
        // The own teacher role does not count as a present teacher: in the first two rows the
        // class holds teacher 200, which is this client, and false is expected.
        QCOMPARE(bar.tools->isTeacherPresent(), teacherPresent);
        // The page label takes the field's visibility on screen: a rule run
        // while the pane is shown places it with the field.
        bar.tools->updateButtons();
        QString got;
        const QList<QPair<QChar, QWidget *>> tools{{'P', f.btnPen},       {'T', f.btnText},  {'C', f.btnClear},
                                                   {'O', f.btnPPT},       {'R', f.btnRefresh}, {'H', f.btnHandup},
                                                   {'S', f.btnScreenShot}, {'V', f.btnScreenRecord},
                                                   {'N', f.btnNextPage}};
        for (const auto &tool : tools) {
            // `isVisibleTo` asks whether the widget would show if the pane did, so the result does
            // not depend on the window really being on screen.
            if (tool.second->isVisibleTo(&bar.pane))
                got += tool.first;
        }
        QCOMPARE(got, shown);
        // N stands for four widgets, but only the next button is in the list; the other three must
        // agree with it.
        const bool pages = shown.contains('N');
        QCOMPARE(f.btnPrevPage->isVisibleTo(&bar.pane), pages);
        QCOMPARE(f.lineEditPage->isVisibleTo(&bar.pane), pages);
        QCOMPARE(f.labelPage->isVisibleTo(&bar.pane), pages);
        QCOMPARE(f.btnPen->isEnabled(), penEnabled);
        QVERIFY(f.btnMessage->isVisibleTo(&bar.pane));

        // The teacher leaves: everybody gets the page buttons.
        if (teacherPresent) {
            emit ZmAgoraLiveNotify::instance().onAgoraLiveUserLeave(type == 0 ? 208 : PaneTest::TeacherUid);
            QVERIFY(f.btnNextPage->isVisibleTo(&bar.pane));
        }
    }

    // The first click is taken at 100000. At 100999 both buttons are refused, and at 101000 the
    // previous button is taken and sets a new stamp. 101500 is refused and 102000 is taken. A
    // refused click must not move the stamp, or the clicks at 101000 and 102000 would fail as
    // well.
    void pageButtonsStepOncePerSecond()
    {
        Bar bar(options());
        QSignalSpy prev(bar.tools.get(), &ZmCoursewareToolDelegate::onPrevPage);
        QSignalSpy next(bar.tools.get(), &ZmCoursewareToolDelegate::onNextPage);
        bar.form.btnNextPage->click();
        QCOMPARE(next.count(), 1);
        m_now += 999;
        bar.form.btnNextPage->click();
        bar.form.btnPrevPage->click(); // the two buttons share the stamp
        QCOMPARE(next.count(), 1);
        QCOMPARE(prev.count(), 0);
        m_now += 1; // 1000 ms after the accepted click
        bar.form.btnPrevPage->click();
        QCOMPARE(prev.count(), 1);
        m_now += 500;
        bar.form.btnNextPage->click();
        QCOMPARE(next.count(), 1);
        m_now += 500;
        bar.form.btnNextPage->click();
        QCOMPARE(next.count(), 2);
    }

    void firstClickAtClockStart()
    {
        // A monotonic clock starts near zero: the first click still counts.
        m_now = 0;
        // If the last click were simply assumed to be at 0, then 0 - 0 would be under 1000 ms and
        // this click would be swallowed.
        Bar bar(options());
        QSignalSpy next(bar.tools.get(), &ZmCoursewareToolDelegate::onNextPage);
        bar.form.btnNextPage->click();
        QCOMPARE(next.count(), 1);
    }

    void palette_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("color");
        QTest::newRow("first") << 0 << "#DA3636";
        QTest::newRow("7") << 7 << "#2FCB8D";
        QTest::newRow("last") << 14 << "#000000";
    }

    void palette()
    {
        QFETCH(int, index);
        QFETCH(QString, color);
        int asked = 0;
        ZmCoursewareToolDelegate::Options o = options();
        // Replaces the random choice of the first colour. It is handed the palette size and
        // returns the index to check, so valid results run from 0 to 14.
        o.initialColorPicker = [&asked, index](int size) {
            asked = size;
            return index;
        };
        Bar bar(o);
        QCOMPARE(asked, 15);
        QCOMPARE(bar.tools->colorList().size(), 15);
        QCOMPARE(bar.tools->colorGroup()->buttons().size(), 15);
        QCOMPARE(bar.tools->colorGroup()->checkedId(), index);
        QCOMPARE(bar.tools->currentColor(), QColor(color));

        QSignalSpy changed(bar.tools.get(), &ZmCoursewareToolDelegate::onColorChanged);
        // None of the rows starts at index 3, so this click is a real change of colour and must be
        // reported exactly once.
        bar.tools->colorGroup()->button(3)->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(bar.tools->currentColor(), QColor("#C74DEF"));
    }

    void randomInitialColourStaysInThePalette()
    {
        // The default picker is random, so several bars are built to sample it. `checkedId` is -1
        // when no button is checked, which the lower bound catches.
        for (int i = 0; i < 5; ++i) {
            Bar bar(options());
            QVERIFY(bar.tools->colorGroup()->checkedId() >= 0);
            QVERIFY(bar.tools->colorGroup()->checkedId() < 15);
        }
    }

    void versionLabel()
    {
        {
            Bar bar(options());
            QCOMPARE(bar.form.labelVersion->text(), QStringLiteral("Win32 V 3.4.3"));
        }
        // The letter in the label changes from V to C in this mode. A second `Bar` is built after
        // the key is set, so the label is checked as a new delegate writes it.
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("TRUE"));
        Bar bar(options());
        QCOMPARE(bar.form.labelVersion->text(), QStringLiteral("Win32 C 3.4.3"));
    }

    void pageField()
    {
        Bar bar(options());
        QSignalSpy go(bar.tools.get(), &ZmCoursewareToolDelegate::onGotoPage);
        bar.form.lineEditPage->setFocus();
        QTest::keyClicks(bar.form.lineEditPage, "42");
        QTest::keyClick(bar.form.lineEditPage, Qt::Key_Return);
        QCOMPARE(go.count(), 1);
        // The arguments are page and step; a page typed by hand starts at step 0.
        QCOMPARE(go.at(0), QVariantList({42, 0}));

        // The validator keeps the field within 0..999.
        bar.form.lineEditPage->clear();
        // After 123, a further digit would give 1234, which is above 999, so the 4 and the 5 are
        // both refused.
        QTest::keyClicks(bar.form.lineEditPage, "12345");
        QCOMPARE(bar.form.lineEditPage->text(), QStringLiteral("123"));

        // The order is page count, page, step. The label shows page/count, the field shows the
        // page, and the step appears in neither.
        bar.tools->setPageInfo(12, 3, 1);
        QCOMPARE(bar.form.labelPage->text(), QStringLiteral("3/12"));
        QCOMPARE(bar.form.lineEditPage->text(), QStringLiteral("3"));
    }

    void penAndTextExclude()
    {
        PaneTest::setClass(0);
        Bar bar(options());
        QSignalSpy open(bar.tools.get(), &ZmCoursewareToolDelegate::onOpenPaint);
        QVERIFY(!bar.form.colorBox->isVisibleTo(&bar.pane));
        bar.form.btnPen->click();
        // The first value says whether the layer opens, the second whether it is for text. Taking
        // the first entry each time also shows that no other signal came before it: changing from
        // pen to text sends one open for text and no close for the pen.
        QCOMPARE(open.takeFirst(), QVariantList({true, false}));
        QVERIFY(bar.form.colorBox->isVisibleTo(&bar.pane));
        bar.form.btnText->click();
        QCOMPARE(open.takeFirst(), QVariantList({true, true}));
        QVERIFY(!bar.form.btnPen->isChecked());
        bar.form.btnText->click();
        QCOMPARE(open.takeFirst(), QVariantList({false, true}));

        // This is the way in for a state set from outside. It takes the same two values and must
        // bring the pen button and the colour box into line without a click.
        bar.tools->setPaintState(true, false);
        QVERIFY(bar.form.btnPen->isChecked());
        QVERIFY(bar.form.colorBox->isVisibleTo(&bar.pane));
        bar.tools->setPaintState(false, false);
        QVERIFY(!bar.form.colorBox->isVisibleTo(&bar.pane));
    }

    void handUpAndChat()
    {
        PaneTest::setClass(1, true);
        // The button takes its first state from the class info, where the hand is already up, so
        // the click below lowers it and reports false.
        Bar bar(options());
        QVERIFY(bar.form.btnHandup->isChecked());
        QSignalSpy hand(bar.tools.get(), &ZmCoursewareToolDelegate::onHandup);
        bar.form.btnHandup->click();
        QCOMPARE(hand.takeFirst(), QVariantList({false}));
        bar.tools->setHandupChecked(true);
        QVERIFY(bar.form.btnHandup->isChecked());
        // `takeFirst` emptied the spy, so zero here means that setting the button from code is not
        // reported as a hand-up by the user.
        QCOMPARE(hand.count(), 0);

        // The red dot follows unread chat lines.
        QVERIFY(bar.form.labelMessage->isHidden());
        emit bar.tools->chatView()->onRcvMessage();
        QVERIFY(!bar.form.labelMessage->isHidden());
        emit bar.tools->chatView()->onReadMessage();
        QVERIFY(bar.form.labelMessage->isHidden());

        bar.form.btnMessage->click();
        QVERIFY(bar.tools->chatView()->isVisible());
        // Inside the classroom window, within it, not a window of its own.
        QCOMPARE(bar.tools->chatView()->parentWidget(), bar.pane.window());
        QVERIFY(!bar.tools->chatView()->isWindow());
        // A child's geometry is relative to its parent, so values of zero or more mean that
        // nothing is cut off at the top or left edge.
        QVERIFY(bar.tools->chatView()->geometry().top() >= 0 && bar.tools->chatView()->geometry().left() >= 0);
        emit bar.tools->chatView()->onHideChatView();
        QVERIFY(!bar.form.btnMessage->isChecked());
        bar.form.btnMessage->click();
        QVERIFY(bar.tools->chatView()->isHidden());
    }

    void screenshotOpensThePreviewerEvenWhenTheGrabFails_data()
    {
        QTest::addColumn<bool>("grabbed");
        QTest::newRow("grabbed") << true;
        QTest::newRow("grab fails") << false;
    }

    void screenshotOpensThePreviewerEvenWhenTheGrabFails()
    {
        QFETCH(bool, grabbed);
        QString grabbedPath;
        // The lambda refers to locals of this test but is stored in a member that outlives them;
        // `init` replaces it before the next run. It writes no file and only reports success or
        // failure.
        m_grabber = [&](const QString &path) {
            grabbedPath = path;
            return grabbed;
        };
        PaneTest::setClass(3);
        Bar bar(options());
        bar.form.btnScreenShot->click();
        QCOMPARE(m_previews.size(), 1);
        QVERIFY(m_previews.at(0).image);
        // The previewer gets the same path that the grabber was given, in both rows. The name is
        // eight digits, an underscore, six digits and the extension.
        QCOMPARE(m_previews.at(0).file, grabbedPath);
        QCOMPARE(QFileInfo(grabbedPath).absolutePath(), QFileInfo(getTempPath()).absoluteFilePath());
        QVERIFY(QFileInfo(grabbedPath).fileName().contains(QRegularExpression("^\\d{8}_\\d{6}\\.jpg$")));
        QVERIFY(QFileInfo(getTempPath()).isDir());
    }

    void screenRecordingCallOrder()
    {
        PaneTest::setClass(3);
        Bar bar(options());
        bar.form.btnScreenRecord->click();
        QVERIFY(bar.tools->isRecording());
        const QString file = bar.tools->recordFile();
        // Recordings go into a subfolder named after the room id, here 5001 from `setClass`,
        // whereas screenshots lie directly in the temp folder.
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(getTempPath() + "/5001").absoluteFilePath());
        QVERIFY(QFileInfo(file).fileName().contains(QRegularExpression("^\\d{8}_\\d{6}\\.mp4$")));
        QVERIFY(QFileInfo::exists(file)); // made empty before the recorder starts
        std::vector<std::string> calls = libmedia_test_calls();
        // Exactly three calls can be expected because `init` cleared the list. The order matters:
        // the library is started and audio input is set before recording begins.
        QCOMPARE(calls.size(), size_t(3));
        QCOMPARE(QString::fromStdString(calls.at(0)), QStringLiteral("libmedia_startup()"));
        QCOMPARE(QString::fromStdString(calls.at(1)), QStringLiteral("libmedia_set_audioin()"));
        QCOMPARE(QString::fromStdString(calls.at(2)), QStringLiteral("libmedia_start_record(%1,15,0)").arg(file));
        QVERIFY(m_previews.isEmpty());
        QVERIFY(bar.form.btnScreenRecord->isChecked());

        bar.form.btnScreenRecord->click();
        QVERIFY(!bar.tools->isRecording());
        // The list has kept growing since the start, so only its last entry is compared.
        calls = libmedia_test_calls();
        // Stopping waits until the file is complete, then shows it.
        QCOMPARE(QString::fromStdString(calls.back()), QStringLiteral("libmedia_stop_record(1)"));
        // The preview is already there when `click` returns, so stopping and showing both happen
        // within the click.
        QCOMPARE(m_previews.size(), 1);
        QCOMPARE(m_previews.at(0).file, file);
        QVERIFY(!m_previews.at(0).image);
    }

    // Destroying the delegate must stop its recording but open no preview.
    void recordingRunningAtDestructionIsCompleted()
    {
        PaneTest::setClass(3);
        {
            Bar bar(options());
            bar.form.btnScreenRecord->click();
            QVERIFY(bar.tools->isRecording());
            // Clearing after the start leaves only what the destructor calls, which has to be the
            // single stop.
            libmedia_test_clear_calls();
        }
        const std::vector<std::string> calls = libmedia_test_calls();
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(QString::fromStdString(calls.at(0)), QStringLiteral("libmedia_stop_record(1)"));
        QVERIFY(m_previews.isEmpty());
        // Nothing is left running: a new recording can start.
        QCOMPARE(libmedia_start_record("/tmp/unused.mp4", 15, 0), 1);
        libmedia_stop_record(1);
    }

    void refusedStartLeavesTheOtherRecordingAlone()
    {
        PaneTest::setClass(3);
        // This recording is started directly, not by a delegate, so no delegate may treat it as
        // its own. While it runs, the delegate's start is refused and its button must spring back
        // to unchecked.
        QCOMPARE(libmedia_start_record("/tmp/lesson.mp4", 15, 0), 1); // the lesson recording runs
        {
            Bar bar(options());
            bar.form.btnScreenRecord->click();
            QVERIFY(!bar.tools->isRecording());
            QVERIFY(!bar.form.btnScreenRecord->isChecked());
            // Limits the loop below to the second click and the destructor. A stop during the
            // first click would still be noticed, since the final stop could then no longer return
            // 1.
            libmedia_test_clear_calls();
            bar.form.btnScreenRecord->click(); // tries to start again, stops nothing
        }
        for (const std::string &call : libmedia_test_calls())
            QVERIFY2(call.find("libmedia_stop_record") == std::string::npos, call.c_str());
        QVERIFY(m_previews.isEmpty());
        QCOMPARE(libmedia_stop_record(1), 1); // still running until its owner stops it
    }

    void unusableRoomIdIsNoFolder()
    {
        PaneTest::setClass(3);
        ZmClassRoomInfo info = ZmAppConfig::instance().classInfo();
        // Used as a folder name, this id would lead out of the temp folder, so the recording has
        // to go to the fixed folder `room` instead.
        info.roomId = QStringLiteral("../../escape");
        ZmAppConfig::instance().setClassInfo(info);
        Bar bar(options());
        bar.form.btnScreenRecord->click();
        QCOMPARE(QFileInfo(bar.tools->recordFile()).absolutePath(),
                 QFileInfo(getTempPath() + "/room").absoluteFilePath());
        // Ends the recording so that none is left running in the shared library.
        bar.form.btnScreenRecord->click();
    }
};

ZM_TEST_MAIN(TestZmCoursewareToolDelegate)
#include "tst_zmcoursewaretooldelegate.moc"
