// A student's day of 3,000 lessons (a 1.2 MB list reply) from the local school
// services, shown in the main window's lesson list:
//  - the longest stall of the GUI thread (a 10 ms timer's longest gap) from
//    the day's selection until its list and the details of the cards in view
//    are in, then while the list is scrolled through a screen per turn of
//    the event loop to its end (goal: at most 50 ms);
//  - the cards alive and the memory taken (resident size) at 3,000 lessons
//    against 30: memory in proportion to what is shown, not to the day.
// A plain program with its own clock, run under the offscreen platform.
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

bool signIn(DevSchool &school)
{
    bool ok = false;
    QEventLoop loop;
    ZmHttpRequest *r = apiAuthLogin(QStringLiteral("student"), QStringLiteral("student123"),
                                    school.module<DevSchoolApi>()->appKey(QStringLiteral("student")),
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
    double mb = 0;
};

Result showDay(const Day &day, ZmMaterialManager *materials, ZmLessonClock clock)
{
    Result result;
    QDialog window;
    Ui::ZmMainWidget form;
    form.setupUi(&window);
    form.loadingWidget->hide();
    window.show();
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
    // A screen further per turn, to the end.
    QScrollBar *bar = form.listCourse->verticalScrollBar();
    result.scrollStall = longestStall([&] {
        if (bar->value() >= bar->maximum())
            return ZmHttpRequest::liveCount() == 0;
        bar->setValue(bar->value() + bar->pageStep());
        return false;
    });
    result.cards = list.view()->cards().size();
    result.mb = residentMb();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchschool::quietLog();
    DevSchool school;
    if (!benchschool::start(school))
        return 1;
    benchschool::trust(school.caCertificatePath());
    setApiBaseUrl(school.apiBaseUrl());
    if (!signIn(school)) {
        std::fprintf(stderr, "cannot sign in\n");
        return 1;
    }

    const QDate today = QDate::currentDate();
    const Day small{today.addDays(-60), 30};
    const Day big{today.addDays(-50), 3000};
    {
        DevSchoolData &data = school.module<DevSchoolApi>()->data();
        std::lock_guard<std::mutex> lock(data.mutex());
        const DevSchoolLesson *found = data.findLesson(5001);
        if (!found)
            return 1;
        const DevSchoolLesson model = *found; // the list grows below
        int id = 30000;
        for (const Day &d : {small, big}) {
            const qint64 midnight = QDateTime(d.date, QTime(0, 5), Qt::LocalTime).toMSecsSinceEpoch();
            for (int i = 0; i < d.lessons; ++i) {
                DevSchoolLesson l = model;
                l.tchLessonId = id++;
                l.name = QStringLiteral("Lesson %1 of a long day").arg(i);
                l.englishName = l.name;
                l.startTime = midnight + qint64(i) * 86000000 / d.lessons;
                l.endTime = l.startTime + 25 * 60 * 1000;
                l.videoUrls = QStringList{QStringLiteral("/files/courseware/demo/data/pres/clip1.mp4")};
                data.lessons().append(l);
            }
        }
    }
    ZmMaterialManager materials;
    ZmLessonClock clock;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    clock.serverNow = [now] { return now; };
    clock.localToday = [today] { return today; };

    const double before = residentMb();
    const Result few = showDay(small, &materials, clock);
    const Result many = showDay(big, &materials, clock);
    const double worst = std::max(many.loadStall, many.scrollStall);
    benchreport::report("lesson list: longest GUI stall, 3,000 lessons", worst, benchreport::Goal::AtMost, 50,
                        "ms; load " + std::to_string(int(many.loadStall)) + ", scroll to the end "
                            + std::to_string(int(many.scrollStall)) + " (30 lessons: "
                            + std::to_string(int(std::max(few.loadStall, few.scrollStall))) + ")");
    benchreport::info("lesson list: cards alive at the end, 3,000 lessons", many.cards,
                      "30 lessons: " + std::to_string(few.cards));
    const double grown = many.mb - before;
    const double grownFew = few.mb - before;
    benchreport::report("lesson list: memory, 3,000 lessons over 30", grown / std::max(1.0, grownFew),
                        benchreport::Goal::AtMost, 3,
                        "resident MB grown " + std::to_string(int(grown)) + " against " + std::to_string(int(grownFew)));
    return 0;
}
