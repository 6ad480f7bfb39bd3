// The video tile: role rules, live notifications, clicks, the reward
// debounce, the reward overlay and the placeholder that the tile follows.
#include "classroomfixture.h"
#include "zmtestmain.h"

#include "agora/zmagoralivenotify.h"
#include "ui_zmvideocontent.h"
#include "view/classroom/video/zmvideocontent.h"
#include "view/classroom/video/zmvideoitem.h"
#include "view/classroom/zmnetworkdisconnectview.h"
#include "view/classroom/zmprizewidget.h"

#include <QLabel>
#include <QMovie>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>

using namespace ZmClassroomTest;

namespace {

// Most tiles here are built but not shown, and then isVisible() would be false for every child.
// isVisibleTo() tells whether the widget would appear if the tile itself were shown, so the role
// rules can be read without opening a window.
bool shown(QWidget *w, QWidget *tile)
{
    return w->isVisibleTo(tile);
}

} // namespace

class TestZmVideoTile : public QObject
{
    Q_OBJECT

private:
    // Set once in initTestCase(). init() starts a session again before each test but drops the
    // return value, so this pointer has to stay usable across sessions.
    KaLiveTestControl *m_control = nullptr;
    ZmAgoraLiveNotify &hub() { return ZmAgoraLiveNotify::instance(); }

private slots:
    void initTestCase() { m_control = startSession(kTeacher); }

    // Qt Test runs this before every test function and every data row. roleRules() enters as other
    // users, so without the return to the teacher a later test would build its tiles under the
    // wrong role.
    void init()
    {
        enter(kTeacher);
        startSession(kTeacher);
    }

