#pragma once

// The class session of a peer program: the other participant of a test, in a
// process of its own, signed in to the local school's relay with the token
// from ZM_PEER_TOKEN and the live engine in test mode.
#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoramessagemanager.h"
#include "utils/zmappconfig.h"

#include <kaliveengine.h>

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace ClassroomPeer {

// A participant: its type is the account modulo 8.
inline ZmAppUserInfo member(int uid, const QString &name)
{
    ZmAppUserInfo user;
    user.uid = uid;
    user.type = uid % 8;
    user.name = name;
    return user;
}

// Makes `account` the own user.
inline ZmAppUserInfo setUpUser(const QString &account)
{
    KaLiveEngineManager::instance().setTestMode(true);
    const ZmAppUserInfo user = member(account.toInt(), QStringLiteral("Peer"));
    ZmAppConfig::instance().setUserInfo(user);
    return user;
}

// Prints "ready" once signed in; ends the program with 2 when the sign-in
// fails and with 4 when the connection is lost.
inline void reportSignIn(QCoreApplication &app)
{
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    QObject::connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, &app, [] {
        QTextStream out(stdout);
        out << "ready" << Qt::endl;
    });
    QObject::connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed, &app, [&app] { app.exit(2); });
    QObject::connect(&hub, &ZmAgoraLiveNotify::onAgoraImDisconnected, &app, [&app] { app.exit(4); });
}

inline void signIn(const ZmAppUserInfo &user, const QString &channel)
{
    ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
    session.init(QStringLiteral("zemiko-test"), qEnvironmentVariable("ZM_PEER_TOKEN"),
                 {user.name, QStringLiteral("WIN32"), QString::number(user.uid), QStringLiteral("Debian 12"),
                  QString(), QStringLiteral("3.4.3")});
    session.loginSignalChannel(channel, QString());
}

// Runs the program until it has signed out and `finished` holds; 0 then.
inline int execUntilSignedOut(QCoreApplication &app, const std::function<bool()> &finished = [] { return true; })
{
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (finished() && !ZmAgoraLiveManager::instance().messageManager()->engine())
            app.exit(0);
    });
    done.start(50);
    return app.exec();
}

} // namespace ClassroomPeer
