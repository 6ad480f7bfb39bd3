// The other participant of a lesson in a process of its own, over the class
// session: account and channel from the command line, signalling token from
// ZM_PEER_TOKEN, the live engine in test mode. Prints "ready" once signed in
// to the channel, answers every classroom message to its sender with the
// same kind and {"echo": content, "from": sender, "vouched": 0/1}, and signs
// out and ends on "cmdcontrol" {"type": "quit"}.
#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivemessagehandler.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoramessagemanager.h"
#include "utils/zmappconfig.h"

#include <kaliveengine.h>

#include <QApplication>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

namespace {

class Echo : public QObject, public ZmAgoraLiveMessageHandler
{
public:
    bool accepts(const QString &) override { return true; }
    void handle(const QString &type, const QVariantMap &content, int sender, int) override
    {
        if (type == QLatin1String("cmdcontrol") && content.value("type").toString() == QLatin1String("quit")) {
            ZmAgoraLiveManager::instance().leaveChannels();
            return;
        }
        send(type,
             {{"echo", QJsonObject::fromVariantMap(content)}, {"from", sender}, {"vouched", senderVouched() ? 1 : 0}},
             sender);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 64;
    KaLiveEngineManager::instance().setTestMode(true);

    ZmAppUserInfo user;
    user.uid = args.at(1).toInt();
    user.type = user.uid % 8;
    user.name = QStringLiteral("Peer");
    ZmAppConfig::instance().setUserInfo(user);

    QTextStream out(stdout);
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    QObject::connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, &app, [&] { out << "ready" << Qt::endl; });
    QObject::connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed, &app, [&] { app.exit(2); });
    QObject::connect(&hub, &ZmAgoraLiveNotify::onAgoraImDisconnected, &app, [&] { app.exit(4); });

    Echo echo;
    hub.addMessageHandler(&echo);

    ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
    session.init(QStringLiteral("zemiko-test"), qEnvironmentVariable("ZM_PEER_TOKEN"),
                 {user.name, QStringLiteral("WIN32"), args.at(1), QStringLiteral("Debian 12"), QString(),
                  QStringLiteral("3.4.3")});
    session.loginSignalChannel(args.at(2), QString());

    // Ends once the sign-out is through.
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (!session.messageManager()->engine())
            app.exit(0);
    });
    done.start(50);
    const int rc = app.exec();
    hub.removeMessageHandler(&echo);
    return rc;
}
