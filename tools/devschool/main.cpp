/*
 * Runs the local school services as a console process. main() turns the command line into options,
 * starts the services, writes the client's files if asked to, prints the addresses and then stays
 * in the Qt event loop until a signal asks it to stop. The order matters: a port left open to
 * choice is known only after start() succeeds, so files and output follow it. Both client files go
 * through writePrivateFile(), which replaces a file only once its new content is complete.
 */
#include "devschool.h"
#include "devschoolrelay.h"
#include "devschoolapi.h"
#include "devschoolmedia.h"
#include "devschoolstorage.h"
#include "devschooltls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdio.h>
#include <cstdlib>
#include <thread>

namespace {
// Writes a file that is private from its creation on, then moves it over
// the old one.
bool writePrivateFile(const QString &path, const QByteArray &text)
{
    // The temporary file sits in the same folder, so rename() stays within one file system and
    // swaps the content in one step; a reader sees the old file or the new one.
    const QString temp = path + QStringLiteral(".new");
    QFile out;
    if (!devSchoolOpenPrivateFile(out, temp))
        return false;
    // flush() brings out write errors such as a full disk while the old file is still in place.
    const bool written = out.write(text) == text.size() && out.flush();
    out.close();
    if (!written || ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

// Merges what a client needs to talk to these services into its start-up
// options file, and writes the storage node list beside it.
bool writeClientOptions(const QString &path, DevSchool &school)
{
    QJsonObject options;
    QFile in(path);
    // A file that is missing or holds no JSON object leaves options empty, and the result then has
    // just the keys set below.
    if (in.open(QIODevice::ReadOnly))
        options = QJsonDocument::fromJson(in.readAll()).object();
    options.insert(QStringLiteral("url"), school.apiBaseUrl());
    options.insert(QStringLiteral("helpPageUrl"), school.baseUrl() + QStringLiteral("/web/question/help/index.html"));
    options.insert(QStringLiteral("teacherPageUrl"), school.baseUrl() + QStringLiteral("/"));
    options.insert(QStringLiteral("commentUrl"), school.httpsBaseUrl() + QStringLiteral("/"));
    options.insert(QStringLiteral("caCertificates"), school.caCertificatePath());
    // The storage host of courseware packages (the setting "acceUrl" may replace it).
    options.insert(QStringLiteral("materialHost"), QUrl(school.httpsBaseUrl()).authority());
    // Without the module the three keys keep the values they had in the file.
    if (auto *api = school.module<DevSchoolApi>()) {
        options.insert(QStringLiteral("appKeyTeacher"), api->appKey(QStringLiteral("teacher")));
        options.insert(QStringLiteral("appKeyStudent"), api->appKey(QStringLiteral("student")));
        options.insert(QStringLiteral("appKeyEmployee"), api->appKey(QStringLiteral("employee")));
    }
    if (auto *storage = school.module<DevSchoolStorage>())
        storage->addClientOptions(options, school.baseUrl());
    // The signalling relay and the live media broker.
    if (const DevSchoolRelay *relay = school.module<DevSchoolRelay>())
        options.insert(QStringLiteral("signalRelayUrl"), relay->url().toString());
    // Without an enabled broker the key is taken out, or an address from an earlier run would stay
    // in the merged file.
    if (const DevSchoolMedia *media = school.module<DevSchoolMedia>(); media && media->isEnabled())
        options.insert(QStringLiteral("liveBrokerUrl"), media->brokerUrl().toString());
    else
        options.remove(QStringLiteral("liveBrokerUrl"));
    // The options hold the application keys: written to a file that is private
    // from its creation on, then moved over the old one.
    if (!writePrivateFile(path, QJsonDocument(options).toJson()))
        return false;
    // The storage nodes that the materials window uploads recordings to, in
    // "upload.json" beside the options file (and so beside the program).
    if (school.module<DevSchoolStorage>()) {
        const QString base = school.baseUrl();
        const QJsonArray nodes{QJsonObject{
            {"nodeName", "Local storage"},
            {"bucketName", DevSchoolStorage::demoBucket()},
            {"endPoint", base + DevSchoolStorage::objectEndpointPath()},
            {"webUrl", base + DevSchoolStorage::publicPath() + QLatin1Char('/') + DevSchoolStorage::demoBucket()}}};
        // absolutePath() resolves a relative path: opts/client.json in /srv gives
        // /srv/opts/upload.json. The options file is already replaced by now, so a failure here
        // leaves the new options in place.
        if (!writePrivateFile(QFileInfo(path).absolutePath() + QStringLiteral("/upload.json"), QJsonDocument(nodes).toJson()))
            return false;
    }
    return true;
}
} // namespace

// Exits with 1 when the services cannot start, the client files cannot be written or the stop
// takes over five seconds; otherwise with the event loop's code, which is 0 after quit().
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("devschool"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local school services on 127.0.0.1"));
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("HTTP port (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption httpsOpt(QStringLiteral("https-port"), QStringLiteral("HTTPS port (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("Data folder."), QStringLiteral("dir"));
    QCommandLineOption clientOpt(QStringLiteral("client-options"),
                                 QStringLiteral("Write the addresses, the certificate to trust and the application keys "
                                                "into this start-up options file of the client (other keys are kept)."),
                                 QStringLiteral("file"));
    QCommandLineOption coursewareOpt(QStringLiteral("courseware"),
                                     QStringLiteral("Folder of the demo courseware package (demo.zip and demo/); "
                                                    "default: the one the build made."),
                                     QStringLiteral("dir"));
    QCommandLineOption faultsOpt(QStringLiteral("test-faults"),
                                 QStringLiteral("Offer the fault control routes (for tests only)."));
    QCommandLineOption noMediaOpt(QStringLiteral("no-media"), QStringLiteral("Do not start the SFU and the live media broker."));
    parser.addOptions({portOpt, httpsOpt, dataOpt, clientOpt, coursewareOpt, faultsOpt, noMediaOpt});
    parser.process(app);

    DevSchool::Options options;
    // Text that is not a number gives 0, the same as the default. The cast keeps the low 16 bits,
    // so 70000 becomes 4464.
    options.httpPort = quint16(parser.value(portOpt).toUInt());
    options.httpsPort = quint16(parser.value(httpsOpt).toUInt());
    options.dataDir = parser.value(dataOpt);
    options.coursewareDir = parser.value(coursewareOpt);
    options.faultRoutes = parser.isSet(faultsOpt);
    options.media = !parser.isSet(noMediaOpt);

    DevSchool school(options);
    if (!school.start()) {
        QTextStream(stderr) << "devschool: could not listen\n";
        return 1;
    }
    if (parser.isSet(clientOpt) && !writeClientOptions(parser.value(clientOpt), school)) {
        QTextStream(stderr) << "devschool: cannot write " << parser.value(clientOpt) << "\n";
        return 1;
    }
    QTextStream(stdout) << "http " << school.baseUrl() << "\n"
                        << "https " << school.httpsBaseUrl() << "\n"
                        << "api " << school.apiBaseUrl() << "\n";
    if (const DevSchoolRelay *relay = school.module<DevSchoolRelay>())
        QTextStream(stdout) << "relay " << relay->url().toString() << "\n";
    if (const DevSchoolMedia *media = school.module<DevSchoolMedia>(); media && media->isEnabled())
        QTextStream(stdout) << "media " << media->brokerUrl().toString() << "\n";
    // Stdout is fully buffered when it is a pipe, so the lines must be out before exec() starts
    // its wait.
    std::fflush(stdout);

    // A signal handler may only set a flag; the event loop notices it.
    static std::atomic<bool> stopRequested{false};
    // A handler must be a plain function, which a lambda without captures can become; the flag is
    // static so that it can be reached without one.
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    std::signal(SIGINT, [](int) { stopRequested = true; });
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    // A signal is noticed within about 100 ms. One that comes before exec() is kept in the flag
    // and acts on the first tick.
    stopPoll.start(100);
    const int rc = app.exec();
    // Stopping waits for requests in progress; whatever they do, the
    // process ends a few seconds after it was asked to.
    std::thread([] {
        // The thread starts before stop() so that it covers the whole wait. If stop() returns
        // sooner, main() returns and the process ends while this still sleeps.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::fputs("devschool: requests did not end in time, ending anyway\n", stderr);
        // _Exit skips destructors and exit handlers, which could clash with the main thread still
        // inside stop().
        std::_Exit(1);
    }).detach();
    school.stop();
    return rc;
}
