// Received classroom messages on the GUI thread, as a hostile participant
// would send them:
//  - chat lines at 10,000 lines of history: each line handled and shown on
//    its own turn of the event loop (measured, scrolled to, painted), in
//    lines per second and the costliest line (goal: no line over 2 ms). The
//    cost of a line is the GUI thread's processor time for it (on a loaded
//    machine the wall time also holds other programs' turns; it is given
//    beside it);
//  - a line at 10,000 against one at 100 lines of history, in interleaved
//    pairs: a line's cost does not grow with the history;
//  - the longest stall of the GUI thread (a 10 ms timer's longest gap) while
//    the hostile participant's whole set comes in as it does over the wire,
//    a burst of frames per turn of the event loop, on the relay path and the
//    live path at once, at 10,000 lines of history (goal: at most 50 ms);
//  - the costliest single message of that set (a 1000-character line, a
//    2000-point scribble over the whole page, a page revisit of a page full
//    of such strokes).
// A plain program with its own clock (the figures are the client's own costs
// against fixed goals).
#include "benchreport.h"

#include "agora/zmagoralivenotify.h"
#include "agora/zmagoramessagemanager.h"
#include "utils/zmappconfig.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"
#include "view/classroom/zmchatmodel.h"
#include "view/classroom/zmchatview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

const int kOwn = 26 * 8 + 1;
const int kOther = 27 * 8 + 1;
const int kTeacher = 25 * 8;

QString lineText(int i)
{
    // Short and long lines, Latin and CJK.
    const int n = 10 + (i * 37) % 190;
    return i % 3 ? QString(n, QChar(0x4e2d)) : QString(n, QLatin1Char('w'));
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Processor time of the calling thread, in nanoseconds.
qint64 threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void fill(ZmChatView &view, int lines)
{
    for (int i = 0; i < lines; ++i)
        view.handle("chatcontrol", {{"userId", kOther}, {"content", lineText(i)}}, kOther, 0);
    QApplication::processEvents();
}

struct ChatFigures
{
    double perSecond = 0;
    double worstCpu = 0;
    double p99Cpu = 0;
    double worstWall = 0;
    double p99Wall = 0;
};

ChatFigures chat()
{
    ZmChatView view;
    view.show();
    QApplication::processEvents();
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    for (int i = 0; i < 10000; ++i) {
        hub.dispatchMessage("chatcontrol", {{"userId", kOther}, {"content", lineText(i)}}, kOther, 0,
                            ZmAgoraLiveNotify::SenderVouched);
        if (i % 500 == 499)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    std::vector<double> cpu;
    std::vector<double> wall;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < 500; ++i) {
        QElapsedTimer one;
        one.start();
        const qint64 start = threadNs();
        hub.dispatchMessage("chatcontrol", {{"userId", kOther}, {"content", lineText(i)}}, kOther, 0,
                            ZmAgoraLiveNotify::SenderVouched);
        QApplication::processEvents(); // the turn that shows it
        cpu.push_back(ms(threadNs() - start));
        wall.push_back(ms(one.nsecsElapsed()));
    }
    ChatFigures f;
    f.perSecond = 500.0 / (double(total.nsecsElapsed()) / 1e9);
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    f.worstCpu = cpu.back();
    f.p99Cpu = cpu.at(cpu.size() * 99 / 100);
    f.worstWall = wall.back();
    f.p99Wall = wall.at(wall.size() * 99 / 100);
    return f;
}

// A line at 10,000 lines of history against a line at 100, in interleaved
// pairs of ten lines each (processor time per line, ms).
benchreport::PairRun historyPairs()
{
    ZmChatView longView;
    ZmChatView shortView;
    longView.move(0, 0);
    shortView.move(400, 0);
    longView.show();
    shortView.show();
    fill(longView, 10000);
    fill(shortView, 100);
    int next = 0;
    auto tenLines = [&next](ZmChatView &view) {
        const qint64 start = threadNs();
        for (int i = 0; i < 10; ++i, ++next) {
            view.handle("chatcontrol", {{"userId", kOther}, {"content", lineText(next)}}, kOther, 0);
            QApplication::processEvents();
        }
        return ms(threadNs() - start) / 10.0;
    };
    return benchreport::interleave(20, [&] { return tenLines(longView); }, [&] { return tenLines(shortView); });
}

QVector<QPoint> scribble(quint32 seed, int points, const QSize &page)
{
    QVector<QPoint> list;
    for (int i = 0; i < points; ++i) {
        seed = seed * 1103515245u + 12345u;
        list << QPoint(int((seed >> 8) % quint32(page.width())), int((seed >> 20) % quint32(page.height())));
    }
    return list;
}

double hostileMessages()
{
    double worst = 0;
    // A line of 1000 characters at 10,000 lines of history.
    {
        ZmChatView view;
        view.show();
        ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
        for (int i = 0; i < 10000; ++i)
            hub.dispatchMessage("chatcontrol", {{"userId", kOther}, {"content", lineText(i)}}, kOther, 0,
                                ZmAgoraLiveNotify::SenderVouched);
        QApplication::processEvents();
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            hub.dispatchMessage("chatcontrol", {{"userId", kOther}, {"content", QString(1000, QChar(0x4e2d))}}, kOther,
                                0, ZmAgoraLiveNotify::SenderVouched);
            QApplication::processEvents();
            worst = std::max(worst, ms(t.nsecsElapsed()));
        }
    }
    // Scribbles over the whole page, as the pane takes them in, and a page
    // revisit of a page full of them (each turn of the redraw).
    ZmCoursewarePaintView view;
    view.resize(1160, 870);
    view.show();
    ZmCoursewareCanvas *canvas = view.canvas();
    canvas->setPage(1);
    QApplication::processEvents(); // the window is up before the first message
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        ZmPaintShape shape;
        shape.color = Qt::red;
        shape.width = 4;
        shape.points = scribble(quint32(i + 1), 2000, view.size());
        ZmCoursewareCanvas::boundStroke(shape.points);
        canvas->addShape(shape);
        QApplication::processEvents();
        worst = std::max(worst, ms(t.nsecsElapsed()));
    }
    canvas->setPage(2);
    QElapsedTimer turn;
    turn.start();
    canvas->setPage(1);
    worst = std::max(worst, ms(turn.nsecsElapsed()));
    while (canvas->isRedrawing()) {
        turn.restart();
        QApplication::processEvents();
        worst = std::max(worst, ms(turn.nsecsElapsed()));
    }
    return worst;
}

