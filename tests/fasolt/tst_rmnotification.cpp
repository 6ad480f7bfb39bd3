/*
 * Exercises the notification hub behind Facade::instance(): who receives a name, in what order,
 * what a removal leaves behind, and how proxies are found by name. The logging handlers append one
 * line per delivery to g_log, and the delivery tests compare that list with the expected sequence.
 * The hub outlives each test while the handlers are locals, so a test unregisters them before it
 * returns.
 */
#include "zmtestmain.h"

#include "rmnotification.h"

namespace {
QStringList g_log;

class LogObserver : public IObserver
{
public:
    explicit LogObserver(const QString &n) : name(n) {}
    void handleNotification(INotification *n) override
    {
        // Gives lines such as "second:n1:b"; a body that does not convert to QString leaves the
        // last part empty.
        g_log << name + ":" + n->getNotificationName() + ":" + n->getBody().value<QString>();
        last = n;
    }
    QString name;
    INotification *last = nullptr;
};

class LogCommand : public Command
{
public:
    void execute(INotification *n) override
    {
        g_log << "cmd:" + n->getNotificationName();
        last = n;
    }
    // Compared by address only, never dereferenced after the send.
    INotification *last = nullptr;
};

class LogMediator : public Mediator
{
public:
    LogMediator() : Mediator("med") {}
    void handleNotification(INotification *n) override { g_log << "med:" + n->getNotificationName(); }
};
} // namespace

class TestRmNotification : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, so no lines carry over.
    void init() { g_log.clear(); }

    void laterObserverReplacesEarlier()
    {
        LogObserver first("first"), second("second");
        Facade::instance().registObserver("n1", &first);
        Facade::instance().registObserver("n1", &second);
        Notifier().sendNotification("n1", QString("b"));
        QCOMPARE(g_log, QStringList({"second:n1:b"}));
        // Removal goes by name alone, and first does not come back: the next send logs nothing.
        Facade::instance().removeObserver("n1");
        g_log.clear();
        Notifier().sendNotification("n1", QString("b"));
        Notifier().sendNotification("nobody", QString("b"));
        QVERIFY(g_log.isEmpty());
    }

    void mediatorStaysObserverAfterRemoval()
    {
        LogMediator m;
        m.appendNotification("a");
        m.appendNotification("b");
        Facade::instance().registMediator(&m);
        QCOMPARE(Facade::instance().getMediator("med"), static_cast<IMediator *>(&m));
        m.sendNotification("a", QString());
        m.sendNotification("b", QString());
        Facade::instance().removeMediator(&m);
        QVERIFY(Facade::instance().getMediator("med") == nullptr);
        // removeMediator ends only the lookup by name; the subscription to "a" still delivers,
        // hence the third log entry.
        m.sendNotification("a", QString());
        QCOMPARE(g_log, QStringList({"med:a", "med:b", "med:a"}));
        // Drops the subscriptions that removeMediator left, before m is destroyed.
        Facade::instance().removeObserver("a");
        Facade::instance().removeObserver("b");
    }

    void observerThenCommandWithSameNotification()
    {
        LogObserver o("obs");
        LogCommand c;
        Facade::instance().registObserver("both", &o);
        Facade::instance().registCommand("both", &c);
        Notifier().sendNotification("both", QString("x"));
        QCOMPARE(g_log, QStringList({"obs:both:x", "cmd:both"}));
        // Observer and command were handed the same notification object, the observer first.
        QCOMPARE(o.last, c.last);
        Facade::instance().removeObserver("both");
        Facade::instance().removeCommand("both");
    }

    void proxies()
    {
        QVERIFY(Facade::instance().getProxy("never") == nullptr);
        Proxy p1("data"), p2("data");
        Facade::instance().registProxy(&p1);
        Facade::instance().registProxy(&p2);
        LogCommand c;
        QCOMPARE(c.getProxy("data"), static_cast<IProxy *>(&p2));
        // p2 had replaced p1 under "data", so the name is now empty.
        Facade::instance().removeProxy(&p2);
        QVERIFY(Facade::instance().getProxy("data") == nullptr);
    }

    void notificationCopiesBody()
    {
        Notification a("n", QString("one"));
        Notification b("m", QString("two"));
        // Assignment overwrites both name and body: "m"/"two" becomes "n"/"one".
        b = a;
        QCOMPARE(b.getNotificationName(), QString("n"));
        QCOMPARE(b.getBody().value<QString>(), QString("one"));
    }
};

ZM_TEST_GUILESS_MAIN(TestRmNotification)
#include "tst_rmnotification.moc"
