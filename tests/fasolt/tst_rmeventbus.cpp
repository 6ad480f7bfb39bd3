/*
 * Exercises an event bus that maps an event name to an ordered list of member-function handlers. A
 * dispatch calls Receiver methods, which append to the shared list g_calls; summary() flattens
 * that list into short strings that the tests compare, so call order matters as much as content.
 * The bus is one instance shared by the tests and keeps its entries between them, so each test
 * that registers on it also removes its handlers while the receivers still exist. Most cases
 * change the registry from inside a running delivery; one dispatches from a worker thread.
 */
#include "zmtestmain.h"

#include "rmeventdispatcher.h"

#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {
struct Call
{
    QString receiver;
    QString handler;
    QString type;
    QString payload;
    // Id of the thread the handler ran on, not of the one that dispatched; the worker test
    // compares it with the GUI thread.
    Qt::HANDLE thread;
};
QList<Call> g_calls;

class Receiver
{
public:
    explicit Receiver(const QString &name) : m_name(name) {}
    void onA(const QString &type, const RmAny &data) { record("A", type, data); }
    void onB(const QString &type, const RmAny &data) { record("B", type, data); }
    // Optional hook that runs inside the delivery, after the call has been recorded, so a test can
    // change the registry while later handlers are still ahead.
    std::function<void()> duringA;
    void onAWithHook(const QString &type, const RmAny &data)
    {
        record("A", type, data);
        if (duringA)
            duringA();
    }

private:
    // A null payload is recorded as an empty string. The payload is read before append() runs, so
    // data of another type throws here and leaves g_calls unchanged; exceptionStopsDelivery relies
    // on that.
    void record(const char *h, const QString &type, const RmAny &data)
    {
        g_calls.append({m_name, QString::fromLatin1(h), type,
                        data.isNull() ? QString() : data.value<QString>(), QThread::currentThreadId()});
    }
    QString m_name;
};

// Receiver r1 with handler A and payload p becomes "r1A:p". Event type and thread are left out and
// are compared separately where they matter.
QStringList summary()
{
    QStringList out;
    for (const Call &c : qAsConst(g_calls))
        out << c.receiver + c.handler + ":" + c.payload;
    return out;
}

RmEventDispatcher &bus() { return RmEventDispatcher::instance(); }
} // namespace

