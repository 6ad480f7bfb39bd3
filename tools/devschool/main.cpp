#include "devschool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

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
    parser.addOptions({portOpt, httpsOpt, dataOpt});
    parser.process(app);

    DevSchool::Options options;
    options.httpPort = quint16(parser.value(portOpt).toUInt());
    options.httpsPort = quint16(parser.value(httpsOpt).toUInt());
    options.dataDir = parser.value(dataOpt);

    DevSchool school(options);
    if (!school.start()) {
        QTextStream(stderr) << "devschool: could not listen\n";
        return 1;
    }
    QTextStream(stdout) << "http " << school.baseUrl() << "\n"
                        << "https " << school.httpsBaseUrl() << "\n";
    QTextStream(stdout).flush();

    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    const int rc = app.exec();
    school.stop();
    return rc;
}
