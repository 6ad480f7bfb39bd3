/*
 * Checks how the notification hub hands messages to its registered handlers, and the order of its
 * signals. Recorder objects register with the hub singleton and append each delivery to a log
 * shared within a slot, so the order of the log is the order of delivery. Hooks in a Recorder
 * change the handler list or dispatch again while a message is still being handled. Each Recorder
 * unregisters when destroyed, which leaves the hub without this slot's handlers for the next one.
 */
#include "zmtestmain.h"

#include "agora/zmagoralivemessagehandler.h"
#include "agora/zmagoralivenotify.h"

#include <functional>
#include <memory>

namespace {

struct Delivery
{
    QString handler;
    QString type;
    int sender;
    int userId;
    // Read inside handle(), because the answer belongs to the message being handled at that moment
    // and changes with a nested dispatch.
    bool vouched;
};

// A handler that records what it gets into a shared log and can run a hook
// while it handles a message.
class Recorder : public QObject, public ZmAgoraLiveMessageHandler
{
public:
    // The log is borrowed, so it must be declared before the recorders and outlive them.
    Recorder(const QString &name, const QStringList &types, QVector<Delivery> *log)
        : m_name(name), m_types(types), m_log(log)
    {
    }
    // The hub was given a plain pointer, so a handler has to leave before it dies. For one that
    // was not registered this changes nothing.
    ~Recorder() override { ZmAgoraLiveNotify::instance().removeMessageHandler(this); }

    bool accepts(const QString &type) override { return m_types.contains(type); }
    void handle(const QString &type, const QVariantMap &, int sender, int userId) override
    {
        // Recorded before the hook runs, so a hook that looks at the size of the log already
        // counts its own delivery. The nested test relies on this.
        m_log->append({m_name, type, sender, userId, senderVouched()});
        if (onHandle)
            onHandle();
    }
    bool requiresVouchedSender(const QString &type, const QVariantMap &content) const override
    {
        // Without a predicate nothing is privileged. The first test also prevents calling an empty
        // std::function, which would throw.
        return privileged && privileged(type, content);
    }

    std::function<void()> onHandle;
    std::function<bool(const QString &, const QVariantMap &)> privileged;

private:
    QString m_name;
    QStringList m_types;
    QVector<Delivery> *m_log;
};

QStringList names(const QVector<Delivery> &log)
{
    QStringList out;
    for (const Delivery &d : log)
        out << d.handler;
    return out;
}

} // namespace

class TestZmAgoraLiveNotify : public QObject
{
    Q_OBJECT

private slots:
    void signalsInIndexOrder();
    void deliversOnceInRegistrationOrder();
    void handlerListChangesDuringDispatch_data();
    void handlerListChangesDuringDispatch();
    void nestedDispatchKeepsBothWalks();
    void vouchedSenderGatesPrivilegedCommands();
};

// Compares the signals in meta-object order, which is their order of declaration. Swapping two,
// dropping one or changing an argument type fails here.
void TestZmAgoraLiveNotify::signalsInIndexOrder()
{
    const QStringList expected = {
        "onAgoraLiveUserJoin(int)",
        "onAgoraLiveUserLeave(int)",
        "onAgoraLiveVolumeChanged(int,int)",
        "onAgoraLiveMicphoneMuted(int,bool)",
        "onAgoraLiveNetworkQuality(int)",
        "onAgoraLiveVoiceQuality(int,int,int)",
        "onAgoraLiveDisconnected()",
        "onAgoraLiveResume()",
        "onAgoraLiveMixAudioState(QString)",
        "onAgoraLiveRtcStatus(int,int,int)",
        "onAgoraLiveSyncQuit(QString)",
        "onAgoraImJoinSuccess()",
        "onAgoraImJoinFailed()",
        "onAgoraImDisconnected()",
        "onAgoraImUserAttr(QString,QString)",
    };
    const QMetaObject &mo = ZmAgoraLiveNotify::staticMetaObject;
    QStringList found;
    // Starting at methodOffset() skips what QObject contributes; the type test leaves out slots
    // and invokable methods.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        if (mo.method(i).methodType() == QMetaMethod::Signal)
            found << QString::fromLatin1(mo.method(i).methodSignature());
    }
    QCOMPARE(found, expected);
}

