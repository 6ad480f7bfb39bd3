// A student's day of 3,000 lessons (a 1.2 MB list reply) from the local school
// services, shown in the main window's lesson list:
//  - the longest stall of the GUI thread (a 10 ms timer's longest gap) from
//    the day's selection until its list and the details of the cards in view
//    are in, then while the list is scrolled through a screen per turn of
//    the event loop to its end (goal: at most 50 ms);
//  - the cards alive and the memory taken (resident size) at 3,000 lessons
//    against 30: memory in proportion to what is shown, not to the day.
// The school services run in a second process (this program started with
// --school), so that the figures are the client's alone. A plain program
// with its own clock, run under the offscreen platform.
#include "benchreport.h"
#include "benchschool.h"

#include "devschoolapi.h"
#include "devschooldata.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/zmlessonlistitem.h"
#include "view/main/zmstudentlessonlistdelegate.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QListWidget>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Runs the event loop until done() holds (or a minute passed), and gives the
// longest gap between the beats of a 10 ms timer meanwhile, in ms.
double longestStall(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worst = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    beat.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > 60000)
            loop.quit();
    });
    poll.start();
    loop.exec();
    worst = std::max(worst, clock.elapsed() - last);
    return double(worst);
}

bool signIn(const QString &appKey)
{
    bool ok = false;
    QEventLoop loop;
    ZmHttpRequest *r = apiAuthLogin(QStringLiteral("student"), QStringLiteral("student123"), appKey,
                                    QStringLiteral("student"), QStringLiteral("mac"));
    QObject::connect(r, &ZmHttpRequest::onSuccess, [&](const QString &reply) {
        const QString token = QJsonDocument::fromJson(reply.toUtf8()).object().value("data").toObject().value("token").toString();
        setApiToken(token);
        ok = !token.isEmpty();
        loop.quit();
    });
    QObject::connect(r, &ZmHttpRequest::onFail, [&] { loop.quit(); });
    loop.exec();
    return ok;
}

struct Day
{
    QDate date;
    int lessons = 0;
};

struct Result
{
    double loadStall = 0;
    double scrollStall = 0;
    int cards = 0;
    int scrolledTo = 0; // the scroll bar's end, in its units (0: never scrolled)
    double mb = 0;
};

