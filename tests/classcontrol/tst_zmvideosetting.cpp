/*
 * Drives the device dialog through its labels and combo boxes and compares the outcome with exact
 * text. The dialog has two outlets: engine calls, which the test control records, and outgoing
 * messages, which end up in m_sent. Own mode must use the first and leave the second empty, and
 * remote mode the reverse. The user signed in when the dialog is built settles the mode, so
 * signIn() comes before the constructor. Both records outlive a dialog, so init() empties them
 * before a test row, and setup that may call the engine is followed by another clearCalls().
 */
#include "zmtestmain.h"

#include "classcontrolfixture.h"

#include "ui_zmvideosetting.h"
#include "utils/zmcommon.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>

using namespace ZmClassControlTest;

namespace {

// sendEvent() delivers synchronously, so the label's handler has finished when this returns and
// the event can live on the stack. No release follows, so the steppers have to react to the press
// itself.
void press(QLabel *label)
{
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &event);
}

// "id" of every entry, "*" after the current one.
QStringList entries(const QComboBox *box)
{
    QStringList out;
    // With three entries and index 1 current this gives "a", "b*", "c". A box without a current
    // entry has index -1, so no star appears.
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i).toString() + (i == box->currentIndex() ? QStringLiteral("*") : QString());
    return out;
}

// The name differs from the id, so a mix-up of the two shows in the results. A flag list shorter
// than ids leaves the remaining devices inactive, because value(i) gives false past the end.
QVariantList deviceList(const QStringList &ids, const QList<bool> &active)
{
    QVariantList out;
    for (int i = 0; i < ids.size(); ++i)
        out << QVariantMap{{"name", "Device " + ids.at(i)}, {"id", ids.at(i)}, {"active", active.value(i)}};
    return out;
}

} // namespace

// The device dialog: own devices through the live engine, a remote
// participant's devices through SetDevice messages.
class TestZmVideoSetting : public QObject
{
    Q_OBJECT

private:
    // Set once in initTestCase() and not deleted here. init() uses it before the first test runs,
    // so it must be in place by then.
    KaLiveTestControl *m_control = nullptr;
    // Messages in sending order, as "receiver uid:JSON". Dialogs get a pointer to this list, so it
    // has to outlive them.
    QStringList m_sent;

private slots:
    void initTestCase()
    {
        signIn(kStudent17);
        giveDevices();
        m_control = KaLiveEngineManager::instance().testControl();
    }

    // Qt Test runs this before every data row too, so no row sees the messages or engine calls of
    // the row before.
    void init()
    {
        m_sent.clear();
        m_control->clearCalls();
    }

    void steppers_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<float>("factor");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<float>("expected");
        // Also the source of the expected stored value: without its leading "x", "x0.75" becomes
        // the "0.75" looked for in the configuration.
        QTest::addColumn<QString>("label");

