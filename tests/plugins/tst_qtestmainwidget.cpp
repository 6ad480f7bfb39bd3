/*
 * Drives the device-check window the way a user would, with the live engine in its test mode so
 * that the calls it receives can be read back as text. The fixture signs a user in, gives the
 * engine a fixed device map and empties the call log before each test function or data row. A test
 * then builds a QTestMainWidget, clicks through its form and compares the widgets as well as the
 * exact order of the logged calls. The live manager, the notifier, the user record and the
 * settings file outlive a single window, so what one test leaves there is what the next one starts
 * from.
 */
#include "zmtestmain.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "ui_zmtestmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/plugins/qtestmainwidget.h"
#include "view/plugins/zmmicphonerender.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>
#include <kalivevideoview.h>

#include <QDir>
#include <QSettings>
#include <QTranslator>

namespace {

// Gives the form in which the call log names a view, so a test can tell which view the engine was
// handed. The cast to the interface comes before the cast to a number because a base class part
// may lie at another address than the whole object.
QString viewText(KaCpuVideoRender *view)
{
    return QStringLiteral("view:0x%1").arg(reinterpret_cast<quintptr>(static_cast<IKaLiveVideoView *>(view)), 0, 16);
}

QString artefactDir()
{
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/plugins");
    // Saving a picture does not create folders, so the path is made here; mkpath also succeeds
    // when it already exists.
    QDir().mkpath(dir);
    return dir;
}

void removeConfig(const QString &key)
{
    // The temporary QSettings writes its change out when it is destroyed at the end of this
    // statement, so the key is gone before a test builds its window. Removing a key that is not
    // there does nothing.
    QSettings(getConfigFilePath(), QSettings::IniFormat).remove(key);
}

} // namespace

// The device check over the live engine in its test mode.
class TestQTestMainWidget : public QObject
{
    Q_OBJECT

    KaLiveTestControl *m_control = nullptr;

    // Signs in user 25 with the given type. The uid packs both numbers, id times eight plus type:
    // type 1 gives 201, type 3 gives 203.
    void setUserType(int type)
    {
        ZmAppUserInfo user;
        user.type = type;
        user.id = 25;
        user.uid = 25 * 8 + type;
        ZmAppConfig::instance().setUserInfo(user);
    }

