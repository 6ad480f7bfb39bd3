/*
 * Runs the real engine outside a lesson, using virtual devices and generated sound files, and
 * checks device selection, the device tests, the mixer and failing joins. The engine is started
 * once and shared by the cases; its volume and mixer signals are queued to the test's thread and
 * gathered in two members that the cases poll. Order matters: the case on the device map chooses
 * the camera and speaker that later cases use without choosing again. The broker address is taken
 * from an environment variable that is unset at the start and set for the last case alone.
 */
#include "zmtestmain.h"

#include "kaliveengine.h"
#include "kalivetestpattern.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

#include <cmath>

// The real engine without a lesson: devices, their tests and the mixer.
class TestOrvelDevices : public QObject
{
    Q_OBJECT

private:
    IKaLiveEngine *m_engine = nullptr;
    // Last level reported per uid; a new report replaces the old one.
    QHash<QString, int> m_levels;
    // Types of the mixer events in order of arrival. A case clears it before it expects a fresh
    // sequence.
    QStringList m_mixEvents;

    // Writes a mono 16-bit file with a 440 Hz tone at half scale and returns false if it cannot be
    // opened or fully written. At 48000 samples per second, 1500 ms give 72000 samples or 144000
    // bytes.
    static bool writeSineWav(const QString &path, int ms)
    {
        const int rate = 48000;
        const int samples = rate * ms / 1000;
        QByteArray data;
        for (int i = 0; i < samples; ++i) {
            const qint16 v = qint16(0.5 * 32767 * std::sin(2 * M_PI * 440 * i / rate));
            // WAV samples are stored low byte first.
            data.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
        }
        // Both helpers copy the value's bytes as they lie in memory, which is the order WAV needs
        // on a little-endian machine.
        auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
        auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
        // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, hence 36
        // plus the data, 144036 for 1500 ms. The two values of 1 stand for PCM and one channel; a
        // sample takes 2 bytes, so the byte rate is twice the sample rate.
        const QByteArray wav = "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate)
                               + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
    }

private slots:
    void initTestCase()
    {
        // An address inherited from the environment would give joinWithoutBrokerFails a broker to
        // try.
        qunsetenv("ZM_LIVE_BROKER_URL");
        m_engine = KaLiveEngineManager::instance().getLiveEngine();
        KaLiveObject *o = m_engine->liveObject();
        // Queued, so that the handlers run in the test's thread and the members need no lock.
        connect(o, &KaLiveObject::onLiveVolumeChange, this, [this](const QString &u, int v) { m_levels[u] = v; }, Qt::QueuedConnection);
        connect(o, &KaLiveObject::onLivePrivateSignal, this, [this](const QString &n, const QVariantMap &d) {
            if (n == QLatin1String("audio_mix_event"))
                m_mixEvents << d.value("type").toString();
        }, Qt::QueuedConnection);
        QSignalSpy invalidated(o, &KaLiveObject::onLiveInvalidated);
        // The log file is named before init() and start(), so that the start message checked below
        // lands in it.
        m_engine->setLogFile(ZmTest::sandboxPath() + QStringLiteral("/orvel.log"));
        m_engine->init(KaLiveInitParams());
        m_engine->start();
        QVERIFY(invalidated.wait(10000));
        QVERIFY(invalidated.first().first().toString().startsWith("orvel"));
        QFile log(ZmTest::sandboxPath() + QStringLiteral("/orvel.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("started orvel"));
    }

    void cleanupTestCase()
    {
        // A case that stopped at a failed check may have left a device test running, so both are
        // switched off again here.
        m_engine->deviceManager()->cameraTest(false);
        m_engine->deviceManager()->microphoneTest(false);
        m_engine->setLocalView(nullptr);
    }

    // The virtual devices are always listed, after any real ones; a device
    // is chosen by its id.
    void deviceMapListsVirtualDevices()
    {
        IKaLiveDeviceManager *devices = m_engine->deviceManager();
        QSignalSpy update(m_engine->liveObject(), &KaLiveObject::onLiveDeviceUpdate);
        devices->enumerateDevices();
        // The update may already have been counted before the wait begins, and wait() would not
        // see it then.
        QVERIFY(update.count() > 0 || update.wait(10000));
        const KaLiveDeviceMap map = devices->deviceMap();
        // Searches by id, since the number and place of the real devices differ between machines.
        auto hasId = [&map](int kind, const char *id) {
            for (const auto &pair : map.value(kind))
                if (pair.second == QLatin1String(id))
                    return true;
            return false;
        };
        QVERIFY(hasId(KaLiveCamera, KaLiveVirtualDevice::TestPatternCamera));
        QVERIFY(hasId(KaLiveMicrophone, KaLiveVirtualDevice::ToneMicrophone));
        QVERIFY(hasId(KaLiveMicrophone, KaLiveVirtualDevice::SilentMicrophone));
        QVERIFY(hasId(KaLiveSpeaker, KaLiveVirtualDevice::NullSpeaker));
        // The virtual camera comes after any real ones. last() needs a list that is not empty,
        // which the first check above has established.
        QCOMPARE(map.value(KaLiveCamera).last().second, QString::fromLatin1(KaLiveVirtualDevice::TestPatternCamera));
        QCOMPARE(devices->deviceName(KaLiveVirtualDevice::NullSpeaker), QStringLiteral("Null speaker"));

        // These choices stay in force: the camera test below needs the test pattern but does not
        // select it, and the mixer and speaker cases select no speaker.
        devices->setCamera(KaLiveVirtualDevice::TestPatternCamera);
        devices->setSpeaker(KaLiveVirtualDevice::NullSpeaker);
        QCOMPARE(devices->currentCamera(), QString::fromLatin1(KaLiveVirtualDevice::TestPatternCamera));
        QCOMPARE(devices->currentSpeaker(), QString::fromLatin1(KaLiveVirtualDevice::NullSpeaker));
    }

    // The camera test draws the camera's picture into the preview.
    void cameraTestFillsThePreview()
    {
        KaCpuVideoRender preview;
        preview.resize(320, 240);
        // The preview is a local, so it has to be detached from the engine before this case ends.
        m_engine->setLocalView(&preview);
        m_engine->deviceManager()->cameraTest(true);
        QTRY_VERIFY_WITH_TIMEOUT(preview.frameCount() >= 5, 20000);
        const QImage frame = preview.currentFrame();
        // The frame keeps the camera's size and is not reduced to the 320x240 of the preview.
        QCOMPARE(frame.size(), QSize(640, 360));
        const qint64 stamp = KaLiveTestPattern::readStamp(frame);
        // The stamp is a time of day in milliseconds, so the current UTC time is reduced to one
        // day (86400000 ms) before the two are compared, with a minute's tolerance.
        const qint64 now = QDateTime::currentMSecsSinceEpoch() % 86400000;
        QVERIFY(stamp >= 0 && qAbs(now - stamp) < 60000);
        m_engine->deviceManager()->cameraTest(false);
        m_engine->setLocalView(nullptr);
        // Detaching the view also drops its last picture.
        QVERIFY(preview.currentFrame().isNull());
    }

    // The microphone test reports the level of the chosen microphone as uid "0".
    void microphoneTestReportsTheLevel()
    {
        IKaLiveDeviceManager *devices = m_engine->deviceManager();
        devices->setMicrophone(KaLiveVirtualDevice::ToneMicrophone);
        devices->microphoneTest(true);
        QTRY_VERIFY_WITH_TIMEOUT(m_levels.value("0") > 50, 20000);
        // The microphone is changed while the test runs, and the level has to follow without a
        // restart.
        devices->setMicrophone(KaLiveVirtualDevice::SilentMicrophone);
        // A uid with no report also reads as 0; this check means something because a level above
        // 50 was seen just before.
        QTRY_COMPARE_WITH_TIMEOUT(m_levels.value("0"), 0, 20000);
        devices->microphoneTest(false);
        devices->setMicrophone(KaLiveVirtualDevice::ToneMicrophone);
    }

    // Mixing a file without a lesson plays it locally: play, pause, play, stop,
    // then play and end; duration and position in ms.
    void mixerPlaysAndAnnounces()
    {
        const QString wav = ZmTest::sandboxPath() + QStringLiteral("/tone.wav");
        QVERIFY(writeSineWav(wav, 1500));
        IKaLiveAudioMixer *mixer = m_engine->audioMixer();
        // A file that cannot be found is refused at once with -1. It announces nothing either, as
        // the list compared below starts with the "playing" of the next start.
        QCOMPARE(mixer->start(QByteArray("/no/such/file.mp3").constData(), true, 0, 1), -1);
        // In a loop until stopped: duration, position, pause and stop all
        // reach it while it plays, however slow the machine.
        QCOMPARE(mixer->start(wav.toUtf8().constData(), true, 0, 0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_mixEvents, QStringList({"playing"}), 30000);
        // The duration may not be known yet when "playing" is announced, so it is polled; the
        // limits leave 100 ms either side of the 1500 ms written.
        QTRY_VERIFY_WITH_TIMEOUT(mixer->duration() > 1400, 30000);
        QVERIFY(mixer->duration() < 1600);
        QTRY_VERIFY_WITH_TIMEOUT(mixer->position() > 0, 30000);
        // The three calls follow each other without waiting, yet each is announced in order;
        // resume() shows up as a second "playing".
        mixer->pause();
        mixer->resume();
        mixer->stop();
        // The position reads 0 as soon as stop() has returned, before its event is awaited.
        QCOMPARE(mixer->position(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_mixEvents, QStringList({"playing", "paused", "playing", "stopped"}), 30000);
        // Cleared after all four events are in, so none of them can spill into the next sequence.
        m_mixEvents.clear();
        QCOMPARE(mixer->start(wav.toUtf8().constData(), true, 0, 1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_mixEvents, QStringList({"playing", "ended"}), 20000);

        // Two cycles play the file twice (in real time), then end once.
        m_mixEvents.clear();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(mixer->start(wav.toUtf8().constData(), true, 0, 2), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_mixEvents, QStringList({"playing", "ended"}), 30000);
        // Two passes of 1500 ms less a 200 ms margin make 2800 ms, well above what a single pass
        // would take.
        QVERIFY2(clock.elapsed() >= 2 * 1500 - 200, qPrintable(QString::number(clock.elapsed())));
    }

    // The speaker test starts and stops a file on the speaker, also while
    // it plays; a missing file is ignored.
    void speakerTestStartsAndStops()
    {
        const QString wav = ZmTest::sandboxPath() + QStringLiteral("/tone.wav");
        QVERIFY(writeSineWav(wav, 500));
        IKaLiveDeviceManager *devices = m_engine->deviceManager();
        // speakerTest() gives no result to compare. The case runs through the awkward orders
        // instead: a start during playback, a stop with an empty path, a missing file, and a stop
        // after the file has ended.
        devices->speakerTest(wav, true);
        devices->speakerTest(wav, true);
        devices->speakerTest(QString(), false);
        devices->speakerTest(QStringLiteral("/no/such/file.wav"), true);
        devices->speakerTest(wav, true);
        // Longer than the 500 ms file, so the stop that follows meets a playback that is already
        // over.
        QTest::qWait(800); // plays to its end on the engine's thread
        devices->speakerTest(QString(), false);
    }

    // Without the media broker's address a join fails at once (and says so).
    void joinWithoutBrokerFails()
    {
        QSignalSpy fail(m_engine->liveObject(), &KaLiveObject::onLiveJoinFail);
        KaLiveJoinParams p;
        p.uid = QStringLiteral("5");
        p.channel = QStringLiteral("9");
        p.key = QStringLiteral("k");
        // The failure is told twice, by the return value and by a signal that arrives after join()
        // has returned.
        QCOMPARE(m_engine->join(p), -1);
        QVERIFY(fail.wait(10000));
        QCOMPARE(fail.first().first().toString(), QStringLiteral("no media broker address"));
        QVERIFY(!m_engine->isInChannel());
    }

    // A broker that cannot be reached: the join fails after a few tries.
    void joinWithUnreachableBrokerFails()
    {
        quint16 port = 0;
        {
            // Listening on port 0 lets the system pick a free port. The probe closes at the end of
            // this block, which leaves a port number with no listener behind it.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        // Set long after the engine was started, so the address has to be looked up when joining.
        qputenv("ZM_LIVE_BROKER_URL", QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8());
        QSignalSpy fail(m_engine->liveObject(), &KaLiveObject::onLiveJoinFail);
        KaLiveJoinParams p;
        p.uid = QStringLiteral("5");
        p.channel = QStringLiteral("9");
        p.key = QStringLiteral("k");
        // With an address present the join is accepted at first; the failure follows by signal.
        QCOMPARE(m_engine->join(p), 0);
        QVERIFY(fail.wait(60000));
        QCOMPARE(fail.first().first().toString(), QStringLiteral("media broker unreachable"));
        // However many tries were made, the failure is reported once.
        QCOMPARE(fail.count(), 1);
        QVERIFY(!m_engine->isInChannel());
        // Removed again so that the address does not outlive this case.
        qunsetenv("ZM_LIVE_BROKER_URL");
    }
};

ZM_TEST_MAIN(TestOrvelDevices)
#include "tst_orveldevices.moc"