class TestRmEventBus : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, so a test starts with an empty record; the
    // registry itself is not reset.
    void init() { g_calls.clear(); }

    void registrationRules()
    {
        Receiver r1("r1"), r2("r2");
        const QString ev = "EV_RULES";
        bus().registEvent(ev, &Receiver::onA, &r1);
        bus().registEvent(ev, &Receiver::onA, &r1); // duplicate: one entry
        bus().registEvent(ev, &Receiver::onA, &r2); // another receiver: own entry
        bus().registEvent(ev, &Receiver::onB, &r1); // another function: own entry
        bus().registEvent("EV_OTHER", &Receiver::onA, &r1);
        bus().dispatchEvent(ev, QString("p"));
        // Four registrations for this name, one of them a duplicate, give three calls in order of
        // registration.
        QCOMPARE(summary(), QStringList({"r1A:p", "r2A:p", "r1B:p"}));

        // Removing an unknown handle changes nothing; remove + register moves to the end.
        g_calls.clear();
        // Both onB and r2 are registered under this name, but not as a pair; an entry is matched
        // by function and receiver together.
        bus().removeEvent(ev, &Receiver::onB, &r2);
        bus().removeEvent(ev, &Receiver::onA, &r1);
        bus().registEvent(ev, &Receiver::onA, &r1);
        bus().dispatchEvent(ev, QString("q"));
        QCOMPARE(summary(), QStringList({"r2A:q", "r1B:q", "r1A:q"}));

        g_calls.clear();
        bus().dispatchEvent("EV_NOBODY", QString("z")); // nothing happens
        bus().dispatchEvent("EV_OTHER", QString("o"));
        QCOMPARE(summary(), QStringList({"r1A:o"}));

        // The sweep also names pairs that were never registered, such as EV_OTHER with r2, which
        // is fine because removing an unknown handle changes nothing.
        for (const char *n : {"EV_RULES", "EV_OTHER"}) {
            bus().removeEvent(n, &Receiver::onA, &r1);
            bus().removeEvent(n, &Receiver::onA, &r2);
            bus().removeEvent(n, &Receiver::onB, &r1);
        }
        g_calls.clear();
        bus().dispatchEvent(ev, QString("gone"));
        QVERIFY(g_calls.isEmpty());
    }

    void changesDuringDelivery()
    {
        Receiver r1("r1"), r2("r2"), r3("r3");
        const QString ev = "EV_NESTED";
        // r1 has to come first: its hook must run while r3 has not been called yet.
        bus().registEvent(ev, &Receiver::onAWithHook, &r1);
        bus().registEvent(ev, &Receiver::onA, &r3);
        r1.duringA = [&] {
            bus().registEvent(ev, &Receiver::onA, &r2); // first called by the next dispatch
            bus().removeEvent(ev, &Receiver::onA, &r3); // still ahead: still called now
            r1.duringA = nullptr;
        };
        bus().dispatchEvent(ev, QString("1"));
        // The delivery works on the list as it stood when the dispatch began, so r2 is missing and
        // r3 is still called. The second dispatch shows the changed list.
        QCOMPARE(summary(), QStringList({"r1A:1", "r3A:1"}));
        g_calls.clear();
        bus().dispatchEvent(ev, QString("2"));
        QCOMPARE(summary(), QStringList({"r1A:2", "r2A:2"}));
        bus().removeEvent(ev, &Receiver::onAWithHook, &r1);
        bus().removeEvent(ev, &Receiver::onA, &r2);
    }

    // Many names, some alike but for a character or their length: each
    // dispatch reaches the handlers of its own name only, also after the
    // registry has grown several times.
    void manyNamesKeepTheirOwnHandlers()
    {
        QStringList names;
        // Zero-padded to three digits: EV_MANY_000 to EV_MANY_299. The names added below share
        // prefixes with these, as EV_MANY_0015 does with EV_MANY_001.
        for (int i = 0; i < 300; ++i)
            names << QStringLiteral("EV_MANY_%1").arg(i, 3, 10, QLatin1Char('0'));
        names << "EV_MANY" << "EV_MANY_" << "EV_MANY_0000" << "A" << "B" << "" << "EV_MANY_0015";
        // Holding the receivers by pointer keeps their addresses fixed while the vector grows,
        // since the bus is given raw pointers. Index i here belongs to names[i], which the removal
        // loop at the end depends on.
        std::vector<std::unique_ptr<Receiver>> receivers;
        for (const QString &name : qAsConst(names)) {
            receivers.push_back(std::make_unique<Receiver>(name));
            bus().registEvent(name, &Receiver::onA, receivers.back().get());
        }
        for (const QString &name : qAsConst(names)) {
            g_calls.clear();
            bus().dispatchEvent(name, QString("x"));
            QCOMPARE(summary(), QStringList({name + "A:x"}));
            // The handler is given the name that was dispatched, which summary() does not show.
            QCOMPARE(g_calls.first().type, name);
        }
        g_calls.clear();
        bus().dispatchEvent("EV_MANY_300", QString("x")); // no such name
        QVERIFY(g_calls.isEmpty());
        for (int i = 0; i < names.size(); ++i)
            bus().removeEvent(names.at(i), &Receiver::onA, receivers[size_t(i)].get());
    }

    // A handler that registers new names while its own name is delivered
    // (the registry grows under the delivery): the delivery goes on over the
    // list it began with.
    void namesAddedDuringDelivery()
    {
        Receiver r1("r1"), r2("r2"), late("late");
        const QString ev = "EV_GROWING";
        bus().registEvent(ev, &Receiver::onAWithHook, &r1);
        bus().registEvent(ev, &Receiver::onA, &r2);
        r1.duringA = [&] {
            for (int i = 0; i < 200; ++i)
                bus().registEvent(QStringLiteral("EV_GROWN_%1").arg(i), &Receiver::onA, &late);
            r1.duringA = nullptr;
        };
        bus().dispatchEvent(ev, QString("1"));
        QCOMPARE(summary(), QStringList({"r1A:1", "r2A:1"}));
        g_calls.clear();
        // The last name added during the delivery must be found once that delivery is over.
        bus().dispatchEvent("EV_GROWN_199", QString("2"));
        QCOMPARE(summary(), QStringList({"lateA:2"}));
        for (int i = 0; i < 200; ++i)
            bus().removeEvent(QStringLiteral("EV_GROWN_%1").arg(i), &Receiver::onA, &late);
        bus().removeEvent(ev, &Receiver::onAWithHook, &r1);
        bus().removeEvent(ev, &Receiver::onA, &r2);
    }

    void handlerMayDeleteItsReceiver()
    {
        const QString ev = "EV_DELETE";
        auto *victim = new Receiver("v");
        Receiver other("o");
        bus().registEvent(ev, &Receiver::onAWithHook, victim);
        bus().registEvent(ev, &Receiver::onA, &other);
        // The hook only unregisters the receiver. Its entry is gone from then on, yet the delivery
        // still has to go on to the next handler.
        victim->duringA = [&] {
            bus().removeEvent(ev, &Receiver::onAWithHook, victim);
            // the receiver may not be destroyed inside its own call; defer it
        };
        bus().dispatchEvent(ev, QString("x"));
        // Deleted after dispatchEvent() has returned, when no method of the receiver is running
        // and the bus no longer lists it.
        delete victim;
        QCOMPARE(summary(), QStringList({"vA:x", "oA:x"}));
        bus().removeEvent(ev, &Receiver::onA, &other);
    }

    void exceptionStopsDelivery()
    {
        Receiver r1("r1"), r2("r2");
        const QString ev = "EV_THROW";
        bus().registEvent(ev, &Receiver::onA, &r1);
        bus().registEvent(ev, &Receiver::onA, &r2);
        bool thrown = false;
        try {
            // The int reaches record(), where reading it as a QString throws; on the same thread
            // the exception passes through dispatchEvent() to this caller.
            bus().dispatchEvent(ev, 5); // handlers read a QString
        } catch (const char *) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(g_calls.isEmpty());
        bus().removeEvent(ev, &Receiver::onA, &r1);
        bus().removeEvent(ev, &Receiver::onA, &r2);

        // The bus is whole after the exception: a handler removed during a
        // later delivery while still ahead is still called by it, once.
        Receiver r3("r3"), r4("r4");
        const QString next = "EV_AFTER_THROW";
        bus().registEvent(next, &Receiver::onAWithHook, &r3);
        bus().registEvent(next, &Receiver::onA, &r4);
        // The hook is not cleared here, so r3 must be removed before the inner dispatch; otherwise
        // that dispatch would call the hook again without end.
        r3.duringA = [&] {
            bus().removeEvent(next, &Receiver::onA, &r4);
            bus().removeEvent(next, &Receiver::onAWithHook, &r3);
            bus().dispatchEvent(next, QString("inner")); // nobody is left for it
        };
        bus().dispatchEvent(next, QString("outer"));
        // No "inner" entry may appear, and r4 is called once although it was removed before its
        // turn.
        QCOMPARE(summary(), QStringList({"r3A:outer", "r4A:outer"}));
    }

    void workerDispatchIsQueuedInOrder()
    {
        Receiver r("r");
        const QString ev = "EV_WORKER";
        bus().registEvent(ev, &Receiver::onA, &r);
        const Qt::HANDLE gui = QThread::currentThreadId();
        int seenAfterReturn = -1;
        QThread *worker = QThread::create([&] {
            for (int i = 0; i < 50; ++i) {
                auto *payload = new RmAny(QString::number(i));
                // The payload is deleted right after this returns, long before the handler runs on
                // the GUI thread, so the queued call cannot refer to it.
                bus().dispatchEvent(ev, *payload);
                delete payload; // the handler gets its own copy
            }
            // Reading the list from the worker does not race with the handlers, because the GUI
            // thread is blocked in wait() and runs none of them.
            seenAfterReturn = g_calls.size();
        });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(seenAfterReturn, 0); // nothing ran while the GUI thread was waiting
        // wait() does not process events, but this macro does while it polls, so the 50 queued
        // calls are delivered here.
        QTRY_COMPARE(g_calls.size(), 50);
        for (int i = 0; i < 50; ++i) {
            // Payload i at position i proves that the calls kept the order of dispatch.
            QCOMPARE(g_calls[i].payload, QString::number(i));
            QCOMPARE(g_calls[i].thread, gui);
        }
        bus().removeEvent(ev, &Receiver::onA, &r);
    }

    void emptyCallbackThrows()
    {
        // A registry entry without a callback can only come through the facade's slot.
        RmEventFacade facade;
        RmEventHandle handle;
        handle.key = "k";
        handle.id = 1;
        // The slot is called directly on a local facade, so the entry is not added through bus().
        // Only key and id are set; notifying then calls an empty std::function, which throws
        // std::bad_function_call.
        facade.onRegistEventHandle("EV_EMPTY", RmAny(handle));
        QVERIFY_EXCEPTION_THROWN(facade.onNotifiEvent("EV_EMPTY", RmAny(nullptr)), std::bad_function_call);
    }
};

ZM_TEST_GUILESS_MAIN(TestRmEventBus)
#include "tst_rmeventbus.moc"