    void roleRules_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("name");
        // visible: teacher mark, reward area, pen, settings, kick; enabled: reward, pen, microphone
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("enabled");
        // Each string holds one letter per widget in a fixed order, with a dot for "no". "T..s."
        // means teacher mark and settings shown, but reward, pen and kick hidden. "RPM" beside it
        // shows that a hidden button can still be enabled: the two states are checked separately.
        QTest::newRow("teacher, own tile") << kTeacher << kTeacher << "Ms Teacher" << "T..s." << "RPM";
        QTest::newRow("teacher, student") << kTeacher << kStudent17 << "Anna" << ".rp.." << "RPM";
        // An id without a member gives an empty name, yet the tile follows the same rules as a
        // student's tile.
        QTest::newRow("teacher, not a member") << kTeacher << 999 << "" << ".rp.." << "RPM";
        QTest::newRow("student, own tile") << kStudent17 << kStudent17 << "Anna" << ".r.s." << "...";
        QTest::newRow("student, teacher") << kStudent17 << kTeacher << "Ms Teacher" << "T.p.." << "...";
        QTest::newRow("student, other student") << kStudent17 << kStudent33 << "Ben" << ".rp.." << "...";
        QTest::newRow("supervisor, teacher") << kSupervisor << kTeacher << "Ms Teacher" << "T.psk" << "..M";
        QTest::newRow("supervisor, student") << kSupervisor << kStudent17 << "Anna" << ".rpsk" << "..M";
        QTest::newRow("supervisor, not a member") << kSupervisor << 999 << "" << ".rpsk" << "..M";
    }

    void roleRules()
    {
        QFETCH(int, own);
        QFETCH(int, tile);
        QFETCH(QString, name);
        QFETCH(QString, visible);
        QFETCH(QString, enabled);
        // The role has to be in place before the tile is built, because nothing after the
        // constructor prompts the tile to work out its rules again.
        enter(own);
        ZmVideoContent content(nullptr, tile);
        Ui::ZmVideoContent *ui = content.form();
        QCOMPARE(ui->labelName->text(), name);
        // The first operand is wrapped in QString so that + joins strings, as two char pointers
        // cannot be added. Comparing one string shows the whole pattern when a row fails, not just
        // the first wrong widget.
        const QString seen = QString(shown(ui->btnTeacher, &content) ? "T" : ".")
                             + (shown(ui->rewardWidget, &content) ? "r" : ".")
                             + (shown(ui->penWidget, &content) ? "p" : ".")
                             + (shown(ui->btnSetting, &content) ? "s" : ".")
                             + (shown(ui->btnKickOff, &content) ? "k" : ".");
        QCOMPARE(seen, visible);
        const QString usable = QString(ui->btnReward->isEnabled() ? "R" : ".") + (ui->btnPenColor->isEnabled() ? "P" : ".")
                               + (ui->btnVoiceQuality->isEnabled() ? "M" : ".");
        QCOMPARE(usable, enabled);
        QVERIFY(!shown(ui->btnHandup, &content));
        QCOMPARE(ui->labelReward->text(), QStringLiteral("X0"));
    }

    // The render widget is the engine's view of the member from the start,
    // and is let go when the tile goes.
    void renderAttachedAndDetached()
    {
        {
            // The inner block ends the life of both tiles before the last check. Locals are
            // destroyed in reverse order, so the student's view is released before the teacher's,
            // and the expected list relies on that.
            ZmVideoContent own(nullptr, kTeacher);
            ZmVideoContent other(nullptr, kStudent17);
            // Shown before the resize, because Qt holds back the resize event of a hidden widget
            // until it is shown. A visible one gets it at once, so the render size can be checked
            // on the next line.
            own.show();
            own.resize(320, 240);
            QCOMPARE(own.render()->size(), QSize(320, 240));
            const QStringList calls = m_control->callTexts();
            // Exactly two calls, one for each tile in order of construction, so the log must hold
            // nothing earlier when the tiles are built. The view is printed as a value that
            // changes between runs, hence only the start and end of the texts are compared.
            QCOMPARE(calls.size(), 2);
            QVERIFY(calls.at(0).startsWith("setLocalView(view:"));
            QVERIFY(calls.at(1).startsWith("setRemoteView(view:") && calls.at(1).endsWith(",17)"));
            m_control->clearCalls();
        }
        QCOMPARE(m_control->callTexts(), QStringList({"setRemoteView(null,17)", "setLocalView(null)"}));
    }

    void volumeImage_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("image");
        // The rows sit on both sides of each step: 33 still gives image 1 and 34 gives 2, 67 gives
        // 2 and 68 gives 3. Volume 0 has no image of its own, and 101 stays on image 3 instead of
        // asking for a fourth.
        for (const auto &row : {std::pair<int, int>{0, 1}, {33, 1}, {34, 2}, {67, 2}, {68, 3}, {100, 3}, {101, 3}})
            QTest::addRow("%d", row.first) << row.first << row.second;
    }

    void volumeImage()
    {
        QFETCH(int, volume);
        QFETCH(int, image);
        ZmVideoContent content(nullptr, kStudent17);
        emit hub().onAgoraLiveVolumeChanged(kStudent17, volume);
        const QString style = content.form()->btnVoiceQuality->styleSheet();
        QVERIFY2(style.contains(QStringLiteral("icon_yinliang_on_%1.png").arg(image)), qPrintable(style));
        // A new style sheet replaces the old one completely, so each volume change has to write
        // the muted icon again along with the new level.
        QVERIFY(style.contains(QStringLiteral("icon_yinliang_off.png")));
    }

    // User id 0 in a mute or volume report is the own user; a voice quality
    // report for 0 concerns no tile.
    void userIdZero()
    {
        ZmVideoContent own(nullptr, kTeacher);
        ZmVideoContent other(nullptr, kStudent17);
        // The flag means muted while the button is checked when the microphone is on, so true has
        // to uncheck it. init() entered as the teacher, which makes the teacher's tile the one
        // that 0 refers to.
        emit hub().onAgoraLiveMicphoneMuted(0, true);
        QVERIFY(!own.form()->btnVoiceQuality->isChecked());
        QVERIFY(other.form()->btnVoiceQuality->isChecked());
        const QString otherStyle = other.form()->btnVoiceQuality->styleSheet();
        emit hub().onAgoraLiveVolumeChanged(0, 10);
        QVERIFY(own.form()->btnVoiceQuality->styleSheet().contains("icon_yinliang_on_1.png"));
        QCOMPARE(other.form()->btnVoiceQuality->styleSheet(), otherStyle);
        // If 0 were taken as the own user here too, the teacher's tile would now read "120ms".
        emit hub().onAgoraLiveVoiceQuality(4, 120, 0);
        QVERIFY(own.form()->labelDelay->text().isEmpty());
        QVERIFY(other.form()->labelDelay->text().isEmpty());
        emit hub().onAgoraLiveMicphoneMuted(kStudent17, true);
        QVERIFY(!other.form()->btnVoiceQuality->isChecked());
        emit hub().onAgoraLiveMicphoneMuted(kStudent17, false);
        QVERIFY(other.form()->btnVoiceQuality->isChecked());
    }

    void voiceQuality_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("colour");
        QTest::newRow("0") << 0 << "color:white;";
        QTest::newRow("1") << 1 << "color:white;";
        QTest::newRow("2") << 2 << "color:#ffff00;";
        QTest::newRow("3") << 3 << "color:#ffff00;";
        QTest::newRow("4") << 4 << "color:#ff0000;";
    }

    void voiceQuality()
    {
        QFETCH(int, quality);
        QFETCH(QString, colour);
        ZmVideoContent content(nullptr, kStudent17);
        emit hub().onAgoraLiveVoiceQuality(quality, 87, kStudent17);
        QCOMPARE(content.form()->labelDelay->text(), QStringLiteral("87ms"));
        QCOMPARE(content.form()->labelDelay->styleSheet(), colour + QStringLiteral("font-size : 12px;"));
    }

    // Clicks report the new state of checkable buttons and the member's uid.
    void clicks()
    {
        // The teacher's view of a student hides the settings and kick buttons, but click() works
        // on any enabled button, hidden or not, so all four signals can be tested from one role.
        ZmVideoContent content(nullptr, kStudent17);
        QSignalSpy audio(&content, &ZmVideoContent::onEnableAudio);
        QSignalSpy paint(&content, &ZmVideoContent::onEnablePaint);
        QSignalSpy setting(&content, &ZmVideoContent::onOpenVideoSetting);
        QSignalSpy kick(&content, &ZmVideoContent::onKickOffUser);
        content.form()->btnVoiceQuality->click();
        content.form()->btnPenColor->click();
        content.form()->btnSetting->click();
        content.form()->btnKickOff->click();
        // The microphone button starts checked and the pen unchecked, so the first click reports
        // false for one and true for the other. value(0) yields an empty list if no signal came,
        // which fails the comparison instead of asserting as at(0) would.
        QCOMPARE(audio.value(0), QVariantList({false, kStudent17}));
        QCOMPARE(paint.value(0), QVariantList({true, kStudent17}));
        QCOMPARE(setting.value(0), QVariantList({kStudent17}));
        QCOMPARE(kick.value(0), QVariantList({kStudent17}));

        // The clicks left the microphone off and the pen on. The setters ask for the opposite, so
        // the checks below cannot pass on leftover state.
        content.enableAudio(true);
        content.enablePaint(false);
        content.setPrize(12);
        content.setPaintColor(QStringLiteral("#ff112233"));
        content.setHandup(true);
        QVERIFY(content.form()->btnVoiceQuality->isChecked());
        QVERIFY(!content.form()->btnPenColor->isChecked());
        QCOMPARE(content.form()->labelReward->text(), QStringLiteral("X12"));
        QCOMPARE(content.form()->widgetColor->styleSheet(),
                 QStringLiteral("background-color : #ff112233;border-radius : 5px;"));
        QVERIFY(content.handUp() && shown(content.form()->btnHandup, &content));
    }

    // Reward clicks closer than 1000 ms to the last accepted one, or before
    // it, are ignored.
    void rewardDebounce()
    {
        qint64 now = 50000;
        // The tile reads its time from this function, and the lambda captures now by reference, so
        // changing the variable moves the clock without any waiting.
        ZmVideoContent content(nullptr, kStudent17, [&now] { return now; });
        QSignalSpy prize(&content, &ZmVideoContent::onPrizeUser);
        // Totals are cumulative. 50999 is 999 ms after the first click and is ignored, 51000 is
        // exactly 1000 ms and counts. The click at 40000 must not become the new reference either:
        // if it did, 52500 would be accepted, although it is only 500 ms after 52000.
        const struct { qint64 at; int total; } steps[] = {
            {50000, 1}, {50999, 1}, {51000, 2}, {51999, 2}, {52000, 3}, {40000, 3}, {52500, 3}, {53000, 4}};
        for (const auto &s : steps) {
            now = s.at;
            content.form()->btnReward->click();
            QVERIFY2(prize.count() == s.total, qPrintable(QStringLiteral("at %1").arg(s.at)));
        }
        QCOMPARE(prize.value(0), QVariantList({kStudent17}));
    }

    // The tile window covers its placeholder exactly and relays its signals.
    void itemFollowsAndRelays()
    {
        QWidget column;
        column.resize(600, 800);
        auto *item = new ZmVideoItem(kStudent17, &column);
        QVERIFY(item->isHidden() && item->content()->isHidden());
        column.show();
        item->setGeometry(20, 30, 373, 280);
        item->showItem();
        QVERIFY(item->isVisible() && item->content()->isVisible());
        QCOMPARE(item->content()->size(), QSize(373, 280));
        // The tile is a window of its own, so its position is in screen coordinates and the
        // placeholder's corner has to be mapped to them. No event loop runs between the move below
        // and its check, so the tile must follow at once.
        QCOMPARE(item->content()->pos(), item->mapToGlobal(QPoint(0, 0)));
        item->move(40, 300);
        QCOMPARE(item->content()->pos(), item->mapToGlobal(QPoint(0, 0)));
        item->resize(300, 225);
        QCOMPARE(item->content()->size(), QSize(300, 225));

        QSignalSpy kick(item, &ZmVideoItem::onKickOffUser);
        item->content()->form()->btnKickOff->click();
        QCOMPARE(kick.value(0), QVariantList({kStudent17}));
        item->setPrize(3);
        QCOMPARE(item->content()->form()->labelReward->text(), QStringLiteral("X3"));

        item->hideItem();
        QVERIFY(item->isHidden() && item->content()->isHidden());
        // A QPointer turns null when its object is destroyed, so the last check proves that
        // deleting the placeholder also destroys the tile window.
        QPointer<ZmVideoContent> content = item->content();
        delete item;
        QVERIFY(!content);
    }

    // The reward plays in one overlay of the classroom window, reused by every
    // reward: a child (no window of its own, so no compositing manager is
    // needed) exactly as large as the window, hidden when done.
    void onePrizeOverlay()
    {
        QWidget column;
        column.resize(600, 800);
        auto *item = new ZmVideoItem(kStudent17, &column);
        item->setGeometry(0, 0, 300, 225);
        column.show();
        item->showItem();
        item->playPrizeAnimation();
        // Guarded pointers, so that an overlay deleted and replaced by the second reward would
        // show up as a null first.
        QPointer<ZmPrizeWidget> first = item->prizeWidget();
        item->playPrizeAnimation();
        QPointer<ZmPrizeWidget> second = item->prizeWidget();
        QVERIFY(first);
        QCOMPARE(second.data(), first.data());
        QCOMPARE(column.findChildren<ZmPrizeWidget *>().size(), 1);
        QVERIFY(!second->isWindow());
        // The parent is the window and not the placeholder, since a child widget is clipped to its
        // parent and the picture is larger than the tile.
        QCOMPARE(second->parentWidget(), &column);
        QCOMPARE(second->geometry(), column.rect());
        QVERIFY(second->isVisible());
        QVERIFY(second->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(second->movie()->isValid());
        QCOMPARE(second->label()->size(), QSize(580, 580));
        // In the 600 x 800 window the 580 x 580 label starts at (10, 110).
        QCOMPARE(second->label()->pos(), QPoint(second->width() / 2 - 290, second->height() / 2 - 290));
        // The window grows: the overlay follows, never larger than the window.
        column.resize(640, 700);
        QCOMPARE(second->geometry(), column.rect());
        // The shrink ends in the tile's centre.
        QTRY_VERIFY_WITH_TIMEOUT(second && second->animation(), 30000);
        // The placeholder is 300 x 225 at the origin, so its centre is (150, 112) with the half
        // pixel dropped, and the shrink ends in a 193 x 193 square at (54, 16).
        const QPoint centre = item->mapTo(&column, QPoint(150, 112));
        QCOMPARE(second->animation()->endValue().toRect(), QRect(centre - QPoint(96, 96), QSize(193, 193)));
        QTRY_VERIFY_WITH_TIMEOUT(!second->isVisible(), 30000);
        // Played again, the same overlay starts over.
        item->playPrizeAnimation();
        QCOMPARE(item->prizeWidget(), first.data());
        QVERIFY(first->isVisible());
        // A replay has to drop the finished shrink. A leftover animation would make animation()
        // look as if the new run were already shrinking.
        QVERIFY(!first->animation());
        QCOMPARE(column.findChildren<ZmPrizeWidget *>().size(), 1);
        // Deleted while the window still exists: the item then removes itself from its parent, and
        // the window's destructor does not delete it a second time.
        delete item;
    }

    // The shrink's end for a 580 x 580 label: 193 x 193, 96 left of and above
    // the target.
    void shrinkGeometry()
    {
        ZmPrizeWidget overlay;
        overlay.setTargetPoint(QPoint(500, 400));
        QSignalSpy finished(&overlay, &ZmPrizeWidget::onAnimationFinished);
        QTRY_VERIFY_WITH_TIMEOUT(overlay.animation(), 30000);
        QCOMPARE(overlay.animation()->endValue().toRect(), QRect(404, 304, 193, 193));
        QCOMPARE(overlay.animation()->duration(), 1200);
        // wait() succeeds only for a signal that arrives while it runs, so it has to be reached
        // before the 1200 ms shrink is over.
        QVERIFY(finished.wait(30000));
    }

    void disconnectBanner()
    {
        ZmNetworkDisconnectView banner;
        QCOMPARE(banner.size(), QSize(715, 45));
        // Found by object name, so renaming the label in the form makes this null; the check below
        // stops the test before it is used.
        auto *label = banner.findChild<QLabel *>(QStringLiteral("label"));
        QVERIFY(label);
        QCOMPARE(label->text(), QString::fromUtf8("Disconnected to media server or signal server，pls wait for resume！"));
    }
};

// The class is defined in a .cpp file, so the moc output has to be included after it for its
// Q_OBJECT code to be built.
ZM_TEST_MAIN(TestZmVideoTile)
#include "tst_zmvideotile.moc"
