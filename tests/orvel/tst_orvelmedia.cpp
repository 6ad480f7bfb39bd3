#include "zmtestmain.h"

#include "devschool.h"
#include "devschoolmedia.h"
#include "devschoolstate.h"
#include "kaliveengine.h"
#include "kalivetestpattern.h"
#include "orvelpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSignalSpy>
#include <QWebSocket>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {
// A mono 16-bit WAV file with a sine of the given length.
bool writeSineWav(const QString &path, int ms, double amplitude)
{
    const int rate = 48000;
    const int samples = rate * ms / 1000;
    QByteArray data;
    data.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const qint16 v = qint16(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / rate));
        data.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    QByteArray wav = "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate)
                     + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

// Local addresses of the UDP sockets a process holds ("ADDR:PORT" in hex as
// /proc/net/udp shows them).
QStringList udpSocketsOf(qint64 pid)
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section('[', 1).section(']', 0, 0));
    }
    QStringList out;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> cols = lines[i].simplified().split(' ');
            if (cols.size() > 9 && inodes.contains(QString::fromLatin1(cols[9])))
                out << QString::fromLatin1(cols[1]);
        }
    }
    return out;
}
} // namespace

// Two live engines in two processes through the SFU that the local school
// services start: this process holds one engine, orvel_peer the other.
class TestOrvelMedia : public QObject
{
    Q_OBJECT

private:
    const QString m_channel = QStringLiteral("4711");
    const QString m_ownUid = QStringLiteral("1001");
    const QString m_peerUid = QStringLiteral("1002");
    std::unique_ptr<DevSchool> m_school;
    DevSchoolMedia *m_media = nullptr;
    IKaLiveEngine *m_engine = nullptr;
    std::unique_ptr<OrvelPeer> m_peer;
    KaVideoRender *m_view = nullptr;
    QString m_ownKey;
    QStringList m_events;
    QHash<QString, int> m_levels; // last volume per uid
    QList<QPair<QString, QVariantMap>> m_private;
    QList<int> m_quality;
    QElapsedTimer m_lessonClock; // started before the own engine joins

    QString key(const QString &channel, const QString &uid) { return m_school->state().issueChannelKey(channel, uid); }

    // A member of the channel on a connection of the test's own: true once
    // the broker answered its join with "joined".
    bool joinAsMember(QWebSocket &member, const QString &uid)
    {
        QSignalSpy connected(&member, &QWebSocket::connected);
        QSignalSpy text(&member, &QWebSocket::textMessageReceived);
        member.open(m_media->brokerUrl());
        if (!connected.wait(10000))
            return false;
        member.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"op", "join"}, {"channel", m_channel}, {"uid", uid}, {"key", key(m_channel, uid)}})
                .toJson(QJsonDocument::Compact)));
        if (!text.wait(30000))
            return false;
        return QJsonDocument::fromJson(text.first().first().toString().toUtf8()).object().value("ev").toString()
               == QLatin1String("joined");
    }

    void peerJoin(OrvelPeer &peer, const QString &uid, const QString &channel, const QString &key)
    {
        peer.command(QStringLiteral("join %1 %2 %3").arg(channel, uid, key));
    }

    quint64 frames() const { return m_view->frameCount(); }

    // True once no picture has come for a second: what was in flight is
    // through, however long that took; false while pictures keep coming.
    bool picturesStop()
    {
        QElapsedTimer total, quiet;
        total.start();
        quiet.start();
        quint64 last = frames();
        while (total.elapsed() < 30000) {
            QTest::qWait(50);
            if (frames() != last) {
                last = frames();
                quiet.restart();
            } else if (quiet.elapsed() >= 1000) {
                return true;
            }
        }
        return false;
    }

    static QStringList sorted(QStringList l)
    {
        l.sort();
        return l;
    }

    static QString numbers(const QList<qint64> &l)
    {
        QStringList out;
        for (qint64 v : l)
            out << QString::number(v);
        return out.join(' ');
    }

    // A join over the broker's own protocol, as any program could try it.
    QJsonObject rawJoin(const QJsonObject &request)
    {
        QWebSocket ws;
        QSignalSpy connected(&ws, &QWebSocket::connected);
        QSignalSpy text(&ws, &QWebSocket::textMessageReceived);
        ws.open(m_media->brokerUrl());
        if (!connected.wait(10000))
            return {};
        ws.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        if (!text.wait(20000))
            return {};
        return QJsonDocument::fromJson(text.first().first().toString().toUtf8()).object();
    }

