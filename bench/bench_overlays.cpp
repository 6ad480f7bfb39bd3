// A courseware page of 64 picture overlays of one 4096 x 4096 PNG, on a page
// of 1280 x 960, as a hostile package can list them: the longest stall of the
// GUI thread (a 10 ms timer's longest gap) from showing the page until every
// picture within the page's budget is decoded (goal: at most 50 ms), the time
// until then, and the process's peak resident memory (goal: under 500 MB).
// A plain program with its own clock.
#include "benchreport.h"

#include "view/classroom/web/webview/zmwebviewbase.h"
#include "view/classroom/web/zmwebdecorator.h"
#include "view/classroom/web/zmwebitem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

class PlainView : public ZmWebViewBase
{
public:
    void loadUrl(const QString &) override {}
    void reload() override {}
    void prev() override {}
    void next() override {}
    void jumpToAnim(int, int) override {}
    void runJs(const QString &) override {}
    int getCurPage() override { return 1; }
    int getCurFrame() override { return 0; }
    int getTotalPage() override { return 1; }
    QString getUrl() override { return QString(); }
};

// Reads the kernel's high-water mark of resident memory. The line holds a label, padding, a number
// and a unit, so the six characters of the label are cut, the padding trimmed and the first field
// taken as kB. Returns 0 when the file or the line is missing.
qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before QApplication, which picks its platform plugin when it is constructed. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("course"));
    QDir().mkpath(folder + QStringLiteral("/plugins"));
    {
        // At 4 bytes a pixel this image takes 64 MB. The block frees it before the page is shown,
        // but a high-water mark never falls, so it still counts in both memory figures.
        QImage big(4096, 4096, QImage::Format_RGB32);
        big.fill(Qt::yellow);
        big.save(folder + QStringLiteral("/p.png"));
    }
    const qint64 fileKb = QFile(folder + QStringLiteral("/p.png")).size() / 1024;
    QJsonArray overlays;
    for (int i = 0; i < 64; ++i)
        overlays.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"data", "/p.png"}, {"type", 1},
                                    {"x", 0}, {"y", 0}, {"w", 10000}, {"h", 10000}});
    QFile index(folder + QStringLiteral("/plugins/index.json"));
    index.open(QIODevice::WriteOnly);
    index.write(QJsonDocument(QJsonObject{{"data", QJsonArray{QJsonObject{{"page", 1}, {"frame", 0}, {"data", overlays}}}}})
                    .toJson(QJsonDocument::Compact));
    index.close();

    PlainView view;
    view.resize(1280, 960);
    view.show();
    ZmWebDecorator decorator(&view);
    decorator.load(folder + QStringLiteral("/template.html"));
    const qint64 baseKb = peakResidentKb();

    // The longest gap of a 10 ms timer while the page comes up.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer monitor;
    monitor.setInterval(10);
    monitor.setTimerType(Qt::PreciseTimer);
    // A blocked event loop delivers the tick late: ticks at 10, 20 and 95 ms give a longest gap of
    // 75. An unblocked loop therefore still reads about 10, not 0.
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    monitor.start();
    // Lets the timer tick before the page is shown, so that last is recent and the first gap
    // measures showPage rather than the setup.
    QEventLoop settle;
    QTimer::singleShot(50, &settle, &QEventLoop::quit);
    settle.exec();

    const qint64 start = clock.elapsed();
    decorator.showPage(1, 0);
    // One picture at the full size of the view in 32-bit pixels: 1280 x 960 x 4 = 4915200 bytes.
    // The division rounds down, so a budget of 64 MB, for example, would hold 13.
    const qint64 each = qint64(view.width()) * view.height() * 4;
    const int budgeted = int(std::min<qint64>(64, ZmWebDecorator::MaxPictureBytesPerPage / each));
    const auto decodedCount = [&] {
        int n = 0;
        // The cast is unchecked and relies on the index listing nothing but picture overlays of
        // type 1.
        for (ZmWebItem *item : decorator.items())
            n += !static_cast<ZmWebImageItem *>(item)->picture().isNull();
        return n;
    };
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // After two minutes the wait ends even if pictures are missing; the count in the detail
        // text then shows it.
        if (decodedCount() >= budgeted || clock.elapsed() - start > 120000)
            wait.quit();
    });
    poll.start(5);
    wait.exec();
    const qint64 shownMs = clock.elapsed() - start;
    // The monitor still runs here, so a stall just after the last decode is caught too, while
    // shownMs is already fixed.
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    char detail[200];
    std::snprintf(detail, sizeof detail, "%d of 64 overlays decoded (page budget %lld MB), PNG of %lld KB",
                  decodedCount(), static_cast<long long>(ZmWebDecorator::MaxPictureBytesPerPage >> 20),
                  static_cast<long long>(fileKb));
    benchreport::report("64 overlays of a 4096x4096 picture: longest GUI stall (ms)", double(longest),
                        benchreport::Goal::AtMost, 50, detail);
    benchreport::info("64 overlays of a 4096x4096 picture: time until shown (ms)", double(shownMs),
                      "decoded at the size shown, off the GUI thread");
    benchreport::report("64 overlays of a 4096x4096 picture: peak resident memory (MB)", double(peakResidentKb()) / 1024,
                        benchreport::Goal::Below, 500,
                        "before the page: " + std::to_string(baseKb / 1024) + " MB");
    return 0;
}