void TestZmAgoraLiveNotify::deliversOnceInRegistrationOrder()
{
    QVector<Delivery> log;
    Recorder video("video", {"classcontrol"}, &log);
    Recorder courseware("courseware", {"doodlecontrol", "classcontrol"}, &log);
    Recorder chat("chat", {"chatcontrol"}, &log);
    Recorder room("room", {"classcontrol"}, &log);
    auto &hub = ZmAgoraLiveNotify::instance();
    hub.addMessageHandler(&video);
    hub.addMessageHandler(&courseware);
    hub.addMessageHandler(&chat);
    hub.addMessageHandler(&room);
    // The second registration must neither add a copy nor move the handler: video appears once
    // below, still in first place.
    hub.addMessageHandler(&video); // already registered

    // No fifth argument is given, and the sender then counts as unvouched.
    hub.dispatchMessage("classcontrol", {{"type", "x"}}, 17, 0);
    QCOMPARE(names(log), QStringList({"video", "courseware", "room"}));
    QCOMPARE(log.at(0).sender, 17);
    QCOMPARE(log.at(0).userId, 0);
    QVERIFY(!log.at(0).vouched);

    log.clear();
    hub.dispatchMessage("unknowncontrol", {}, 17, 0);
    QVERIFY(log.isEmpty());

    // Removing a handler that is not registered changes nothing; removing
    // one keeps the others in their order.
    Recorder stranger("stranger", {"classcontrol"}, &log);
    hub.removeMessageHandler(&stranger);
    hub.removeMessageHandler(&courseware);
    // The log is still empty after the unknown type, so it now holds only this message.
    hub.dispatchMessage("classcontrol", {}, 9, 25);
    QCOMPARE(names(log), QStringList({"video", "room"}));
    QCOMPARE(log.at(1).userId, 25);
}

void TestZmAgoraLiveNotify::handlerListChangesDuringDispatch_data()
{
    // The handler at index `actor` of a, b, c, d runs `action` on `target`.
    QTest::addColumn<int>("actor");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");

    // Removing index 1 moves c into that place while the walk stands there; c must still get the
    // running message.
    QTest::newRow("removes itself") << 1 << "remove" << 1 << QStringList({"a", "b", "c", "d"})
                                    << QStringList({"a", "c", "d"});
    // Removing index 0 shifts the rest down by one, and the walk must follow: c is not served
    // twice and d is not passed over.
    QTest::newRow("removes an earlier one") << 2 << "remove" << 0 << QStringList({"a", "b", "c", "d"})
                                            << QStringList({"b", "c", "d"});
    // A handler removed before its turn must not get the running message.
    QTest::newRow("removes a later one") << 1 << "remove" << 2 << QStringList({"a", "b", "d"})
                                         << QStringList({"a", "b", "d"});
    QTest::newRow("first removes all") << 0 << "removeAll" << 0 << QStringList({"a"}) << QStringList();
    // Index 4 is e, which is created but not registered. Added at the end during the walk, it
    // still gets the message being delivered.
    QTest::newRow("adds a new one") << 1 << "add" << 4 << QStringList({"a", "b", "c", "d", "e"})
                                    << QStringList({"a", "b", "c", "d", "e"});
}

void TestZmAgoraLiveNotify::handlerListChangesDuringDispatch()
{
    QFETCH(int, actor);
    QFETCH(QString, action);
    QFETCH(int, target);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);

    QVector<Delivery> log;
    std::vector<std::unique_ptr<Recorder>> handlers;
    // Held by pointer because a QObject cannot be copied or moved, and the hub needs addresses
    // that stay fixed while the vector grows.
    for (const char *name : {"a", "b", "c", "d", "e"})
        handlers.push_back(std::make_unique<Recorder>(name, QStringList{"pptcontrol"}, &log));
    auto &hub = ZmAgoraLiveNotify::instance();
    for (int i = 0; i < 4; ++i)
        hub.addMessageHandler(handlers[i].get());

    // Limits the action to the first message, so the second dispatch only shows what list the
    // change left behind.
    bool done = false;
    handlers[actor]->onHandle = [&] {
        if (done)
            return;
        done = true;
        if (action == "remove") {
            hub.removeMessageHandler(handlers[target].get());
        } else if (action == "add") {
            hub.addMessageHandler(handlers[target].get());
        } else {
            for (auto &h : handlers)
                hub.removeMessageHandler(h.get());
        }
    };
    hub.dispatchMessage("pptcontrol", {}, 1, 0);
    QCOMPARE(names(log), first);
    log.clear();
    hub.dispatchMessage("pptcontrol", {}, 1, 0);
    QCOMPARE(names(log), second);
}

