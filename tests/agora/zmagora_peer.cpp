// The other participant of a lesson in a process of its own, over the class
// session: account and channel from the command line, signalling token from
// ZM_PEER_TOKEN, the live engine in test mode. Prints "ready" once signed in
// to the channel, answers every classroom message to its sender with the
// same kind and {"echo": content, "from": sender, "vouched": 0/1}, and signs
// out and ends on "cmdcontrol" {"type": "quit"}.
#include "classroompeer.h"

#include "agora/zmagoralivemessagehandler.h"

#include <QApplication>
#include <QJsonObject>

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
    const ZmAppUserInfo user = ClassroomPeer::setUpUser(args.at(1));
    ClassroomPeer::reportSignIn(app);
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    Echo echo;
    hub.addMessageHandler(&echo);
    ClassroomPeer::signIn(user, args.at(2));
    const int rc = ClassroomPeer::execUntilSignedOut(app);
    hub.removeMessageHandler(&echo);
    return rc;
}