private slots:
    void initTestCase()
    {
        DevSchool::Options options;
        options.seedDemo = false;
        options.media = true;
        m_school = std::make_unique<DevSchool>(options);
        QVERIFY(m_school->start());
        m_media = m_school->module<DevSchoolMedia>();
        QVERIFY(m_media);
        QVERIFY2(m_media->waitForSfu(30000), "the SFU did not come up");
        qputenv("ZM_LIVE_BROKER_URL", m_media->brokerUrl().toString().toUtf8());

        m_engine = KaLiveEngineManager::instance().getLiveEngine();
        QVERIFY(!KaLiveEngineManager::instance().testMode());
        KaLiveObject *o = m_engine->liveObject();
        const auto q = Qt::QueuedConnection;
        connect(o, &KaLiveObject::onLiveJoinSuccess, this, [this](const QString &u) { m_events << "join " + u; }, q);
        connect(o, &KaLiveObject::onLiveJoinFail, this, [this](const QString &r) { m_events << "joinFail " + r; }, q);
        connect(o, &KaLiveObject::onLiveUserLeave, this, [this](const QString &u) { m_events << "leave " + u; }, q);
        connect(o, &KaLiveObject::onLiveNetworkDisconnected, this, [this] { m_events << "disconnected"; }, q);
        connect(o, &KaLiveObject::onLiveNetworkResume, this, [this] { m_events << "resume"; }, q);
        connect(o, &KaLiveObject::onLiveChannelMessage, this, [this](const QString &m) { m_events << "message " + m; }, q);
        connect(o, &KaLiveObject::onLiveDeviceMute, this,
                [this](const QString &u, int k, bool m) { m_events << QString("mute %1 %2 %3").arg(u).arg(k).arg(m); }, q);
        connect(o, &KaLiveObject::onLiveVolumeChange, this, [this](const QString &u, int v) { m_levels[u] = v; }, q);
        connect(o, &KaLiveObject::onLivePrivateSignal, this,
                [this](const QString &n, const QVariantMap &d) { m_private << qMakePair(n, d); }, q);
        connect(o, &KaLiveObject::onLiveNetworkQuality, this, [this](int v) { m_quality << v; }, q);
        KaLiveInitParams init;
        init.appId = QStringLiteral("test");
        m_engine->setLogFile(ZmTest::sandboxPath() + QStringLiteral("/orvel.log"));
        m_engine->init(init);
        m_engine->start();

        m_view = new KaVideoRender(nullptr, true);
        m_view->resize(480, 270);
        m_view->show();
        m_engine->setRemoteView(m_view, m_peerUid.toInt());

        KaLiveJoinParams join;
        join.uid = m_ownUid;
        join.channel = m_channel;
        join.key = key(m_channel, m_ownUid);
        join.captureMode = 0;
        m_ownKey = join.key;
        m_lessonClock.start();
        QCOMPARE(m_engine->join(join), 0);
        m_engine->startMedia();
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("join " + m_ownUid), 30000);
        QVERIFY(m_engine->isInChannel());
        // The engine's log tells the join, never the key.
        QFile log(ZmTest::sandboxPath() + QStringLiteral("/orvel.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll();
        QVERIFY(logText.contains("joined channel 4711 as 1001"));
        QVERIFY(!logText.contains(m_ownKey.toUtf8()));

        m_peer = std::make_unique<OrvelPeer>(m_media->brokerUrl().toString());
        QVERIFY(!m_peer->waitForLine("ready").isEmpty());
        peerJoin(*m_peer, m_peerUid, m_channel, key(m_channel, m_peerUid));
    }

    void cleanupTestCase()
    {
        m_peer.reset();
        if (m_engine) {
            m_engine->leave();
            m_engine->setRemoteView(nullptr, m_peerUid.toInt());
        }
        delete m_view;
        m_school.reset();
    }

    // Each side receives the other's pictures (size and count) and sound.
    void bothSidesReceiveVideoAndAudio()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("join " + m_peerUid), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(frames() >= 20, 30000);
        QCOMPARE(m_view->currentFrame().size(), QSize(640, 360));
        // The picture is the peer's test pattern: its capture time reads back.
        QVERIFY(KaLiveTestPattern::readStamp(m_view->currentFrame()) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_levels.value(m_peerUid) > 50, 30000); // a tone at half scale

        QVERIFY(!m_peer->waitFor([this](const QString &) { return m_peer->frames(m_ownUid).first >= 20; }).isEmpty());
        QCOMPARE(m_peer->frames(m_ownUid).second, QStringLiteral("640x360"));
        QVERIFY(!m_peer->waitFor([this](const QString &) { return m_peer->maxLevel(m_ownUid) > 50; }).isEmpty());
        QCOMPARE(m_media->participants(m_channel), QStringList({m_ownUid, m_peerUid}));
    }

    // A new picture size during the call reaches the other side and the
    // pictures keep coming, their time stamps readable; so does the way
    // back. At 322x182 the rows of every plane of the I420 pictures are
    // padded, on both sides.
    void pictureSizeChangesDuringTheCall()
    {
        for (const QSize &size : {QSize(322, 182), QSize(320, 180), QSize(640, 360)}) {
            const QString wxh = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            const int mark = m_peer->mark();
            QCOMPARE(m_engine->setVideoProfile(size.width(), size.height(), 15), 0);
            auto seen = [&] { return m_peer->frames(m_ownUid).second == wxh && m_peer->framesLive(m_ownUid); };
            QVERIFY2(!m_peer->waitFor([&](const QString &) { return seen(); }, 30000, mark).isEmpty(), qPrintable(wxh));
            const int count = m_peer->frames(m_ownUid).first;
            QVERIFY2(!m_peer->waitFor([&](const QString &) { return seen() && m_peer->frames(m_ownUid).first >= count + 10; },
                                      30000, mark)
                          .isEmpty(),
                     qPrintable(wxh));
        }
    }

    // Statistics of the real connection: bit rates, CPU, quality per uid.
    void statisticsFromTheConnection()
    {
        auto lastOf = [this](const QString &name) {
            for (int i = m_private.size() - 1; i >= 0; --i)
                if (m_private[i].first == name)
                    return m_private[i].second;
            return QVariantMap();
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastOf("rtc_status").value("recvBitRate").toInt() > 20, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(lastOf("rtc_status").value("sendBitRate").toInt() > 20, 30000);
        const QVariantMap status = lastOf("rtc_status");
        QVERIFY(status.contains("cputotal"));
        QVERIFY(status.value("cputotal").toInt() >= 0 && status.value("cputotal").toInt() <= 100);
        const QVariantMap audio = lastOf("audio_quality");
        QCOMPARE(audio.value("userId").toInt(), m_peerUid.toInt());
        QVERIFY(audio.contains("delay"));
        QVERIFY(audio.value("quality").toInt() >= 0 && audio.value("quality").toInt() <= 5);
        QTRY_VERIFY_WITH_TIMEOUT(!m_quality.isEmpty() && m_quality.last() >= 1, 30000);
        QVERIFY(m_quality.last() <= 2); // loopback without loss
    }

    // ICE stays on 127.0.0.1: every UDP socket of both engines' process here
    // and of the SFU is bound there.
    void everyUdpSocketIsOnLoopback()
    {
        for (qint64 pid : {QCoreApplication::applicationPid(), m_media->sfuPid()}) {
            const QStringList sockets = udpSocketsOf(pid);
            QVERIFY2(!sockets.isEmpty(), qPrintable(QString::number(pid)));
            for (const QString &s : sockets)
                QVERIFY2(s.startsWith(QLatin1String("0100007F:")), qPrintable(s));
        }
    }

    // The microphone chosen by id is what the peer hears; a mixed file is
    // heard too, with its play and end announced.
    void selectedMicrophoneAndMixedFileReachThePeer()
    {
        IKaLiveDeviceManager *devices = m_engine->deviceManager();
        devices->setMicrophone(QString::fromLatin1(KaLiveVirtualDevice::SilentMicrophone));
        QCOMPARE(devices->currentMicrophone(), QString::fromLatin1(KaLiveVirtualDevice::SilentMicrophone));
        int mark = m_peer->mark();
        // Three silent reports in a row once the switch is through.
        QVERIFY(!m_peer->waitFor([&](const QString &) {
            int zeros = 0;
            const QStringList l = m_peer->lines();
            for (int i = mark; i < l.size(); ++i)
                if (l[i] == QString("level %1 0").arg(m_ownUid))
                    ++zeros;
            return zeros >= 3;
        }).isEmpty());

        const QString wav = ZmTest::sandboxPath() + QStringLiteral("/tone.wav");
        QVERIFY(writeSineWav(wav, 2500, 0.5));
        // The engine signals on its media thread: collect on this thread, queued.
        QStringList mixEvents;
        QObject receiver;
        connect(m_engine->liveObject(), &KaLiveObject::onLivePrivateSignal, &receiver,
                [&mixEvents](const QString &name, const QVariantMap &data) {
                    if (name == QLatin1String("audio_mix_event"))
                        mixEvents << data.value("type").toString();
                },
                Qt::QueuedConnection);
        // Played in a loop until stopped, so that its duration and position
        // are read while it plays however slowly the peer reports.
        mark = m_peer->mark();
        QCOMPARE(m_engine->audioMixer()->start(wav.toUtf8().constData(), false, 0, 0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(mixEvents, QStringList({"playing"}), 30000);
        QVERIFY(!m_peer->waitFor([&](const QString &) { return m_peer->maxLevel(m_ownUid, mark) > 50; }).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->audioMixer()->duration() > 2000, 30000);
        QVERIFY(m_engine->audioMixer()->duration() < 3000);
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->audioMixer()->position() > 0, 30000);
        m_engine->audioMixer()->stop();
        QTRY_COMPARE_WITH_TIMEOUT(mixEvents, QStringList({"playing", "stopped"}), 30000);
        QCOMPARE(m_engine->audioMixer()->position(), 0);
        // Played once, its end is announced.
        mixEvents.clear();
        QCOMPARE(m_engine->audioMixer()->start(wav.toUtf8().constData(), false, 0, 1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(mixEvents, QStringList({"playing", "ended"}), 30000);

        devices->setMicrophone(QString::fromLatin1(KaLiveVirtualDevice::ToneMicrophone));
        mark = m_peer->mark();
        QVERIFY(!m_peer->waitFor([&](const QString &) { return m_peer->maxLevel(m_ownUid, mark) > 50; }).isEmpty());
    }

    // Levels above 100 raise the microphone (up to four times), below lower it.
    void recordVolumeScalesWhatIsSent()
    {
        // The tone is at half scale (level about 85): a quarter is clearly lower,
        // four times is clipped to full scale.
        auto levelsBetween = [this](int from, int low, int high) {
            int n = 0;
            const QStringList l = m_peer->lines();
            for (int i = from; i < l.size(); ++i) {
                const QStringList f = l[i].split(' ');
                if (f.size() == 3 && f[0] == "level" && f[1] == m_ownUid && f[2].toInt() > low && f[2].toInt() < high)
                    ++n;
            }
            return n;
        };
        m_engine->setRecordVolume(25);
        int mark = m_peer->mark();
        QVERIFY(!m_peer->waitFor([&](const QString &) { return levelsBetween(mark, 30, 75) >= 3; }).isEmpty());
        m_engine->setRecordVolume(400);
        mark = m_peer->mark();
        QVERIFY(!m_peer->waitFor([&](const QString &) { return m_peer->maxLevel(m_ownUid, mark) >= 97; }).isEmpty());
        m_engine->setRecordVolume(100);
        mark = m_peer->mark();
        QVERIFY(!m_peer->waitFor([&](const QString &) { return levelsBetween(mark, 75, 95) >= 3; }).isEmpty());
    }

    // The delay of a link is its round trip through the SFU: the own leg plus
    // the other participant's, each as its engine tells the others (a
    // member of the channel hears both), so both ends show the same sum.
    // The figures are compared with what the engines told, never with a
    // time measured here: they hold however long a round trip takes on a
    // busy machine.
    void delayIsTheRoundTripOnBothSides()
    {
        auto delays = [this] {
            QList<qint64> out;
            for (const auto &p : qAsConst(m_private))
                if (p.first == QLatin1String("audio_quality") && p.second.value("userId").toString() == m_peerUid)
                    out << p.second.value("delay").toLongLong();
            return out;
        };
        // Read from a mark on: the peer's report lines grow by thousands.
        auto peerDelays = [this](int from) {
            QList<qint64> out;
            const QStringList lines = m_peer->lines();
            for (int i = from; i < lines.size(); ++i) {
                const QStringList f = lines[i].split(' ');
                if (f.size() == 3 && f[0] == "delay" && f[1] == m_ownUid)
                    out << f[2].toLongLong();
            }
            return out;
        };
        const QString listener = QStringLiteral("1006");
        QHash<QString, QList<qint64>> told; // round trips (ms) told per uid, in order
        QWebSocket member;
        connect(&member, &QWebSocket::textMessageReceived, this, [&told](const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value("ev").toString() == QLatin1String("rtt"))
                told[o.value("uid").toString()] << o.value("ms").toInt(-1);
        });
        QVERIFY(joinAsMember(member, listener));
        // Two figures of each engine heard here, then six reports on both
        // sides: the last ones are made of figures told since.
        QTRY_VERIFY_WITH_TIMEOUT(told.value(m_ownUid).size() >= 2 && told.value(m_peerUid).size() >= 2, 120000);
        const int ownBefore = delays().size(), peerMark = m_peer->mark();
        QTRY_VERIFY_WITH_TIMEOUT(delays().size() >= ownBefore + 6, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(peerDelays(peerMark).size() >= 6, 120000);
        const QList<qint64> here = delays().mid(delays().size() - 3);
        const QList<qint64> there = peerDelays(peerMark).mid(peerDelays(peerMark).size() - 3);

        // A figure reaches this member later than the report made with it
        // reaches the test: the figures a report was made of are heard
        // before ten more of each engine are.
        const int ownHeard = told.value(m_ownUid).size() + 10, peerHeard = told.value(m_peerUid).size() + 10;
        QTRY_VERIFY_WITH_TIMEOUT(told.value(m_ownUid).size() >= ownHeard && told.value(m_peerUid).size() >= peerHeard,
                                 120000);
        const QList<qint64> ownLegs = told.value(m_ownUid).mid(0, ownHeard);
        const QList<qint64> peerLegs = told.value(m_peerUid).mid(0, peerHeard);
        auto isSumOfBothLegs = [&](qint64 d) {
            for (qint64 own : ownLegs)
                if (peerLegs.contains(d - own))
                    return true;
            return false;
        };
        const QString figures = QString("here %1, at the peer %2; told by %3: %4, by %5: %6")
                                    .arg(numbers(here), numbers(there), m_ownUid, numbers(ownLegs), m_peerUid,
                                         numbers(peerLegs));
        for (qint64 d : here + there)
            QVERIFY2(isSumOfBothLegs(d), qPrintable(figures));
        // A round trip measured during the lesson is never longer than the
        // lesson has lasted.
        const qint64 lasted = m_lessonClock.elapsed();
        for (const QString &uid : {m_ownUid, m_peerUid})
            for (qint64 ms : told.value(uid))
                QVERIFY2(ms >= 0 && ms <= lasted, qPrintable(QString("%1 told %2 ms").arg(uid).arg(ms)));
        member.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_media->participants(m_channel).contains(listener), 30000);
    }

    // Saves what the tile shows: the other engine's test pattern.
    void screenshotOfRemoteView()
    {
        QTRY_VERIFY_WITH_TIMEOUT(frames() >= 5, 30000);
        QTest::qWait(200);
        QImage shot = m_view->grab().toImage();
        if (QScreen *screen = m_view->screen(); screen && QGuiApplication::platformName() == QLatin1String("xcb"))
            shot = screen->grabWindow(m_view->winId()).toImage();
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/orvel");
        QDir().mkpath(dir);
        QVERIFY(shot.save(dir + QStringLiteral("/remote-view.png")));
        // Not a black tile: the bars of the pattern are there.
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 3);
        QVERIFY2(qGray(centre.rgb()) > 40, qPrintable(centre.name()));
    }

    void messageArrivesOnceAndNotBackToSender()
    {
        const int mark = m_peer->mark();
        m_engine->messageChannel()->send(QStringLiteral("{\"n\":1}"), QStringLiteral("m-1"));
        QVERIFY(!m_peer->waitForLine(QStringLiteral("event message {\"n\":1}"), 30000, mark).isEmpty());
        m_peer->command(QStringLiteral("send {\"n\":2}"));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("message {\"n\":2}"), 30000);
        // A second message in each direction orders after the first: the
        // first did not come twice, and the sender never got its own.
        m_engine->messageChannel()->send(QStringLiteral("{\"n\":3}"), QStringLiteral("m-3"));
        QVERIFY(!m_peer->waitForLine(QStringLiteral("event message {\"n\":3}"), 30000, mark).isEmpty());
        QCOMPARE(m_peer->count(QStringLiteral("event message {\"n\":1}")), 1);
        QVERIFY(!m_peer->lines().contains(QStringLiteral("event message {\"n\":2}")));
        QVERIFY(!m_events.contains("message {\"n\":1}"));
        QCOMPARE(m_events.count("message {\"n\":2}"), 1);
    }

    // The broker forwards a member's message with keys of its own around it:
    // a message as large as the broker takes comes as a frame a little
    // larger than that. Any member can send one; the engine surfaces it and
    // keeps its connection.
    void largestMessageOfAMemberKeepsTheConnection()
    {
        QWebSocket member;
        QVERIFY(joinAsMember(member, QStringLiteral("1004")));
        const int disconnects = m_events.count("disconnected");
        const QString head = QStringLiteral("{\"op\":\"message\",\"text\":\"");
        const QString tail = QStringLiteral("\"}");
        const QString payload(256 * 1024 - 1 - head.size() - tail.size(), QLatin1Char('x'));
        member.sendTextMessage(head + payload + tail);
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("message " + payload), 30000);
        QCOMPARE(m_events.count("disconnected"), disconnects);
        QVERIFY(m_engine->isInChannel());
        m_events.removeAll("message " + payload);
        member.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_media->participants(m_channel).contains(QStringLiteral("1004")), 30000);
    }

    // The broker stamps each member's messages with the uid its key was
    // issued for: a message that claims another sender in its envelope
    // (plainly or with an escaped key) is not surfaced, one in the member's
    // own name and one that names no sender are.
    void aMemberSpeaksOnlyInItsOwnName()
    {
        QWebSocket member;
        QVERIFY(joinAsMember(member, QStringLiteral("1005")));
        auto say = [&member](const QString &envelope) {
            member.sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{"op", "message"}, {"text", envelope}}).toJson(QJsonDocument::Compact)));
        };
        const QStringList forged{
            QStringLiteral(R"({"type":"chatcontrol","content":{"c":"forged 1"},"_sender":1001})"),
            QStringLiteral(R"({"type":"chatcontrol","content":{"c":"forged 2"},"\u005fsender":1001})"),
            QStringLiteral(R"({"type":"chatcontrol","content":{"c":"forged 3"},"_sender":"1001"})"),
        };
        const QStringList honest{
            QStringLiteral(R"({"type":"chatcontrol","content":{"c":"own 1"},"_sender":1005})"),
            QStringLiteral(R"({"type":"chatcontrol","content":{"c":"own 2"}})"),
        };
        for (const QString &t : forged)
            say(t);
        for (const QString &t : honest)
            say(t);
        // The broker passes them on in order: once the last arrived, the
        // ones before it were handled.
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("message " + honest.last()), 30000);
        QVERIFY(m_events.contains("message " + honest.first()));
        for (const QString &t : forged)
            QVERIFY2(!m_events.contains("message " + t), qPrintable(t));
        for (const QString &t : honest)
            m_events.removeAll("message " + t);
        member.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_media->participants(m_channel).contains(QStringLiteral("1005")), 30000);
    }

    // Muting stops what is sent; unmuting brings it back.
    void muteStopsTheFlow()
    {
        m_peer->command(QStringLiteral("mute-video 1"));
        m_peer->command(QStringLiteral("mute-audio 1"));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QString("mute %1 3 1").arg(m_peerUid)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QString("mute %1 1 1").arg(m_peerUid)), 30000);
        // Once the frames in flight are through, no new frame arrives and the level is silence.
        QTRY_COMPARE_WITH_TIMEOUT(m_levels.value(m_peerUid), 0, 30000);
        QVERIFY(picturesStop());

        m_peer->command(QStringLiteral("mute-video 0"));
        m_peer->command(QStringLiteral("mute-audio 0"));
        const quint64 muted = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > muted + 10, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_levels.value(m_peerUid) > 50, 30000);

        // Muting a remote uid here stops showing its pictures.
        m_engine->muteRemoteVideo(m_peerUid.toInt(), true);
        QVERIFY(picturesStop());
        const quint64 remoteMuted = frames();
        m_engine->muteRemoteVideo(m_peerUid.toInt(), false);
        QTRY_VERIFY_WITH_TIMEOUT(frames() > remoteMuted + 5, 30000);
    }

    void leaveAndRejoin()
    {
        m_peer->command(QStringLiteral("leave"));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("leave " + m_peerUid), 30000);
        QCOMPARE(m_media->participants(m_channel), QStringList({m_ownUid}));
        m_events.removeAll("join " + m_peerUid);
        peerJoin(*m_peer, m_peerUid, m_channel, key(m_channel, m_peerUid));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("join " + m_peerUid), 30000);
        const quint64 before = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > before + 10, 30000);
    }

    // The SFU dies: disconnected, then (once it is back) resumed, with media again.
    void killedSfuGivesDisconnectThenResume()
    {
        const qint64 pid = m_media->sfuPid();
        QVERIFY(pid > 0);
        const int mark = m_peer->mark();
        QVERIFY(m_media->killSfu());
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("disconnected"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("resume"), 60000);
        QVERIFY(m_events.indexOf("disconnected") < m_events.lastIndexOf("resume"));
        QVERIFY(m_media->sfuPid() != pid);
        QVERIFY(!m_peer->waitForLine(QStringLiteral("event resume"), 60000, mark).isEmpty());
        const quint64 before = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > before + 10, 60000);
    }

    // Whatever the state of the microphone (and camera) when publishing
    // starts, the participant is published and seen: a join with the
    // microphone muted, a rejoin after the SFU restarted, and a new start of
    // the program with the mute saved from before.
    void mutedParticipantIsStillSeen()
    {
        m_peer->command(QStringLiteral("leave"));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.count("leave " + m_peerUid) >= 1, 30000);
        int joins = m_events.count("join " + m_peerUid);
        m_peer->command(QStringLiteral("mute-audio 1"));
        peerJoin(*m_peer, m_peerUid, m_channel, key(m_channel, m_peerUid));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.count("join " + m_peerUid) > joins, 30000);
        quint64 before = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > before + 10, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_levels.value(m_peerUid, -1), 0, 30000); // silence while muted

        // The SFU restarts while the peer is muted: the quality reads "down"
        // (6) while the connection is lost; then the peer is seen again.
        const int disconnects = m_events.count("disconnected"), resumes = m_events.count("resume");
        const int qualities = m_quality.size();
        QVERIFY(m_media->killSfu());
        QTRY_VERIFY_WITH_TIMEOUT(m_events.count("disconnected") > disconnects, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_quality.mid(qualities).contains(6), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_events.count("resume") > resumes, 60000);
        before = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > before + 10, 60000);

        // A new start of the peer with microphone and camera muted from the
        // start: it is published (announced here), and unmuting the camera
        // alone brings its pictures, the microphone its sound.
        const int leaves = m_events.count("leave " + m_peerUid);
        m_peer.reset();
        QTRY_VERIFY_WITH_TIMEOUT(m_events.count("leave " + m_peerUid) > leaves, 30000);
        joins = m_events.count("join " + m_peerUid);
        m_peer = std::make_unique<OrvelPeer>(m_media->brokerUrl().toString());
        QVERIFY(!m_peer->waitForLine("ready").isEmpty());
        m_peer->command(QStringLiteral("mute-audio 1"));
        m_peer->command(QStringLiteral("mute-video 1"));
        peerJoin(*m_peer, m_peerUid, m_channel, key(m_channel, m_peerUid));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.count("join " + m_peerUid) > joins, 30000);
        m_peer->command(QStringLiteral("mute-video 0"));
        before = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > before + 10, 30000);
        m_peer->command(QStringLiteral("mute-audio 0"));
        QTRY_VERIFY_WITH_TIMEOUT(m_levels.value(m_peerUid) > 50, 30000);
    }

    // An engine that cannot build its media path says so at start.
    void engineWithoutMediaPathReportsInvalidateFail()
    {
        QTemporaryDir noPlugins;
        QVERIFY(noPlugins.isValid());
        QProcessEnvironment env;
        env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), noPlugins.path());
        env.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), noPlugins.path());
        env.insert(QStringLiteral("GST_REGISTRY_1_0"), noPlugins.filePath(QStringLiteral("registry.bin")));
        env.insert(QStringLiteral("GST_REGISTRY"), noPlugins.filePath(QStringLiteral("registry.bin")));
        OrvelPeer broken(m_media->brokerUrl().toString(), env);
        QVERIFY(!broken.waitForLine(QStringLiteral("event invalidateFail media path not available")).isEmpty());
        QVERIFY(!broken.lines().join('\n').contains("event invalidated"));
    }

    // Admission: only the key the school issued for this lesson and this uid.
    void joinsWithoutTheRightKeyAreRefused()
    {
        const QString other = QStringLiteral("4712");
        struct Case
        {
            const char *name;
            QString channel, uid, key;
        };
        const QList<Case> cases{
            {"wrong key", m_channel, "1003", "not-a-key"},
            {"other lesson's key", m_channel, "1003", key(other, "1003")},
            {"another uid's key", m_channel, "1003", key(m_channel, "1004")},
            {"own key, other uid", m_channel, m_ownUid, key(m_channel, "1003")},
            {"empty key", m_channel, "1003", QString()},
        };
        for (const Case &c : cases) {
            const QJsonObject reply = rawJoin({{"op", "join"}, {"channel", c.channel}, {"uid", c.uid}, {"key", c.key}});
            QVERIFY2(reply.value("ev").toString() == QLatin1String("joinFailed"), c.name);
            QVERIFY2(reply.value("reason").toString() == QLatin1String("refused"), c.name);
        }
        // Publishing needs an admission first.
        const QJsonObject publish = rawJoin({{"op", "publish"}, {"sdp", "v=0"}});
        QCOMPARE(publish.value("ev").toString(), QStringLiteral("error"));
        QCOMPARE(sorted(m_media->participants(m_channel)), QStringList({m_ownUid, m_peerUid}));

        // Through the engine: the refusal is a join failure.
        OrvelPeer intruder(m_media->brokerUrl().toString());
        QVERIFY(!intruder.waitForLine("ready").isEmpty());
        peerJoin(intruder, "1003", m_channel, key(other, "1003"));
        QVERIFY(!intruder.waitForLine(QStringLiteral("event joinFail refused")).isEmpty());
        QCOMPARE(sorted(m_media->participants(m_channel)), QStringList({m_ownUid, m_peerUid}));
        QVERIFY(!m_events.contains("join 1003"));
    }

    // The school removes the peer: it is told so and leaves.
    void removedParticipantIsForcedOffline()
    {
        QVERIFY(m_media->kick(m_channel, m_peerUid));
        QVERIFY(!m_peer->waitForLine(QStringLiteral("event forceOffline")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains("leave " + m_peerUid), 30000);
        QCOMPARE(m_media->participants(m_channel), QStringList({m_ownUid}));
    }

    // A second join of one participant ends the first: one publisher per uid.
    void secondJoinOfAUidEndsTheFirst()
    {
        const QString uid = QStringLiteral("1005");
        const QByteArray join = QJsonDocument(QJsonObject{{"op", "join"}, {"channel", m_channel}, {"uid", uid},
                                                          {"key", key(m_channel, uid)}})
                                    .toJson(QJsonDocument::Compact);
        QWebSocket first, second;
        QSignalSpy firstText(&first, &QWebSocket::textMessageReceived);
        QSignalSpy secondText(&second, &QWebSocket::textMessageReceived);
        for (QWebSocket *ws : {&first, &second}) {
            QSignalSpy connected(ws, &QWebSocket::connected);
            ws->open(m_media->brokerUrl());
            QVERIFY(connected.wait(10000));
        }
        first.sendTextMessage(QString::fromUtf8(join));
        QVERIFY(firstText.wait(20000));
        QVERIFY(firstText.last().first().toString().contains("\"ev\":\"joined\""));
        // The SFU may still hold the first while the second asks: the answer
        // then says to try again, as the engine does.
        for (int attempt = 0; attempt < 20; ++attempt) {
            second.sendTextMessage(QString::fromUtf8(join));
            QVERIFY(secondText.wait(20000));
            if (!secondText.last().first().toString().contains("\"retry\":true"))
                break;
            QTest::qWait(250);
        }
        QVERIFY2(secondText.last().first().toString().contains("\"ev\":\"joined\""),
                 qPrintable(secondText.last().first().toString()));
        QTRY_VERIFY_WITH_TIMEOUT(firstText.last().first().toString().contains("\"ev\":\"kicked\""), 20000);
        QCOMPARE(m_media->participants(m_channel), QStringList({m_ownUid, uid}));
    }
};

ZM_TEST_MAIN(TestOrvelMedia)
#include "tst_orvelmedia.moc"
