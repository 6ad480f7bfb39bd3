// The other participant in a process of its own: logs in with a Sipra engine
// (account and channel from the command line, token from SIPRA_PEER_TOKEN),
// prints "ready" once in the channel, answers every channel message with
// "echo:" and the text, and logs out on the message "quit".
#include "kaliveimagora.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QUuid>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 64;

    KaLiveImParams params;
    params.appId = QStringLiteral("zemiko-test");
    params.account = args.at(1);
    params.channel = args.at(2);
    params.token = qEnvironmentVariable("SIPRA_PEER_TOKEN");

    QTextStream out(stdout);
    auto *engine = new KaLiveImAgora;
    QObject::connect(engine, &KaLiveImObject::onLoginSuccess, &app, [&](const QString &uid) {
        if (uid == params.account)
            out << "ready" << Qt::endl;
    });
    QObject::connect(engine, &KaLiveImObject::onLoginFail, &app, [&] {
        out << "failed" << Qt::endl;
        app.exit(2);
    });
    QObject::connect(engine, &KaLiveImObject::onMessage, &app, [&](const QString &message, const QString &) {
        if (message == QLatin1String("quit"))
            engine->logout();
        else
            engine->sendMessage(QStringLiteral("echo:") + message, QUuid::createUuid().toString(QUuid::WithoutBraces));
    });
    QObject::connect(engine, &KaLiveImObject::onLogout, &app, [&] { app.exit(0); });
    QObject::connect(engine, &KaLiveImObject::onForceOffline, &app, [&] { app.exit(3); });
    QObject::connect(engine, &KaLiveImObject::onNetworkDisconnected, &app, [&] { app.exit(4); });

    engine->setParams(params);
    engine->login();
    const int rc = app.exec();
    delete engine;
    return rc;
}