    // Engine calls other than the device manager's own book-keeping.
    QStringList calls() const
    {
        // The lookahead is tried just at the start of an entry because of the "^"; without it the
        // pattern would match one character further on and filter nothing out.
        return m_control->callTexts().filter(QRegularExpression("^(?!deviceMap|deviceManager)"));
    }

private slots:
    void initTestCase()
    {
        // Test mode is switched on before the live manager is initialised, and the control object
        // is fetched after both.
        KaLiveEngineManager::instance().setTestMode(true);
        setUserType(1);
        ZmAgoraLiveManager::instance().init("app", "token", ZmClientInfo{});
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);
        KaLiveDeviceMap map;
        map[KaLiveSpeaker] = {{"Speaker A", "spk-a"}, {"Speaker B", "spk-b"}};
        map[KaLiveMicrophone] = {{"Mic A", "mic-a"}, {"Mic B", "mic-b"}, {"Mic C", "mic-c"}};
        map[KaLiveCamera] = {{"Cam A", "cam-a"}, {"Cam B", "cam-b"}};
        m_control->setDeviceMap(map);
        // The manager may learn of the new map only through the event loop, so this polls until
        // the three microphones have arrived; choosing mic-c before that would name a device it
        // does not list yet.
        QTRY_COMPARE(ZmAgoraLiveManager::instance().getDevices(ZmLiveDevice::Microphone).size(), 3);
        // A choice other than the first entry lets opensOnTheDevicesInUse tell "the one in use"
        // from "the first in the list".
        ZmAgoraLiveManager::instance().setDevice(ZmLiveDevice::Microphone, "mic-c");
        QCoreApplication::processEvents();
    }

    // Runs before each data row too, so a row does not see the calls of the row before.
    void init()
    {
        m_control->clearCalls();
    }

    // The lists show the engine's devices with the one in use current; opening
    // the window chooses no device and starts no test.
    void opensOnTheDevicesInUse()
    {
        QTestMainWidget w;
        Ui::ZmTestMainWidget *ui = w.form();
        QCOMPARE(ui->cmbMic->count(), 3);
        QCOMPARE(ui->cmbMic->currentText(), QStringLiteral("Mic C"));
        QCOMPARE(ui->cmbMic->currentData().toString(), QStringLiteral("mic-c"));
        QCOMPARE(ui->cmbMic->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("Mic B"));
        // No speaker was chosen in initTestCase, so the first one is expected here.
        QCOMPARE(ui->cmbSpeaker->currentText(), QStringLiteral("Speaker A"));
        QCOMPARE(ui->cmbCamera->count(), 2);
        QVERIFY(!ui->labelNoCamera->styleSheet().contains("img_nocamera"));
        QCOMPARE(ui->stackedWidgetMain->currentWidget(), ui->pageNetCheck);
        // The whole log is compared, so a stray device choice or test start during construction
        // would show up as an extra entry.
        QCOMPARE(calls(), QStringList({"enumerateDevices()"}));
        QCOMPARE(w.size(), QSize(666, 500));
        QCOMPARE(w.levelBar()->geometry(), QRect(120, 190, 275, 24));

        // The network step passes after a second and the title changes.
        QTRY_COMPARE(ui->stackedWidgetMain->currentWidget(), ui->pageTesting);
        QCOMPARE(ui->labelTitle->text(), QStringLiteral("Device Check"));
        QCOMPARE(ui->stackedWidgetTest->currentWidget(), ui->pageTestSpeaker);
    }

    void settingsAreRepairedOnOpening_data()
    {
        // An invalid QVariant stands for a key missing from the settings file. A missing gpuMode
        // becomes TRUE for type 0 and FALSE for type 1, while a stored value is kept even when it
        // is neither. Capture mode 3 turns into 0, but 5 is left as it is and then matches no
        // radio button.
        QTest::addColumn<int>("userType");
        QTest::addColumn<QVariant>("gpuMode");
        QTest::addColumn<QVariant>("captureMode");
        QTest::addColumn<QString>("expectedGpu");
        QTest::addColumn<int>("expectedMode");
        QTest::addColumn<QString>("checked");
        QTest::newRow("teacher, nothing stored") << 0 << QVariant() << QVariant() << "TRUE" << 0 << "radioDS";
        QTest::newRow("student, nothing stored") << 1 << QVariant() << QVariant(3) << "FALSE" << 0 << "radioDS";
        QTest::newRow("supervisor, gpu kept, VFM") << 3 << QVariant("maybe") << QVariant(1) << "maybe" << 1 << "radioVFM";
        QTest::newRow("Media Foundation") << 0 << QVariant("FALSE") << QVariant(2) << "FALSE" << 2 << "radioMF";
        QTest::newRow("out of range stays") << 1 << QVariant("TRUE") << QVariant(5) << "TRUE" << 5 << "";
    }

    void settingsAreRepairedOnOpening()
    {
        QFETCH(int, userType);
        QFETCH(QVariant, gpuMode);
        QFETCH(QVariant, captureMode);
        QFETCH(QString, expectedGpu);
        QFETCH(int, expectedMode);
        QFETCH(QString, checked);
        setUserType(userType);
        // Both keys go first, otherwise a row without a stored value would find the one written by
        // an earlier row.
        removeConfig("gpuMode");
        removeConfig("devices/captureMode");
        if (gpuMode.isValid())
            setConfigValue("gpuMode", gpuMode);
        if (captureMode.isValid())
            setConfigValue("devices/captureMode", captureMode);

        // Building the window is what repairs the settings; nothing is clicked.
        QTestMainWidget w;
        QCOMPARE(getConfigValue("gpuMode").toString(), expectedGpu);
        QCOMPARE(getConfigValue("devices/captureMode").toInt(), expectedMode);
        for (QRadioButton *r : {w.form()->radioDS, w.form()->radioVFM, w.form()->radioMF})
            QCOMPARE(r->isChecked(), r->objectName() == checked);
        // The repair concerns the settings file alone and must not switch the engine's capture
        // mode.
        QVERIFY(calls().filter("CaptureMode").isEmpty());
        // Later tests expect the type set in initTestCase.
        setUserType(1);
    }

    // Another mode restarts the preview with it; the stored one restarts nothing.
    void captureModeSwitch()
    {
        // With mode 0 stored, radioDS is the checked button when the window opens, so clicking it
        // below is a choice that changes nothing.
        setConfigValue("devices/captureMode", 0);
        QTestMainWidget w;
        m_control->clearCalls();
        w.form()->radioDS->click();
        QVERIFY(calls().isEmpty());
        w.form()->radioVFM->click();
        QCOMPARE(getConfigValue("devices/captureMode").toInt(), 1);
        // The order matters: the preview is detached and the camera stopped before the mode
        // changes, and the view is attached again before the camera starts.
        QCOMPARE(calls(), QStringList({"setLocalView(null)", "cameraTest(false)", "setCaptureMode(1)",
                                       "setLocalView(" + viewText(w.preview()) + ")", "cameraTest(true)"}));
    }

    void speakerTestToggles()
    {
        QTestMainWidget w;
        m_control->clearCalls();
        w.form()->btnTestSpeaker->click();
        QVERIFY(w.isSpeakerTestPlaying());
        // The speaker list is locked while the sound plays, so the device cannot change in the
        // middle of a test.
        QVERIFY(!w.form()->cmbSpeaker->isEnabled());
        QCOMPARE(w.form()->btnTestSpeaker->text(), QStringLiteral("Click to stop the audio"));
        QCOMPARE(calls(), QStringList({"speakerTest(" + QCoreApplication::applicationDirPath() + "/test.mp3,true)"}));
        w.form()->btnTestSpeaker->click();
        QVERIFY(w.form()->cmbSpeaker->isEnabled());
        QCOMPARE(w.form()->btnTestSpeaker->text(), QStringLiteral("Click to play the audio"));
        // Stopping passes an empty file name, unlike the start, which names test.mp3 beside the
        // test program.
        QCOMPARE(calls().last(), QStringLiteral("speakerTest(,false)"));
        // Not playing: the engine is not told to stop a test it does not run.
        m_control->clearCalls();
        w.stopSpeakerTest();
        QVERIFY(calls().isEmpty());
    }

    void choosingADevice()
    {
        QTestMainWidget w;
        m_control->clearCalls();
        w.form()->cmbMic->setCurrentIndex(0);
        w.form()->cmbCamera->setCurrentIndex(1);
        // A microphone is set and its test started directly, whereas the camera has to be detached
        // and stopped before the new one is set, as with a change of capture mode.
        QCOMPARE(calls(), QStringList({"setMicrophone(mic-a)", "microphoneTest(true)", "setLocalView(null)",
                                       "cameraTest(false)", "setCamera(cam-b)",
                                       "setLocalView(" + viewText(w.preview()) + ")", "cameraTest(true)"}));
        // The manager keeps its choice after the window is gone, so the devices the other tests
        // start from are put back.
        ZmAgoraLiveManager::instance().setDevice(ZmLiveDevice::Microphone, "mic-c");
        ZmAgoraLiveManager::instance().setDevice(ZmLiveDevice::Camera, "cam-a");
    }

    // Answers move through the steps, later answers overwrite earlier ones,
    // and "Again" stops every test.
    void stepsAndResults()
    {
        QTestMainWidget w;
        Ui::ZmTestMainWidget *ui = w.form();
        // Called directly to skip the one-second network step.
        w.showNetworkTestResult();
        ui->btnCannotHear->click();
        QCOMPARE(ui->stackedWidgetTest->currentWidget(), ui->pageTestMic);
        // A checked rbtnSpeaker stands for a failed step, so "Abnormal" and checked go together.
        QVERIFY(ui->rbtnSpeaker->isChecked());
        QCOMPARE(ui->rbtnSpeaker->text(), QStringLiteral("Abnormal"));
        QVERIFY(ui->btnSpeaker->styleSheet().contains("btn_speaker_error.png"));
        QVERIFY(ui->widgetMic->styleSheet().contains("white"));

        // Goes back to the speaker step and answers it again; the second answer has to clear the
        // mark left by the first.
        ui->btnSpeaker->click();
        ui->btnCanHear->click();
        QVERIFY(!ui->rbtnSpeaker->isChecked());
        // The two trailing blanks are part of the label and of the comparison.
        QCOMPARE(ui->rbtnSpeaker->text(), QStringLiteral("Normal  "));
        ui->btnCanSee->click();
        QCOMPARE(ui->stackedWidgetTest->currentWidget(), ui->pageTestCamera);
        m_control->clearCalls();
        ui->btnCannotSee1->click();
        QCOMPARE(ui->stackedWidgetMain->currentWidget(), ui->pageResult);
        QVERIFY(ui->rbtnCamera->isChecked());
        QVERIFY(calls().isEmpty()); // the preview keeps running on the result page

        ui->btnTestAgain->click();
        // No speaker stop is listed because this test never started the sound.
        QCOMPARE(calls(), QStringList({"microphoneTest(false)", "setLocalView(null)", "cameraTest(false)"}));
        QCOMPARE(ui->stackedWidgetMain->currentWidget(), ui->pageTesting);
        // Only the outer page changes back; the inner stack stays on the camera step where the
        // round ended.
        QCOMPARE(ui->stackedWidgetTest->currentWidget(), ui->pageTestCamera);
    }

    // However the window goes, every test it started stops first.
    void everyWayOfClosingStopsTheTests_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << "btnClose";
        QTest::newRow("finish button") << "btnFinish";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window close") << "close";
        QTest::newRow("destroyed") << "destroy";
    }

    void everyWayOfClosingStopsTheTests()
    {
        QFETCH(QString, how);
        // On the heap, because one row deletes the window itself instead of closing it.
        auto *w = new QTestMainWidget;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->showNetworkTestResult();
        w->form()->btnTestSpeaker->click();
        w->slot_micClicked();
        // The checks below expect a speaker stop from the closing itself, so this second click has
        // to start the sound anew. That holds only if slot_micClicked ended the first playback;
        // otherwise the click would stop it here, before the log is cleared.
        w->form()->btnTestSpeaker->click();
        w->slot_cameraClicked();
        m_control->clearCalls();
        if (how == "btnClose")
            w->form()->btnClose->click();
        else if (how == "btnFinish")
            w->form()->btnFinish->click();
        else if (how == "escape")
            QTest::keyClick(w, Qt::Key_Escape);
        else if (how == "close")
            w->close();
        // Taken while the window still exists; after the delete below the preview can no longer be
        // asked for.
        const QString view = viewText(w->preview());
        if (how == "destroy") {
            delete w;
            // Makes the common delete further down a no-op for this row.
            w = nullptr;
        } else {
            QVERIFY(!w->isVisible());
        }
        const QStringList made = calls();
        QVERIFY2(made.contains("speakerTest(,false)"), qPrintable(made.join(' ')));
        QVERIFY(made.contains("microphoneTest(false)"));
        QVERIFY(made.contains("cameraTest(false)"));
        QVERIFY(made.contains("setLocalView(null)"));
        delete w;
        // Nothing started afterwards still names the gone preview.
        m_control->clearCalls();
        // Lets queued work run, since a start posted earlier would reach the engine only now and
        // name a view that is gone.
        QCoreApplication::processEvents();
        QVERIFY(!calls().join(' ').contains(view));
    }

    void levelBar_data()
    {
        // Volume 0 to 100 maps onto 34 bars: 50 lights 50 * 34 / 100 = 17. Values outside the
        // range are clamped, so 150 gives 34 and not 51, and -20 gives 0.
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("lit");
        QTest::newRow("silent") << 0 << 0;
        QTest::newRow("half") << 50 << 17;
        QTest::newRow("full") << 100 << 34;
        QTest::newRow("beyond full") << 150 << 34;
        QTest::newRow("negative") << -20 << 0;
    }

    void levelBar()
    {
        QFETCH(int, volume);
        QFETCH(int, lit);
        QTestMainWidget w;
        emit ZmAgoraLiveNotify::instance().onAgoraLiveVolumeChanged(77, volume);
        QCOMPARE(w.levelBar()->barCount(), 34);
        QCOMPARE(w.levelBar()->litCount(), lit);
        // Lit bars are purple, the others grey, and never more than there are.
        const QImage picture = w.levelBar()->grab().toImage();
        // Bars repeat every 8 pixels and the sample is taken 2 pixels into each, at half the
        // height of 24. The last one, bar 33, is read at x = 266, inside the width of 275. Purple
        // has the lower red value.
        const auto purple = [&picture](int bar) { return picture.pixelColor(8 * bar + 2, 12).red() < 200; };
        for (int bar = 0; bar < 34; ++bar)
            QCOMPARE(purple(bar), bar < lit);
    }

    // Students and supervisors see the Chinese texts.
    void chineseTexts()
    {
        QTranslator cn;
        QVERIFY(cn.load(":/language_CN.qm"));
        // Installed before the window is built, so the texts set during construction are already
        // translated.
        QCoreApplication::installTranslator(&cn);
        {
            // The inner scope destroys the window before the translator is removed.
            QTestMainWidget w;
            Ui::ZmTestMainWidget *ui = w.form();
            QCOMPARE(ui->labelTitle->text(), QStringLiteral("网络测试"));
            QCOMPARE(ui->label_14->text(), QStringLiteral("请确保你的电脑已经连接上网络！"));
            QCOMPARE(ui->btnTestSpeaker->text(), QStringLiteral("点击播放"));
            QCOMPARE(ui->radioVFM->text(), QStringLiteral("VFM"));
            w.showNetworkTestResult();
            QCOMPARE(ui->labelTitle->text(), QStringLiteral("设备检测"));
            ui->btnCannotHear->click();
            QCOMPARE(ui->rbtnSpeaker->text(), QStringLiteral("不正常"));
            w.showNetworkTestResult();
            QVERIFY(w.grab().save(artefactDir() + "/device-check-chinese.png"));
        }
        QCoreApplication::removeTranslator(&cn);
    }

    void screenshots()
    {
        QTestMainWidget w;
        Ui::ZmTestMainWidget *ui = w.form();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The pictures are for looking at; the test itself requires only that each one can be
        // saved.
        QVERIFY(w.grab().save(artefactDir() + "/device-check-network.png"));
        w.showNetworkTestResult();
        QVERIFY(w.grab().save(artefactDir() + "/device-check-speaker.png"));
        ui->btnCanHear->click();
        emit ZmAgoraLiveNotify::instance().onAgoraLiveVolumeChanged(0, 60);
        QVERIFY(w.grab().save(artefactDir() + "/device-check-microphone.png"));
        ui->btnCanSee->click();
        QVERIFY(w.grab().save(artefactDir() + "/device-check-camera.png"));
        ui->btnCannotSee1->click();
        QVERIFY(w.grab().save(artefactDir() + "/device-check-result.png"));
    }
};

ZM_TEST_MAIN(TestQTestMainWidget)
#include "tst_qtestmainwidget.moc"
