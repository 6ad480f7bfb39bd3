/*
 * Checks a type-erased value holder: when it counts as empty, who owns the content and which reads
 * are allowed. Ownership is measured with Tracked, whose static counter rises on construction and
 * falls on destruction, so a test can compare the number of live copies after each step. Reads
 * with a wrong type go through throwsErrorType, which turns the expected exception into a bool.
 */
#include "zmtestmain.h"

#include "rmany.h"

#include <QVariantMap>

namespace {
// Counts live instances so that exactly-once destruction can be checked.
struct Tracked
{
    static int alive;
    int v = 0;
    explicit Tracked(int value) : v(value) { ++alive; }
    // Copies must count too, or destroying a clone would push the counter below the real number.
    Tracked(const Tracked &o) : v(o.v) { ++alive; }
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

struct Base { int x = 1; };
struct Derived : Base { int y = 2; };

// Compares the text by content, not by pointer; an exception of another type is not caught here
// and reaches the caller.
bool throwsErrorType(const std::function<void()> &f)
{
    try {
        f();
    } catch (const char *text) {
        return QByteArray(text) == "error type";
    }
    return false;
}
} // namespace

class TestRmAny : public QObject
{
    Q_OBJECT
private slots:
    void emptyValues()
    {
        RmAny empty;
        QVERIFY(empty.isNull());
        QVERIFY(empty.copy() == nullptr);
        RmAny copied(empty);
        QVERIFY(copied.isNull());
        QVERIFY(throwsErrorType([&] { empty.value<int>(); }));

        RmAny fromNull(nullptr);
        QVERIFY(!fromNull.isNull());
        QCOMPARE(fromNull.value<std::nullptr_t>(), nullptr);
    }

    void ownershipAndExactlyOnceDestruction()
    {
        {
            RmAny a(Tracked(7));
            QCOMPARE(Tracked::alive, 1);
            RmAny b(a);
            QCOMPARE(Tracked::alive, 2); // copies clone, never share
            // The caller owns the clone that copy() returns: 2 + 1 = 3 until the delete below.
            RmBaseContent *raw = a.copy();
            QCOMPARE(Tracked::alive, 3);
            delete raw;
            QCOMPARE(Tracked::alive, 2);

            RmAny c;
            c = a;
            QCOMPARE(Tracked::alive, 3);
            a = RmAny(); // empties and destroys the old holder once
            QVERIFY(a.isNull());
            QCOMPARE(Tracked::alive, 2);
            QCOMPARE(c.value<Tracked>().v, 7);
            QCOMPARE(b.value<Tracked>().v, 7);
        }
        QCOMPARE(Tracked::alive, 0);
    }

    void selfAssignmentKeepsHolder()
    {
        RmAny a(QString("x"));
        RmBaseContent *before = a.copy();
        const RmAny &alias = a;
        a = alias;
        QCOMPARE(a.value<QString>(), QString("x"));
        delete before;

        {
            RmAny s(Tracked(3));
            const RmAny &same = s;
            s = same;
            // Exactly one must remain: 0 would mean the content was destroyed, 2 that a clone was
            // left over.
            QCOMPARE(Tracked::alive, 1);
        }
        QCOMPARE(Tracked::alive, 0);
    }

    void assignmentIsIndependent()
    {
        RmAny *a = new RmAny(QString("hello"));
        RmAny b(42);
        b = *a;
        // The source is gone before b is read, so b must hold its own content by now.
        delete a;
        QCOMPARE(b.value<QString>(), QString("hello"));
    }

    void typedRead()
    {
        RmAny s(QString("text"));
        QCOMPARE(s.value<QString>(), QString("text"));
        QVERIFY(throwsErrorType([&] { s.value<QVariantMap>(); }));

        RmAny d(Derived{});
        QVERIFY(throwsErrorType([&] { d.value<Base>(); })); // exact type only
        QCOMPARE(d.value<Derived>().y, 2);
    }
};

ZM_TEST_GUILESS_MAIN(TestRmAny)
#include "tst_rmany.moc"
