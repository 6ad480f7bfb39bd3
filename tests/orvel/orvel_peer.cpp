// The other participant of the two-process media tests: one live engine,
// driven by lines on stdin, reporting on stdout.
//
//   join <channel> <uid> <key>    leave    mute-audio 0|1    mute-video 0|1
//   send <json>                   record-volume <0..400>        quit
// Reports: "event <name> <args...>", and every 500 ms "frames <uid> <count> <w>x<h> live|-"
// for each remote view (live: its picture's time stamp reads back), "level <uid> <volume>" for each volume report,
// "delay <uid> <ms>" for each link figure, "quality <q>" for each network quality.

#include "kaliveengine.h"
#include "kalivetestpattern.h"

#include <QApplication>
#include <QDateTime>
#include <QHash>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
void say(const QString &line)
{
    // A stdout that is a pipe is buffered in blocks, so without the flush a report could sit here
    // while the test waits for it.
    QTextStream out(stdout);
    out << line << "\n";
    out.flush();
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    IKaLiveEngine *engine = KaLiveEngineManager::instance().getLiveEngine();
    KaLiveObject *obj = engine->liveObject();
    QHash<QString, KaVideoRender *> views;
    // Queued with app as the context, so the report handlers run from the main event loop,
    // whatever thread the engine emits on. A signal raised inside leave() is therefore printed
    // after "event left", which the command handler writes directly.
    const auto q = Qt::QueuedConnection;
    QObject::connect(obj, &KaLiveObject::onLiveJoinSuccess, &app, [&](const QString &uid) {
        say("event join " + uid);
        // One view per remote uid: a user who joins again keeps the old view, and its uid is not
        // handed to the engine twice. The peer's own uid is skipped through PEER_UID, which the
        // join command sets.
        if (!views.contains(uid) && uid != qEnvironmentVariable("PEER_UID")) {
            auto *v = new KaVideoRender(nullptr, true);
            views.insert(uid, v);
            engine->setRemoteView(v, uid.toInt());
        }
    }, q);
    QObject::connect(obj, &KaLiveObject::onLiveJoinFail, &app, [](const QString &r) { say("event joinFail " + r); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveUserLeave, &app, [](const QString &u) { say("event leave " + u); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveNetworkDisconnected, &app, [] { say("event disconnected"); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveNetworkResume, &app, [] { say("event resume"); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveForceOffline, &app, [] { say("event forceOffline"); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveChannelMessage, &app, [](const QString &m) { say("event message " + m); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveDeviceMute, &app,
                     [](const QString &u, int k, bool m) { say(QString("event mute %1 %2 %3").arg(u).arg(k).arg(m)); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveVolumeChange, &app,
                     [](const QString &u, int v) { say(QString("level %1 %2").arg(u).arg(v)); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveInvalidated, &app, [](const QString &v) { say("event invalidated " + v); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveInvalidateFail, &app, [](const QString &r) { say("event invalidateFail " + r); }, q);
    QObject::connect(obj, &KaLiveObject::onLiveNetworkQuality, &app, [](int v) { say(QString("quality %1").arg(v)); }, q);
    QObject::connect(obj, &KaLiveObject::onLivePrivateSignal, &app, [](const QString &n, const QVariantMap &d) {
        if (n == QLatin1String("audio_quality"))
            say(QString("delay %1 %2").arg(d.value("userId").toInt()).arg(d.value("delay").toLongLong()));
    }, q);

    KaLiveInitParams init;
    init.appId = QStringLiteral("peer");
    engine->init(init);
    engine->start();

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        for (auto it = views.begin(); it != views.end(); ++it) {
            const QImage f = it.value()->currentFrame();
            // "live": the picture's time stamp reads back as a time of the last 10 s.
            const qint64 day = 86400000;
            const qint64 stamp = KaLiveTestPattern::readStamp(f);
            // The modulo carries the age over midnight UTC: a stamp of 86399000 read at 500 gives
            // 500 - 86399000 + 86400000 = 1500 ms. A stamp slightly in the future wraps to nearly
            // a day and so does not count as live.
            const qint64 age = (QDateTime::currentMSecsSinceEpoch() % day - stamp + day) % day;
            const bool live = stamp >= 0 && stamp < day && age < 10000;
            // OrvelPeer splits this line at its spaces and expects exactly five fields, so a
            // change of the format must be made on both sides.
            say(QString("frames %1 %2 %3x%4 %5")
                    .arg(it.key())
                    .arg(it.value()->frameCount())
                    .arg(f.width())
                    .arg(f.height())
                    .arg(live ? "live" : "-"));
        }
    });
    tick.start(500);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[4096];
        // The notifier fires when input is ready, so this single read does not block. End of
        // input, as when the parent is gone, or a read error ends the program just as quit does.
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, int(n));
        int nl;
        // One read can hold several lines or end inside one: after "leave\nqu" the leave runs and
        // "qu" waits for "it\n". Decoding whole lines only also keeps a UTF-8 character from being
        // split between reads.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            const QString cmd = line.section(' ', 0, 0);
            // Everything after the first space, so the JSON of send keeps its own spaces. The join
            // fields are cut out one by one and cannot contain any.
            const QString rest = line.section(' ', 1);
            if (cmd == "join") {
                KaLiveJoinParams p;
                p.channel = line.section(' ', 1, 1);
                p.uid = line.section(' ', 2, 2);
                p.key = line.section(' ', 3, 3);
                // Set before the join, so that the join handler can tell this peer's own uid from
                // the remote ones. Media is then started without waiting for the outcome of the
                // join.
                qputenv("PEER_UID", p.uid.toUtf8());
                engine->join(p);
                engine->startMedia();
            } else if (cmd == "leave") {
                engine->leave();
                say("event left");
            } else if (cmd == "mute-audio") {
                engine->muteLocalAudio(rest == "1");
            } else if (cmd == "mute-video") {
                engine->muteLocalVideo(rest == "1");
            } else if (cmd == "record-volume") {
                engine->setRecordVolume(rest.toInt());
            } else if (cmd == "send") {
                if (IKaLiveMessageChannel *c = engine->messageChannel())
                    c->send(rest, QStringLiteral("peer-msg"));
            } else if (cmd == "quit") {
                app.quit();
            }
        }
    });
    say("ready");
    const int rc = app.exec();
    // Runs on each way out of the event loop, even after a leave command. The engine leaves before
    // the views it was given are deleted.
    engine->leave();
    qDeleteAll(views);
    return rc;
}