// The longest gap between two firings of a 10 ms timer on the GUI thread.
class StallMonitor
{
public:
    StallMonitor()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop for a while (the monitor keeps firing).
void spin(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, &loop, &QEventLoop::quit);
    loop.exec();
}

QString frame(const QString &type, const QJsonObject &content, int userId, int sender)
{
    const QJsonObject e{{"type", type},
                        {"content", content},
                        {"userId", userId},
                        {"_msgId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {"_sender", sender}};
    return QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
}

// Stroke points as the drawing layer sends them, all over the page.
QJsonArray wireScribble(int points, quint32 seed)
{
    QJsonArray list;
    for (int i = 0; i < points; ++i) {
        seed = seed * 1103515245u + 12345u;
        list.append(QStringLiteral("%1,%2")
                        .arg(double((seed >> 8) % 1000) / 500.0 - 1.0)
                        .arg(-1.0 + 0.85 * double((seed >> 20) % 750) / 750.0));
    }
    return list;
}

// The hostile participant's whole set as it comes in: on the relay path
// under its own account (the steering commands paced to get past the rate
// limit, then the floods as fast as the socket takes them, a burst of 50
// frames per turn of the event loop), and on the live path claiming the
// teacher and itself (a burst of 50 per turn); meanwhile the lesson's
// teacher draws three 2000-point strokes and the page is revisited. At
// 10,000 lines of chat history. The longest stall of the GUI thread, in ms.
double hostileBursts()
{
    ZmChatView view;
    view.show();
    fill(view, 10000);
    ZmCoursewarePaintView paint;
    paint.resize(1160, 870);
    paint.move(330, 0);
    paint.show();
    ZmCoursewareCanvas *canvas = paint.canvas();
    canvas->setPage(1);
    spin(100); // the windows are up before the first message
    ZmAgoraMessageManager manager;
    const QString hostile = QString::number(kOther);
    const QString cjk(1000, QChar(0x4e2d));

    QStringList steering; // relay frames, paced
    const QJsonObject commands[] = {
        {{"contentType", "GiveAward"}, {"userId", kOwn}, {"number", 1000299}},
        {{"contentType", "CanDoodle"}, {"userId", kOwn}, {"open", 1}},
        {{"contentType", "CanDoodle"}, {"userId", kOther}, {"open", 1}},
        {{"contentType", "OpenVolume"}, {"userId", kOwn}, {"open", 0}},
        {{"contentType", "HandUp"}, {"userId", kOwn}, {"open", 1}},
        {{"contentType", "SetDevice"}, {"userId", kOwn}, {"type", "setCamera"}, {"deviceId", "x"}},
        {{"contentType", "QueryDevice"}, {"userId", kOwn}, {"queryId", kOther}},
        {{"contentType", "DeviceInfo"}, {"userId", kOther}, {"queryId", kTeacher}, {"cameraList", QJsonArray{}}},
        {{"contentType", "kickOff"}, {"userId", kOwn}},
    };
    for (const QJsonObject &c : commands)
        steering << frame("classcontrol", c, c.value("userId").toInt(), kOther);
    steering << frame("pptcontrol", {{"actionType", 0}, {"pageId", 3}, {"step", 0}}, 0, kOther)
             << frame("statecontrol", {{"actionType", 2}}, 0, kOther);
    for (quint32 i = 0; i < 3; ++i)
        steering << frame("doodlecontrol",
                          {{"actionType", 0}, {"color", "#ffff0000"}, {"pageId", 0}, {"points", wireScribble(2000, 11 + i)}},
                          0, kOther);
    steering << frame("doodlecontrol", {{"actionType", 2}, {"pageId", 0}}, 0, kOther)
             << frame("cmdcontrol", {{"type", "returnLogUrl"}, {"logurl", QString(900000, QLatin1Char('h'))}}, 0, kOther)
             << frame("cmdcontrol", {{"type", "getlog"}}, kOwn, kOther);
    QStringList flood; // relay frames, as fast as the socket takes them
    for (int i = 0; i < 300; ++i)
        flood << frame("chatcontrol", {{"userId", kOther}, {"content", cjk}}, 0, kOther);
    for (int i = 0; i < 300; ++i)
        flood << frame("classcontrol", {{"contentType", "GiveAward"}, {"userId", kOwn}, {"number", i}}, 0, kOther);
    QStringList live; // live path frames: any sender may be claimed there
    live << frame("pptcontrol", {{"actionType", 0}, {"pageId", 4}, {"step", 0}}, 0, kTeacher)
         << frame("doodlecontrol", {{"actionType", 2}, {"pageId", 0}}, 0, kTeacher)
         << frame("classcontrol", {{"contentType", "GiveAward"}, {"userId", kOwn}, {"number", 77}}, 0, kTeacher)
         << frame("classcontrol", {{"contentType", "kickOff"}, {"userId", kOwn}}, kOwn, kTeacher);
    for (int i = 0; i < 1000; ++i)
        live << frame("chatcontrol", {{"userId", kOther}, {"content", cjk}}, 0, kOther);

    StallMonitor monitor;
    spin(50);
    // Steering: ten frames per burst, a burst every 1.1 s (below the rate
    // limit, so that every one reaches the handlers).
    for (int i = 0; i < steering.size(); i += 10) {
        for (const QString &f : steering.mid(i, 10))
            manager.onMessage(f, hostile);
        spin(1100);
    }
    // The floods on both paths at once, and the teacher's drawings.
    int relayAt = 0;
    int liveAt = 0;
    quint32 stroke = 0;
    while (relayAt < flood.size() || liveAt < live.size()) {
        for (int i = 0; i < 50 && relayAt < flood.size(); ++i)
            manager.onMessage(flood.at(relayAt++), hostile);
        spin(1);
        for (int i = 0; i < 50 && liveAt < live.size(); ++i)
            manager.onLiveChannelMessage(live.at(liveAt++));
        spin(1);
        if (stroke < 3) {
            ZmPaintShape shape;
            shape.color = Qt::blue;
            shape.width = 4;
            shape.points = scribble(stroke + 101, 2000, paint.size());
            ZmCoursewareCanvas::boundStroke(shape.points);
            canvas->addShape(shape);
            ++stroke;
            spin(1);
        }
    }
    canvas->setPage(2);
    spin(1);
    canvas->setPage(1);
    while (canvas->isRedrawing())
        spin(1);
    spin(50);
    return double(monitor.longest());
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ZmAppUserInfo own;
    own.uid = kOwn;
    own.id = kOwn / 8;
    own.type = 1;
    ZmAppConfig::instance().setUserInfo(own);

    const ChatFigures c = chat();
    benchreport::info("chat lines per second at 10,000 lines", c.perSecond, "each handled and shown on its own turn");
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "GUI thread processor time, p99 %.2f ms; wall time worst %.2f ms, p99 %.2f ms", c.p99Cpu,
                  c.worstWall, c.p99Wall);
    benchreport::report("chat line at 10,000 lines (worst, ms)", c.worstCpu, benchreport::Goal::AtMost, 2.0, detail);
    const benchreport::PairRun pairs = historyPairs();
    benchreport::info("chat line at 10,000 over at 100 lines of history", pairs.ratioSpread().median,
                      benchreport::describe(pairs.ratioSpread(), pairs.ratio.size()) + "; at 10,000: " +
                          benchreport::describe(pairs.aSpread(), pairs.a.size(), " ms"));
    const double bursts = hostileBursts();
    benchreport::report("longest GUI stall under the hostile participant (ms)", bursts, benchreport::Goal::AtMost,
                        50.0,
                        "10 ms timer's longest gap; relay and live floods in bursts of 50, paced steering, "
                        "teacher's 2000-point strokes, page revisit; 10,000 lines of history");
    const double single = hostileMessages();
    benchreport::info("costliest single hostile message (ms)", single,
                      "1000-character line at 10,000 lines; 2000-point scribble; page revisit turn");
    return 0;
}
