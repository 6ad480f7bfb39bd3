// Received classroom messages on the GUI thread, as a hostile participant
// would send them:
//  - chat lines at 10,000 lines of history: each line handled and shown on
//    its own turn of the event loop (laid out and scrolled to), in lines per
//    second and the costliest line (goal: no line over 2 ms);
//  - the costliest single message of a hostile participant's set (a
//    1000-character line, a 2000-point scribble over the whole page, a page
//    revisit of a page full of such strokes): the longest the GUI thread is
//    held by one message (goal: at most 50 ms).
// A plain program with its own clock (no yardstick: the figures are the
// client's own costs against fixed goals).
#include "benchreport.h"

#include "agora/zmagoralivenotify.h"
#include "utils/zmappconfig.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"
#include "view/classroom/zmchatmodel.h"
#include "view/classroom/zmchatview.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const int kOwn = 26 * 8 + 1;
const int kOther = 27 * 8 + 1;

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

void chat(double *perSecond, double *worst, double *p99)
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
    std::vector<double> each;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < 500; ++i) {
        QElapsedTimer one;
        one.start();
        hub.dispatchMessage("chatcontrol", {{"userId", kOther}, {"content", lineText(i)}}, kOther, 0,
                            ZmAgoraLiveNotify::SenderVouched);
        QApplication::processEvents(); // the turn that lays the list out and scrolls
        each.push_back(ms(one.nsecsElapsed()));
    }
    *perSecond = 500.0 / (double(total.nsecsElapsed()) / 1e9);
    std::sort(each.begin(), each.end());
    *worst = each.back();
    *p99 = each.at(each.size() * 99 / 100);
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

    double perSecond = 0;
    double worst = 0;
    double p99 = 0;
    chat(&perSecond, &worst, &p99);
    benchreport::info("chat lines per second at 10,000 lines", perSecond, "each handled and shown on its own turn");
    benchreport::report("chat line at 10,000 lines (worst, ms)", worst, benchreport::Goal::AtMost, 2.0,
                        "p99 " + std::to_string(p99) + " ms");
    const double stall = hostileMessages();
    benchreport::report("longest GUI stall per hostile message (ms)", stall, benchreport::Goal::AtMost, 50.0,
                        "1000-character line at 10,000 lines; 2000-point scribbles; page revisit turns");
    return 0;
}