Result showDay(const Day &day, ZmMaterialManager *materials, ZmLessonClock clock)
{
    Result result;
    QDialog window;
    Ui::ZmMainWidget form;
    form.setupUi(&window);
    form.loadingWidget->hide();
    // The lessons page, as a student sees it after signing in.
    form.stakedWidget->setCurrentWidget(form.pageCourse);
    window.show();
    {
        // The window's own first showing is over before the day is chosen.
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    ZmLessonListOptions options;
    options.materials = materials;
    options.clock = clock;
    options.playVideos = [](const QStringList &) {};
    ZmStudentLessonListDelegate list(&form, options);
    list.selectDate(day.date);
    result.loadStall = longestStall([&] {
        return list.isCached(day.date) && list.view()->lessonCount() == day.lessons
               && list.detailRequests()->runningCount() == 0 && list.detailRequests()->waitingCount() == 0
               && ZmHttpRequest::liveCount() == 0;
    });
    // A screen further per turn, to the end, once the list has its range
    // (the list lays its rows out in a later turn).
    QScrollBar *bar = form.listCourse->verticalScrollBar();
    result.scrollStall = longestStall([&] {
        if (bar->maximum() <= 0)
            return false;
        if (bar->value() >= bar->maximum()) {
            result.scrolledTo = bar->maximum();
            return ZmHttpRequest::liveCount() == 0 && !list.view()->isMakingCards();
        }
        bar->setValue(bar->value() + bar->pageStep());
        return false;
    });
    result.cards = list.view()->cards().size();
    result.mb = residentMb();
    return result;
}

// The school process: the services, seeded with the two days, until its
// standard input closes. Says where they are on its standard output:
// "ready <tab> API base <tab> CA certificate <tab> student app key".
int runSchool(int argc, char *argv[], const QDate &small, int smallLessons, const QDate &big, int bigLessons)
{
    QCoreApplication app(argc, argv);
    benchschool::quietLog();
    DevSchool school;
    if (!benchschool::start(school))
        return 1;
    {
        DevSchoolData &data = school.module<DevSchoolApi>()->data();
        std::lock_guard<std::mutex> lock(data.mutex());
        const DevSchoolLesson *found = data.findLesson(5001);
        if (!found)
            return 1;
        const DevSchoolLesson model = *found; // the list grows below
        int id = 30000;
        for (const auto &d : {std::make_pair(small, smallLessons), std::make_pair(big, bigLessons)}) {
            const qint64 midnight = QDateTime(d.first, QTime(0, 5), Qt::LocalTime).toMSecsSinceEpoch();
            for (int i = 0; i < d.second; ++i) {
                DevSchoolLesson l = model;
                l.tchLessonId = id++;
                l.name = QStringLiteral("Lesson %1 of a long day").arg(i);
                l.englishName = l.name;
                l.startTime = midnight + qint64(i) * 86000000 / d.second;
                l.endTime = l.startTime + 25 * 60 * 1000;
                l.videoUrls = QStringList{QStringLiteral("/files/courseware/demo/data/pres/clip1.mp4")};
                data.lessons().append(l);
            }
        }
    }
    std::printf("ready\t%s\t%s\t%s\n", qPrintable(school.apiBaseUrl()), qPrintable(school.caCertificatePath()),
                qPrintable(school.module<DevSchoolApi>()->appKey(QStringLiteral("student"))));
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    school.stop();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QDate today = QDate::currentDate();
    const Day small{today.addDays(-60), 30};
    const Day big{today.addDays(-50), 3000};
    if (argc > 1 && qstrcmp(argv[1], "--school") == 0)
        return runSchool(argc, argv, small.date, small.lessons, big.date, big.lessons);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchschool::quietLog();
    QProcess school;
    school.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    school.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--school")});
    QList<QByteArray> where;
    while (school.waitForReadyRead(60000)) {
        if (!school.canReadLine())
            continue;
        where = school.readLine().trimmed().split('\t');
        break;
    }
    if (where.size() != 4 || where.at(0) != "ready") {
        std::fprintf(stderr, "cannot start the local school services\n");
        return 1;
    }
    benchschool::trust(QString::fromUtf8(where.at(2)));
    setApiBaseUrl(QString::fromUtf8(where.at(1)));
    if (!signIn(QString::fromUtf8(where.at(3)))) {
        std::fprintf(stderr, "cannot sign in\n");
        return 1;
    }

    ZmMaterialManager materials;
    ZmLessonClock clock;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    clock.serverNow = [now] { return now; };
    clock.localToday = [today] { return today; };

    const double before = residentMb();
    const Result few = showDay(small, &materials, clock);
    const Result many = showDay(big, &materials, clock);
    school.closeWriteChannel();
    school.waitForFinished(30000);
    const double worst = std::max(many.loadStall, many.scrollStall);
    benchreport::report("lesson list: longest GUI stall, 3,000 lessons", worst, benchreport::Goal::AtMost, 50,
                        "ms; load " + std::to_string(int(many.loadStall)) + ", scroll to the end "
                            + std::to_string(int(many.scrollStall)) + " (30 lessons: "
                            + std::to_string(int(std::max(few.loadStall, few.scrollStall))) + ")");
    benchreport::info("lesson list: cards alive at the end, 3,000 lessons", many.cards,
                      "30 lessons: " + std::to_string(few.cards) + "; scrolled to " + std::to_string(many.scrolledTo)
                          + " (30 lessons: " + std::to_string(few.scrolledTo) + ")");
    const double grown = many.mb - before;
    const double grownFew = few.mb - before;
    benchreport::report("lesson list: memory, 3,000 lessons over 30", grown / std::max(1.0, grownFew),
                        benchreport::Goal::AtMost, 3,
                        "client resident MB grown " + std::to_string(int(grown)) + " against "
                            + std::to_string(int(grownFew)));
    return 0;
}
