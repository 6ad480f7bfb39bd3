#include "zmtestmain.h"

#include "utils/zmsendthrottle.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace {

constexpr int kIntervalMs = 250;

// A throttle whose pauses the test ends, sending the value it was last given
// when that differs from the one it sent last.
class Bench
{
public:
    Bench()
        : throttle(
              kIntervalMs,
              [this] {
                  if (value == m_sent)
                      return false;
                  m_sent = value;
                  sent << QString::number(value);
                  return true;
              },
              [this](int ms, QObject *context, std::function<void()> end) {
                  lengths << ms;
                  m_running.append({context, end});
                  m_all.append(end);
              })
    {
    }

    // Ends the pauses begun and not yet ended.
    void endPauses()
    {
        const QList<Pause> running = std::exchange(m_running, {});
        for (const Pause &p : running)
            if (p.context)
                p.end();
    }
    // Calls the end of the first pause once more.
    void endFirstPauseAgain()
    {
        if (!m_all.isEmpty())
            m_all.first()();
    }

    int value = 0;
    QStringList sent;
    QVector<int> lengths;
    ZmSendThrottle throttle;

private:
    struct Pause
    {
        QPointer<QObject> context;
        std::function<void()> end;
    };
    int m_sent = 0;
    QList<Pause> m_running;
    QList<std::function<void()>> m_all;
};

} // namespace

class TestZmSendThrottle : public QObject
{
    Q_OBJECT

private slots:
    // Steps: a number is a new value requested, "|" ends the pauses that
    // run, "x" drops what waits, "<" ends the first pause again.
    void sends_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("pauses");
        QTest::newRow("first at once") << "1" << "1" << 1;
        QTest::newRow("the pause holds the rest, the latest at its end") << "1 2 3 |" << "1 3" << 2;
        QTest::newRow("each pause sends once") << "1 2 3 | 4 5 | 6 |" << "1 3 5 6" << 4;
        QTest::newRow("a quiet pause ends without a send") << "1 | |" << "1" << 1;
        QTest::newRow("after a quiet pause at once again") << "1 | 2" << "1 2" << 2;
        QTest::newRow("nothing new: no send, no pause") << "1 | 1 1 1" << "1" << 1;
        QTest::newRow("back to the sent value within the pause") << "1 2 1 |" << "1" << 1;
        QTest::newRow("a dropped request does not go out") << "1 2 x |" << "1" << 1;
        QTest::newRow("a request after a drop does") << "1 2 x 3 |" << "1 3" << 2;
        QTest::newRow("a drop leaves the pause running") << "1 x 2" << "1" << 1;
        QTest::newRow("an old pause's end does not end the new one") << "1 2 | 3 <" << "1 2" << 2;
        QTest::newRow("the new pause's own end does") << "1 2 | 3 < |" << "1 2 3" << 3;
    }
    void sends()
    {
        QFETCH(QString, steps);
        QFETCH(QString, sent);
        QFETCH(int, pauses);
        Bench bench;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("|")) {
                bench.endPauses();
            } else if (step == QLatin1String("x")) {
                bench.throttle.drop();
            } else if (step == QLatin1String("<")) {
                bench.endFirstPauseAgain();
            } else {
                bench.value = step.toInt();
                bench.throttle.request();
            }
        }
        QCOMPARE(bench.sent.join(QLatin1Char(' ')), sent);
        QCOMPARE(bench.lengths, QVector<int>(pauses, kIntervalMs));
    }

    // Without a pause starter the pauses are timers: the held request goes
    // out once one has run out, and a throttle that goes away during a
    // pause sends nothing after.
    void timedPauses()
    {
        int value = 1;
        QList<int> sent;
        const auto make = [&] {
            return std::make_unique<ZmSendThrottle>(20, [&] {
                sent << value;
                return true;
            });
        };
        auto throttle = make();
        throttle->request();
        value = 2;
        throttle->request();
        QCOMPARE(sent, QList<int>{1});
        QTRY_COMPARE(sent, (QList<int>{1, 2}));

        sent.clear();
        throttle = make();
        throttle->request();
        throttle->request();
        QCOMPARE(sent, QList<int>{2});
        throttle.reset();
        QTest::qWait(100); // a timer left running would send from freed memory meanwhile
        QCOMPARE(sent, QList<int>{2});
    }
};

ZM_TEST_GUILESS_MAIN(TestZmSendThrottle)
#include "tst_zmsendthrottle.moc"