        QTest::newRow("own mic 1 minus") << false << true << 1.0f << false << 0.75f << "x0.75";
        QTest::newRow("own mic 0.25 minus stays") << false << true << 0.25f << false << 0.25f << "x0.25";
        QTest::newRow("own mic 4 plus stays") << false << true << 4.0f << true << 4.0f << "x4";
        // From 1.5 the steps do not go to the nearest factors: plus gives 0.5 and minus gives
        // 0.25, the low end of the list. From 2 a plus goes on to 3.
        QTest::newRow("own speaker 1.5 plus") << false << false << 1.5f << true << 0.5f << "x0.5";
        QTest::newRow("own speaker 1.5 minus") << false << false << 1.5f << false << 0.25f << "x0.25";
        QTest::newRow("own speaker 2 plus") << false << false << 2.0f << true << 3.0f << "x3";
        QTest::newRow("remote mic 4 plus stays") << true << true << 4.0f << true << 4.0f << "x4";
        QTest::newRow("remote speaker 1 minus") << true << false << 1.0f << false << 0.75f << "x0.75";
    }

    // Every press shows the factor and then stores and applies it (own) or
    // sends it (remote), also when the factor stayed at an end of the list.
    void steppers()
    {
        QFETCH(bool, remote);
        QFETCH(bool, microphone);
        QFETCH(float, factor);
        QFETCH(bool, plus);
        QFETCH(float, expected);
        QFETCH(QString, label);
        signIn(remote ? kSupervisor : kStudent17);
        const QString key = microphone ? "devices/recordVolume" : "devices/playbackVolume";
        // A marker that no stepper would write. It must survive a remote press and be replaced by
        // an own one, even when the factor itself does not change.
        setConfigValue(key, "untouched");

        RecordingSetting dialog(&m_sent);
        // Checked before any device info arrives, so the mode cannot depend on setDeviceInfo().
        QCOMPARE(dialog.isRemote(), remote);
        if (remote) {
            // Both volumes start at the same factor, so the final check can tell whether the press
            // also moved the other stepper. The userId given here is the receiver expected in the
            // "17:" prefix.
            dialog.setDeviceInfo({{"userId", kStudent17}, {"micVolume", factor}, {"audioVolume", factor}});
        } else {
            dialog.setRecordVolume(factor);
            dialog.setPlaybackVolume(factor);
        }
        // Drops whatever the setters above did to the engine, so the exact comparison below sees
        // just the press.
        m_control->clearCalls();
        Ui::ZmVideoSetting *f = dialog.form();
        press(microphone ? (plus ? f->labelMicPlus : f->labelMicMin)
                         : (plus ? f->labelPlayerPlus : f->labelPlayerMin));

        QCOMPARE(microphone ? dialog.recordVolume() : dialog.playbackVolume(), expected);
        QCOMPARE((microphone ? f->labelMicVolume : f->labelPlayerVolume)->text(), label);
        // The engine takes whole percents: 0.75 becomes setRecordVolume(75). The expected factors
        // are multiples of a quarter, which a float holds exactly, so int() cuts nothing off.
        const QString engineCall = QStringLiteral("%1(%2)")
                                       .arg(microphone ? "setRecordVolume" : "setPlaybackVolume")
                                       .arg(int(expected * 100));
        if (remote) {
            // The JSON is compared as a string, so key order and number format count: the keys are
            // alphabetical and a factor of 4 is written as 4, not 4.0.
            QCOMPARE(m_sent, QStringList(QStringLiteral("17:{\"contentType\":\"SetDevice\",\"type\":\"%1\","
                                                        "\"userId\":17,\"volume\":%2}")
                                             .arg(microphone ? "micphoneVolume" : "audioVolume")
                                             .arg(double(expected))));
            QVERIFY(m_control->callTexts().isEmpty());
            QCOMPARE(getConfigValue(key).toString(), QStringLiteral("untouched"));
        } else {
            QVERIFY(m_sent.isEmpty());
            QCOMPARE(m_control->callTexts(), QStringList(engineCall));
            QCOMPARE(getConfigValue(key).toString(), label.mid(1));
        }
        // The other stepper is untouched.
        QCOMPARE(microphone ? dialog.playbackVolume() : dialog.recordVolume(), factor);
    }

    void remoteCurrentEntries_data()
    {
        QTest::addColumn<QList<bool>>("active");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none flagged: the first") << QList<bool>{false, false, false} << QStringList{"a*", "b", "c"};
        QTest::newRow("one flagged") << QList<bool>{false, true, false} << QStringList{"a", "b*", "c"};
        QTest::newRow("several flagged: the last")
            << QList<bool>{true, false, true} << QStringList{"a", "b", "c*"};
    }

    // The remote fill picks the current entries and sends nothing; later
    // choices send SetDevice to the participant.
    void remoteCurrentEntries()
    {
        // One flag list serves camera, microphone and speaker alike, so a single expected list
        // fits all three boxes.
        QFETCH(QList<bool>, active);
        QFETCH(QStringList, shown);
        signIn(kSupervisor);
        RecordingSetting dialog(&m_sent);
        const QStringList ids{"a", "b", "c"};
        dialog.setDeviceInfo({{"contentType", "DeviceInfo"},
                              {"userId", kStudent33},
                              {"queryId", kSupervisor},
                              {"micVolume", 2.0},
                              {"audioVolume", 0.5},
                              {"devices", QVariantMap{{"camera", deviceList(ids, active)},
                                                      {"micphone", deviceList(ids, active)},
                                                      {"audio", deviceList(ids, active)}}}});
        Ui::ZmVideoSetting *f = dialog.form();
        for (QComboBox *box : {f->cameraBox, f->micphoneBox, f->audioBox})
            QCOMPARE(entries(box), shown);
        QCOMPARE(f->labelMicVolume->text(), QStringLiteral("x2"));
        QCOMPARE(f->labelPlayerVolume->text(), QStringLiteral("x0.5"));
        QCOMPARE(dialog.userId(), kStudent33);
        QVERIFY(m_sent.isEmpty());
        QVERIFY(m_control->callTexts().isEmpty());

        // Picks an entry that is not current, since setting the current index again would signal
        // no change. With "a*" this takes index 1 (b), with "b*" or "c*" index 0 (a).
        f->cameraBox->setCurrentIndex(shown.indexOf("a*") == 0 ? 1 : 0);
        dialog.selectMicphone("c");
        // An id that is not in the list must send nothing, so it has no counterpart in the
        // expected messages.
        dialog.selectAudio("missing");
        const QString camera = f->cameraBox->currentData().toString();
        QStringList expected{
            QStringLiteral("33:{\"contentType\":\"SetDevice\",\"deviceId\":\"%1\",\"type\":\"setCamera\",\"userId\":33}")
                .arg(camera)};
        // In the last row c is already current, so selecting it is no change and sends nothing.
        // That row expects one message, the other two expect two.
        if (!shown.contains("c*"))
            expected << "33:{\"contentType\":\"SetDevice\",\"deviceId\":\"c\",\"type\":\"setMicphone\",\"userId\":33}";
        QCOMPARE(m_sent, expected);
        QVERIFY(m_control->callTexts().isEmpty());
    }

    // Own mode: the engine's lists with its selected device current; loading
    // applies nothing; a choice is applied to the engine at once, also for a
    // device that shares its name with another; an unknown id does nothing.
    void ownDevices()
    {
        signIn(kStudent17);
        // Makes the second microphone the selected one before the dialog exists, so the test can
        // tell the engine's selection from a default to the first entry. The call it causes is
        // cleared before the dialog loads.
        ZmAgoraLiveManager::instance().setDevice(ZmLiveDevice::Microphone, "mic-int");
        m_control->clearCalls();

        RecordingSetting dialog(&m_sent);
        Ui::ZmVideoSetting *f = dialog.form();
        QCOMPARE(entries(f->micphoneBox), QStringList({"mic-usb", "mic-int*"}));
        QCOMPARE(entries(f->audioBox), QStringList({"spk-hs*", "spk-out"}));
        QCOMPARE(entries(f->cameraBox), QStringList({"cam-a*", "cam-b"}));
        QCOMPARE(f->micphoneBox->currentText(), QStringLiteral("Built-in"));
        QVERIFY(m_control->callTexts().isEmpty());

        dialog.selectCamera("unplugged");
        QCOMPARE(entries(f->cameraBox), QStringList({"cam-a*", "cam-b"}));
        QVERIFY(m_control->callTexts().isEmpty());

        dialog.selectCamera("cam-b");
        dialog.selectAudio("spk-out");
        // A choice made in the box itself must reach the engine just as the select functions do.
        // Index 0 is a real change here, because mic-int at index 1 was current.
        f->micphoneBox->setCurrentIndex(0);
        QCOMPARE(m_control->callTexts(),
                 QStringList({"setCamera(cam-b)", "setSpeaker(spk-out)", "setMicrophone(mic-usb)"}));
        QCOMPARE(ZmAgoraLiveManager::instance().getSelectedDevice(ZmLiveDevice::Camera).id, QStringLiteral("cam-b"));
        QVERIFY(m_sent.isEmpty());
    }

    // The close button ends the modal run.
    void closeButton()
    {
        signIn(kStudent17);
        RecordingSetting dialog(&m_sent);
        // exec() blocks, so the click is queued beforehand and runs once the dialog's own event
        // loop is turning.
        QTimer::singleShot(0, dialog.form()->btnClose, &QPushButton::click);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
};

ZM_TEST_MAIN(TestZmVideoSetting)
#include "tst_zmvideosetting.moc"