void TestZmAgoraLiveNotify::nestedDispatchKeepsBothWalks()
{
    // A handler that runs an event loop (a dialog) may see another message
    // dispatched meanwhile; a removal then moves both walks.
    QVector<Delivery> log;
    Recorder a("a", {"classcontrol", "chatcontrol"}, &log);
    Recorder b("b", {"classcontrol", "chatcontrol"}, &log);
    Recorder c("c", {"classcontrol", "chatcontrol"}, &log);
    auto &hub = ZmAgoraLiveNotify::instance();
    hub.addMessageHandler(&a);
    hub.addMessageHandler(&b);
    hub.addMessageHandler(&c);
    b.onHandle = [&] {
        // True only for b's first delivery, after a and b have logged the outer message. It keeps
        // the nested message from starting another dispatch.
        if (log.size() != 2)
            return;
        hub.dispatchMessage("chatcontrol", {}, 2, 0, ZmAgoraLiveNotify::SenderVouched);
        // Once the inner dispatch has returned, the state of the outer, unvouched message must be
        // in force again.
        QVERIFY(!b.senderVouched());
    };
    a.onHandle = [&] {
        // a leaves while the inner walk is at index 0 and the outer one at index 1. Both have to
        // step back by one, or the inner walk would miss b and the outer one c.
        if (log.size() == 3) // a's copy of the nested message
            hub.removeMessageHandler(&a);
    };
    hub.dispatchMessage("classcontrol", {}, 1, 0);
    // The outer message reaches a and b, the nested one a, b and c, and then the outer walk
    // resumes with c.
    QCOMPARE(names(log), QStringList({"a", "b", "a", "b", "c", "c"}));
    QCOMPARE(log.at(2).type, QString("chatcontrol"));
    QVERIFY(log.at(2).vouched);
    QCOMPARE(log.at(5).type, QString("classcontrol"));
    QVERIFY(!log.at(5).vouched);
}

void TestZmAgoraLiveNotify::vouchedSenderGatesPrivilegedCommands()
{
    QVector<Delivery> log;
    Recorder chat("chat", {"cmdcontrol"}, &log);
    Recorder console("console", {"cmdcontrol"}, &log);
    // The decision depends on the content, not on the message type alone: getlog needs a vouched
    // sender, while hello of the same type does not.
    console.privileged = [](const QString &, const QVariantMap &content) {
        return content.value("type").toString() == "getlog";
    };
    auto &hub = ZmAgoraLiveNotify::instance();
    hub.addMessageHandler(&chat);
    hub.addMessageHandler(&console);
    const QVariantMap getlog{{"type", "getlog"}};

    // A claimed sender never reaches a handler that needs a vouched one.
    hub.dispatchMessage("cmdcontrol", getlog, 27, 0);
    QCOMPARE(names(log), QStringList({"chat"}));
    QVERIFY(!log.at(0).vouched);

    // The vouched copy that follows reaches only the handler that skipped
    // the claimed one.
    log.clear();
    // The late mark means that the claimed copy has gone out already. chat handled that one, so a
    // second delivery there would run the command twice.
    hub.dispatchMessage("cmdcontrol", getlog, 27, 0, ZmAgoraLiveNotify::SenderVouchedLate);
    QCOMPARE(names(log), QStringList({"console"}));
    QVERIFY(log.at(0).vouched);

    // A vouched first copy reaches both; an unprivileged message reaches both
    // either way.
    log.clear();
    hub.dispatchMessage("cmdcontrol", getlog, 27, 0, ZmAgoraLiveNotify::SenderVouched);
    hub.dispatchMessage("cmdcontrol", {{"type", "hello"}}, 27, 0);
    // The first pair belongs to getlog and the second to hello, so index 1 is console with a
    // vouched sender and index 3 console with an unvouched one.
    QCOMPARE(names(log), QStringList({"chat", "console", "chat", "console"}));
    QVERIFY(log.at(1).vouched);
    QVERIFY(!log.at(3).vouched);
    // The vouched state lasts only as long as a dispatch; outside one the hub must report false.
    QVERIFY(!ZmAgoraLiveNotify::instance().isSenderVouched());
}

// No GUI and no waiting are needed, since the handlers have run by the time dispatchMessage
// returns.
ZM_TEST_GUILESS_MAIN(TestZmAgoraLiveNotify)
#include "tst_zmagoralivenotify.moc"
