/*
 * Exercises the live engine in test mode from both ends: calls made on its interfaces are recorded
 * and read back through the control object, while notifications leave through the live object's
 * signals. The engine and its control are fetched once and shared by the cases, and init() resets
 * the recording and two switches before each of them. Answers are queued, so a case makes its
 * calls, lets the event loop run and then compares. A replaced device map and chosen devices are
 * not reset between cases. The last two cases turn to the video views, handing them frames from a
 * worker thread and checking the painted pixels.
 */
#include "zmtestmain.h"

#include "kaliveengine.h"
#include "kalivetestcontrol.h"

#include <QSignalSpy>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

// The engine in test mode, as the classroom's tests use it.
class TestKaLiveTestMode : public QObject
{
    Q_OBJECT

private:
    // Both pointers come from the manager and are used for the whole run; the test does not delete
    // them.
    IKaLiveEngine *m_engine = nullptr;
    KaLiveTestControl *m_control = nullptr;

private slots:
    void initTestCase()
    {
        // Test mode is set before the first getLiveEngine(), so that the engine fetched below is
        // the recording one.
        KaLiveEngineManager::instance().setTestMode(true);
        KaLiveEngineManager::instance().setLiveEngineType(1);
        // A type that is not accepted leaves the earlier one in place: after 1 and then 7 the
        // manager still reports 1.
        KaLiveEngineManager::instance().setLiveEngineType(7);
        QCOMPARE(KaLiveEngineManager::instance().liveEngineType(), 1);
        m_engine = KaLiveEngineManager::instance().getLiveEngine();
        QVERIFY(m_engine);
        // A second request gives the same engine, which is why the cases can keep using m_engine.
        QCOMPARE(KaLiveEngineManager::instance().getLiveEngine(), m_engine);
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);
    }

    void init()
    {
        // Answers queued by the previous case must not reach this one's spies.
        QCoreApplication::sendPostedEvents();
        // recordsCallsWithArguments compares the whole recording, so calls left from an earlier
        // case would shift its list.
        m_control->clearCalls();
        // autoRepliesAreQueued ends with the answers switched off; the cases after it start with
        // them on again.
        m_control->setAutoReplies(true);
        // Restores the channel even if nullMessageChannel stopped at a failed check while it was
        // switched off.
        m_control->setMessageChannelAvailable(true);
    }

    // Every call is recorded with its interface, position and arguments.
    void recordsCallsWithArguments()
    {
        // Just appId is set, and the recorded text shows the other value as empty: "init(app-1,)".
        KaLiveInitParams init;
        init.appId = QStringLiteral("app-1");
        m_engine->init(init);
        m_engine->start();
        KaLiveJoinParams join;
        join.uid = QStringLiteral("1001");
        join.channel = QStringLiteral("room-7");
        join.key = QStringLiteral("k");
        join.captureMode = 2;
        m_engine->setCaptureMode(2);
        m_engine->join(join);
        m_engine->startMedia();
        m_engine->setClientRole(2);
        m_engine->muteLocalAudio(true);
        m_engine->muteRemoteVideo(1002, true);
        m_engine->setRecordVolume(50);
        m_engine->deviceManager()->setCamera(QStringLiteral("cam-2"));
        m_engine->deviceManager()->speakerTest(QStringLiteral("/tmp/a.wav"), true);
        // The byte array is a temporary that dies at the end of this statement, while the text is
        // read much later, so the recording must hold its own copy. The non-ASCII letter checks
        // that the path is taken as UTF-8.
        m_engine->audioMixer()->start(QByteArray("/tmp/ä.mp3").constData(), false, 0, 1);
        m_engine->messageChannel()->send(QStringLiteral("{\"a\":1}"), QStringLiteral("id-1"));
        KaCpuVideoRender view;
        // The view is passed as a pointer and recorded by address, so it has to stay in scope
        // until the expected text is built from the same address.
        m_engine->setLocalView(&view);
        m_engine->setRemoteView(nullptr, 1002);
        m_engine->leave();

        const QStringList texts = m_control->callTexts();
        // One text per call, in call order. Join parameters appear sorted by name, not in the
        // order they were set, so captureMode comes first and uid last. Fetching the message
        // channel is itself a recorded call, while fetching the device manager or the mixer leaves
        // no entry. The view is cast to its interface before its address is printed, because a
        // base class pointer can differ from the address of the object.
        const QStringList expected{
            "init(app-1,)", "start()", "setCaptureMode(2)",
            "join({captureMode=2,channel=room-7,key=k,uid=1001})", "startMedia()", "setClientRole(2)",
            "muteLocalAudio(true)", "muteRemoteVideo(1002,true)", "setRecordVolume(50)",
            "setCamera(cam-2)", "speakerTest(/tmp/a.wav,true)",
            QString::fromUtf8("start(/tmp/ä.mp3,false,0,1)"), "messageChannel()", "send({\"a\":1},id-1)",
            QStringLiteral("setLocalView(view:0x%1)").arg(reinterpret_cast<quintptr>(static_cast<IKaLiveVideoView *>(&view)), 0, 16),
            "setRemoteView(null,1002)", "leave()"};
        QCOMPARE(texts, expected);

        const QList<KaLiveCall> calls = m_control->calls();
        // The interface and position expected for each call, in the same order as the texts. The
        // position is not the place in the recording: init() is called first and has 15, start()
        // second and has 0. It needs the interface name beside it, since the mixer's start and the
        // channel's send both have 1.
        const QList<QPair<QString, int>> positions{{"engine", 15}, {"engine", 0}, {"engine", 17}, {"engine", 16},
                                                   {"engine", 1},  {"engine", 14}, {"engine", 5}, {"engine", 10},
                                                   {"engine", 11}, {"devices", 8}, {"devices", 12}, {"mixer", 1},
                                                   {"engine", 23}, {"channel", 1}, {"engine", 7}, {"engine", 8},
                                                   {"engine", 2}};
        // Equal sizes are checked first because the loop indexes both lists with the same i.
        QCOMPARE(calls.size(), positions.size());
        for (int i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls[i].api, positions[i].first);
            QCOMPARE(calls[i].position, positions[i].second);
        }
    }

    // The automatic answers arrive later, in the thread of the live object.
    void autoRepliesAreQueued()
    {
        KaLiveObject *object = m_engine->liveObject();
        // The spies are attached before the first call, so that no answer can slip past them.
        QSignalSpy invalidated(object, &KaLiveObject::onLiveInvalidated);
        QSignalSpy joined(object, &KaLiveObject::onLiveJoinSuccess);
        QSignalSpy update(object, &KaLiveObject::onLiveDeviceUpdate);
        QSignalSpy mix(object, &KaLiveObject::onLivePrivateSignal);

        m_engine->start();
        KaLiveJoinParams join;
        join.uid = QStringLiteral("42");
        m_engine->join(join);
        m_engine->deviceManager()->enumerateDevices();
        m_engine->audioMixer()->start("/tmp/x.mp3", false, 0, 1);
        m_engine->audioMixer()->pause();
        // The event loop has not run since the calls, so a count above zero here would mean an
        // answer was given from inside the call.
        QCOMPARE(invalidated.count(), 0);
        QCOMPARE(joined.count(), 0);
        // The channel state changes with the call to join(), ahead of the queued success signal.
        QVERIFY(m_engine->isInChannel());

        // The mixer calls were made last and the answers keep the order of the calls, so once both
        // mixer events are in, the earlier answers have arrived too and can be compared without
        // waiting.
        QTRY_COMPARE_WITH_TIMEOUT(mix.count(), 2, 10000);
        QCOMPARE(invalidated.count(), 1);
        QVERIFY(invalidated.first().first().toString().startsWith("orvel"));
        QCOMPARE(joined.count(), 1);
        QCOMPARE(joined.first().first().toString(), QStringLiteral("42"));
        QCOMPARE(update.count(), 1);
        // The first argument of a private signal is its name and the second a map with the
        // details; here start() gave "playing" and pause() gave "paused".
        QCOMPARE(mix[0][0].toString(), QStringLiteral("audio_mix_event"));
        QCOMPARE(mix[0][1].toMap().value("type").toString(), QStringLiteral("playing"));
        QCOMPARE(mix[1][1].toMap().value("type").toString(), QStringLiteral("paused"));

        m_engine->leave();
        QVERIFY(!m_engine->isInChannel());
        // The control can set the channel state directly, with no join or leave on the engine.
        m_control->setInChannel(true);
        QVERIFY(m_engine->isInChannel());
        m_control->setInChannel(false);

        // Duration comes first, then position; the mixer reports both values back unchanged.
        m_control->setMixerTimes(9000, 1500);
        QCOMPARE(m_engine->audioMixer()->duration(), 9000);
        QCOMPARE(m_engine->audioMixer()->position(), 1500);

        m_control->setAutoReplies(false);
        m_engine->start();
        // Answers queue up behind each other: once a call queued after the
        // start is through, an answer to the start would have come.
        bool through = false;
        // The lambda is queued to the live object, the same place the answers go through, and sets
        // a local variable, so the case waits for it before it returns.
        QMetaObject::invokeMethod(object, [&through] { through = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(through);
        // Still the one signal from the first start().
        QCOMPARE(invalidated.count(), 1);
    }

    // Each notification can be raised from a foreign thread; a queued
    // receiver gets it in its own thread with the arguments intact.
    void raisesEverySignalFromAForeignThread()
    {
        KaLiveObject *object = m_engine->liveObject();
        QStringList got;
        QList<Qt::HANDLE> threads;
        // Declared after the two lists its handlers write to, so it is destroyed before them and
        // its connections end while the lists still exist.
        QObject receiver;
        // Notes the text together with the thread the handler ran in; the two lists grow in step.
        auto add = [&](const QString &text) {
            got << text;
            threads << QThread::currentThreadId();
        };
        // With a direct connection the handlers would run in the emitting thread and fill the
        // lists there, unguarded.
        const auto q = Qt::QueuedConnection;
        connect(object, &KaLiveObject::onLiveInvalidated, &receiver, [&](QString v) { add("invalidated:" + v); }, q);
        connect(object, &KaLiveObject::onLiveInvalidateFail, &receiver, [&](QString v) { add("invalidateFail:" + v); }, q);
        // A bool goes through arg() as a number, so an added camera of kind 3 reads
        // "deviceChange:cam:3:1".
        connect(object, &KaLiveObject::onLiveDeviceChange, &receiver,
                [&](QString id, int kind, bool added) { add(QString("deviceChange:%1:%2:%3").arg(id).arg(kind).arg(added)); }, q);
        connect(object, &KaLiveObject::onLiveDeviceUpdate, &receiver, [&] { add("deviceUpdate"); }, q);
        connect(object, &KaLiveObject::onLiveDeviceMute, &receiver,
                [&](QString uid, int kind, bool muted) { add(QString("deviceMute:%1:%2:%3").arg(uid).arg(kind).arg(muted)); }, q);
        connect(object, &KaLiveObject::onLiveJoinSuccess, &receiver, [&](QString v) { add("join:" + v); }, q);
        connect(object, &KaLiveObject::onLiveJoinFail, &receiver, [&](QString v) { add("joinFail:" + v); }, q);
        connect(object, &KaLiveObject::onLiveUserLeave, &receiver, [&](QString v) { add("leave:" + v); }, q);
        connect(object, &KaLiveObject::onLiveForceOffline, &receiver, [&] { add("forceOffline"); }, q);
        connect(object, &KaLiveObject::onLiveVolumeChange, &receiver,
                [&](QString uid, int v) { add(QString("volume:%1:%2").arg(uid).arg(v)); }, q);
        connect(object, &KaLiveObject::onLiveNetworkQuality, &receiver, [&](int v) { add(QString("quality:%1").arg(v)); }, q);
        connect(object, &KaLiveObject::onLiveNetworkResume, &receiver, [&] { add("resume"); }, q);
        connect(object, &KaLiveObject::onLiveNetworkDisconnected, &receiver, [&] { add("disconnected"); }, q);
        connect(object, &KaLiveObject::onLiveChannelMessage, &receiver, [&](QString v) { add("message:" + v); }, q);
        // A QVariantMap keeps its keys sorted, so the text does not depend on the order they were
        // given in: userId, delay, quality comes out as delay, quality, userId.
        connect(object, &KaLiveObject::onLivePrivateSignal, &receiver, [&](QString name, QVariantMap data) {
            QStringList keys = data.keys();
            QStringList parts;
            for (const QString &k : keys)
                parts << k + "=" + data.value(k).toString();
            add("private:" + name + ":" + parts.join(","));
        }, q);

        Qt::HANDLE emitterThread = nullptr;
        // The function captures locals by reference and emitterThread is read straight after the
        // call, so raiseFromThread() has to return after the function has finished.
        m_control->raiseFromThread([&](KaLiveObject *o) {
            emitterThread = QThread::currentThreadId();
            emit o->onLiveInvalidated("v1");
            emit o->onLiveInvalidateFail("bad");
            emit o->onLiveDeviceChange("cam", 3, true);
            emit o->onLiveDeviceUpdate();
            emit o->onLiveDeviceMute("7", 1, true);
            emit o->onLiveJoinSuccess("7");
            emit o->onLiveJoinFail("refused");
            emit o->onLiveUserLeave("7");
            emit o->onLiveForceOffline();
            emit o->onLiveVolumeChange("0", 55);
            emit o->onLiveNetworkQuality(2);
            emit o->onLiveNetworkResume();
            emit o->onLiveNetworkDisconnected();
            emit o->onLiveChannelMessage("{\"x\":1}");
            emit o->onLivePrivateSignal("audio_quality", {{"userId", 7}, {"delay", 80}, {"quality", 1}});
            emit o->onLivePrivateSignal("rtc_status", {{"sendBitRate", 600}, {"recvBitRate", 800}, {"cputotal", 35}});
            emit o->onLivePrivateSignal("audio_mix_event", {{"type", "ended"}});
        });
        QVERIFY(emitterThread != QThread::currentThreadId());
        // The signals have been emitted but this thread has not returned to its event loop, so a
        // text present now would have bypassed the queue.
        QVERIFY(got.isEmpty());
        // Fourteen different notifications are emitted once and the private signal three times,
        // which makes 17.
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 17, 10000);
        // Same order as the emits above: events posted by one thread to one receiver are delivered
        // in the order of posting.
        const QStringList expected{"invalidated:v1", "invalidateFail:bad", "deviceChange:cam:3:1", "deviceUpdate",
                                   "deviceMute:7:1:1", "join:7", "joinFail:refused", "leave:7", "forceOffline",
                                   "volume:0:55", "quality:2", "resume", "disconnected", "message:{\"x\":1}",
                                   "private:audio_quality:delay=80,quality=1,userId=7",
                                   "private:rtc_status:cputotal=35,recvBitRate=800,sendBitRate=600",
                                   "private:audio_mix_event:type=ended"};
        QCOMPARE(got, expected);
        for (Qt::HANDLE t : threads)
            QCOMPARE(t, QThread::currentThreadId());
    }

    // The device map lists the virtual devices; a test can replace it, and a
    // selection by id is kept and reported back.
    void deviceMapAndSelection()
    {
        IKaLiveDeviceManager *devices = m_engine->deviceManager();
        // The map goes from device kind to a list of pairs, with the name first and the id second.
        KaLiveDeviceMap map = devices->deviceMap();
        // value(0) on an empty list gives an empty pair, so a missing device fails the comparison
        // instead of reading out of bounds.
        QCOMPARE(map.value(KaLiveCamera).value(0).second, QString(KaLiveVirtualDevice::TestPatternCamera));
        QCOMPARE(map.value(KaLiveSpeaker).value(0).second, QString(KaLiveVirtualDevice::NullSpeaker));
        QCOMPARE(map.value(KaLiveMicrophone).size(), 2);

        QSignalSpy update(m_engine->liveObject(), &KaLiveObject::onLiveDeviceUpdate);
        KaLiveDeviceMap custom;
        custom[KaLiveMicrophone] = {{"Soundflower (2ch)", "sf"}, {"USB mic", "usb-1"}};
        custom[KaLiveCamera] = {{"Front", "cam-a"}, {"Back", "cam-b"}};
        m_control->setDeviceMap(custom);
        // wait() reports just what arrives while it runs, so this also shows that the update is
        // signalled after setDeviceMap() has returned.
        QVERIFY(update.wait(10000));
        QCOMPARE(devices->deviceMap(), custom);
        QCOMPARE(devices->devices(KaLiveCamera).value(1).first, QStringLiteral("Back"));
        QCOMPARE(devices->deviceName("usb-1"), QStringLiteral("USB mic"));
        // An unknown id gives an empty name.
        QVERIFY(devices->deviceName("nope").isEmpty());

        devices->setCamera("cam-b");
        devices->setMicrophone("usb-1");
        // The custom map has no speakers, yet this id is kept and reported back: a selection is
        // not checked against the map.
        devices->setSpeaker("spk");
        QCOMPARE(devices->currentCamera(), QStringLiteral("cam-b"));
        QCOMPARE(devices->currentMicrophone(), QStringLiteral("usb-1"));
        QCOMPARE(devices->currentSpeaker(), QStringLiteral("spk"));
    }

    // The switch takes effect on the next messageChannel() call in both directions, so code that
    // uses the channel has to be ready for null.
    void nullMessageChannel()
    {
        QVERIFY(m_engine->messageChannel());
        m_control->setMessageChannelAvailable(false);
        QVERIFY(!m_engine->messageChannel());
        m_control->setMessageChannelAvailable(true);
        QVERIFY(m_engine->messageChannel());
    }

    // A view takes frames from any thread, shows the last one scaled to keep
    // its aspect, and is forgotten by the engine when deleted.
    void viewShowsFramesKeepingAspect()
    {
        // Created on the heap because it is deleted below while the engine still has it registered
        // for a uid.
        auto *view = new KaVideoRender(nullptr, true);
        view->resize(400, 400);
        QSignalSpy presented(view, &KaVideoViewBase::framePresented);
        QImage frame(200, 100, QImage::Format_RGB32);
        frame.fill(Qt::red);
        // The lambda holds its own copy of the image, so the worker does not share the local
        // variable with this thread.
        std::thread worker([view, frame] {
            for (int i = 0; i < 5; ++i)
                view->presentFrame(frame);
        });
        worker.join();
        // A signal that came before wait() started would not be seen by it; the count covers that
        // case.
        QVERIFY(presented.wait(10000) || presented.count() > 0);
        // Each frame handed over counts, whether or not it was painted before the next one
        // replaced it.
        QCOMPARE(view->frameCount(), quint64(5));
        // The kept frame has its source size; scaling applies to painting alone.
        QCOMPARE(view->currentFrame().size(), QSize(200, 100));

        // The 200x100 frame is doubled to 400x200 and centred in the 400x400 view, so it covers
        // rows 100 to 299. Row 200 is inside it, rows 20 and 380 lie in the black bars.
        const QImage shot = view->grab().toImage();
        QCOMPARE(shot.pixelColor(200, 200), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(200, 20), QColor(Qt::black)); // above the 400x200 picture
        QCOMPARE(shot.pixelColor(200, 380), QColor(Qt::black));

        m_engine->setRemoteView(view, 5);
        delete view;
        // Setting another view for the uid must not touch the deleted one.
        KaVideoRender other;
        m_engine->setRemoteView(&other, 5);
        // The second view is a local, so it is taken back from the engine before it goes out of
        // scope.
        m_engine->setRemoteView(nullptr, 5);
    }

    // A decoder's frame is handed over as its planes and converted only when
    // the view paints it, at the size it is shown: a frame that no paint
    // shows is never converted. The view lets go of the planes once cleared.
    void viewConvertsPlanesWhenItPaints()
    {
        const int w = 64, h = 36, cw = w / 2, ch = h / 2;
        // One buffer holds the three planes in a row: 64 * 36 = 2304 bytes of Y, then 32 * 18 =
        // 576 bytes each of U and V, 3456 in all.
        auto planes = std::make_shared<std::vector<uint8_t>>(size_t(w * h + 2 * cw * ch));
        auto fill = [&](uint8_t y, uint8_t u, uint8_t v) {
            std::fill_n(planes->begin(), w * h, y);
            std::fill_n(planes->begin() + w * h, cw * ch, u);
            std::fill_n(planes->begin() + w * h + cw * ch, cw * ch, v);
        };
        fill(81, 90, 240); // red
        // These pointers stay valid because the vector is refilled in place and not resized.
        const uint8_t *y = planes->data(), *u = y + w * h, *v = u + cw * ch;
        // Watches the buffer without keeping it alive, to tell later whether the last owner has
        // let go.
        std::weak_ptr<std::vector<uint8_t>> held = planes;
        KaLiveVideoFrame frame = KaLiveVideoFrame::fromI420(planes, y, w, u, cw, v, cw, w, h);
        // From here on the frame is what keeps the planes alive; its copies in the worker and the
        // view share that ownership.
        planes.reset();
        QCOMPARE(frame.size(), QSize(w, h));
        QVERIFY(KaLiveVideoFrame::fromI420(held.lock(), y, w - 1, u, cw, v, cw, w, h).isNull()); // stride too short

        KaVideoRender view(nullptr, true);
        // The 64x36 picture is enlarged five times to 320x180 and centred in 240 rows, so it
        // starts at row 30; row 10 is black and (160, 120) is its centre.
        view.resize(320, 240);
        QSignalSpy presented(&view, &KaVideoViewBase::framePresented);
        std::thread worker([&view, frame] { view.presentVideoFrame(frame); });
        worker.join();
        QVERIFY(presented.wait(10000) || presented.count() > 0);
        // The planes change before any paint (which a decoder never does): the
        // paint shows what they hold then, so nothing was converted before.
        std::shared_ptr<std::vector<uint8_t>> again = held.lock();
        QVERIFY(again);
        std::fill_n(again->begin(), w * h, 41);
        std::fill_n(again->begin() + w * h, cw * ch, 240);
        std::fill_n(again->begin() + w * h + cw * ch, cw * ch, 110); // blue
        // This reference would otherwise keep the buffer alive and the final expiry check could
        // not succeed.
        again.reset();
        const QImage shot = view.grab().toImage();
        // Conversion from YUV and scaling both round, so colours are compared with a margin below
        // 24 per channel rather than exactly.
        auto near = [](QColor got, QColor want) {
            return qAbs(got.red() - want.red()) < 24 && qAbs(got.green() - want.green()) < 24
                && qAbs(got.blue() - want.blue()) < 24;
        };
        QVERIFY2(near(shot.pixelColor(160, 120), Qt::blue), qPrintable(shot.pixelColor(160, 120).name()));
        QCOMPARE(shot.pixelColor(160, 10), QColor(Qt::black)); // above the 320x180 picture
        QCOMPARE(view.currentFrame().size(), QSize(w, h));
        // A frame can also be converted directly to a smaller size, here a quarter of 64x36; (8,
        // 4) is near the middle of the result.
        const QImage small = frame.toImage(QSize(16, 9));
        QCOMPARE(small.size(), QSize(16, 9));
        QVERIFY(near(small.pixelColor(8, 4), Qt::blue));

        // The local frame is an owner as well, so it is emptied along with the view before the
        // planes can be freed.
        frame = KaLiveVideoFrame();
        view.clearFrame();
        QTRY_VERIFY_WITH_TIMEOUT(held.expired(), 10000);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ZM_TEST_MAIN(TestKaLiveTestMode)
#include "tst_kalivetestmode.moc"
