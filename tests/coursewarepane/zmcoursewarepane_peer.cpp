// The pupil of the two-process lesson: signs in to the local relay, shows the
// courseware pane and reports on stdout what its pane shows:
//   "page <page> <step>" after every page report of its web view,
//   "shapes <page> <count> <x>,<y> <w>x<h>" after a drawing arrived (first point of the
//   last shape, size of the drawing layer).
// Arguments: <signal token> <courseware folder> (copied in as the lesson's material). The relay address comes from ZM_SIGNAL_RELAY_URL.
#include "panetestutil.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "utils/zmcommon.h"
#include "view/classroom/courseware/zmcoursewareview.h"
#include "view/classroom/web/webview/zmwebviewbase.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"

#include <kaliveengine.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (app.arguments().size() < 3) {
        say(QStringLiteral("error usage"));
        return 2;
    }
    if (!PaneTest::copyTree(app.arguments().at(2), getMaterialPath() + QStringLiteral("/1"))) {
        say(QStringLiteral("error courseware"));
        return 2;
    }
    KaLiveEngineManager::instance().setTestMode(true);
    PaneTest::setClass(1);
    const QString account = QString::number(PaneTest::StudentUid);
    ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
    session.init(QStringLiteral("zemiko-test"), app.arguments().at(1),
                 {QStringLiteral("pupil"), QStringLiteral("WIN32"), account, QStringLiteral("Debian 12"), QString(),
                  QStringLiteral("3.4.3")});

    ZmCoursewareView pane;
    pane.resize(1024, 868);
    pane.show();
    QObject::connect(pane.webView(), &ZmWebViewBase::onPageInfo, &app,
                     [](int, int page, int frame) { say(QStringLiteral("page %1 %2").arg(page).arg(frame)); });
    QObject::connect(pane.paintView()->canvas(), &ZmCoursewareCanvas::onCanvasUpdated, &app, [&pane] {
        ZmCoursewareCanvas *canvas = pane.paintView()->canvas();
        const QVector<ZmPaintShape> shapes = canvas->shapes(canvas->page());
        if (shapes.isEmpty() || shapes.last().points.isEmpty())
            return;
        const QPoint p = shapes.last().points.first();
        say(QStringLiteral("shapes %1 %2 %3,%4 %5x%6")
                .arg(canvas->page())
                .arg(shapes.size())
                .arg(p.x())
                .arg(p.y())
                .arg(pane.paintView()->width())
                .arg(pane.paintView()->height()));
    });
    QObject::connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImJoinSuccess, &app,
                     [] { say(QStringLiteral("joined")); });
    session.loginSignalChannel(QStringLiteral("room-5001"), QStringLiteral("unused"));

    // "quit" on stdin ends the pupil.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
            input.setEnabled(false);
            app.quit();
        }
    });
    return app.exec();
}
