// A participant with a chat pane in a process of its own, over the class
// session: its account and channel from the command line, then the class
// members as uid:name pairs; signalling token from ZM_PEER_TOKEN; the live
// engine in test mode. The user type is the account modulo 8.
//
// Prints "ready" once signed in to the channel, then one JSON object per
// line added to its pane: {"own": bool, "text": text}.
// Commands on standard input, one per line:
//   say <text>    types the text into the field and presses the send button
//   log <uid>     asks that member's program for its logs (supervisor panel)
//   info <uid>    asks for that member's attributes (supervisor panel)
//   quit          signs out and ends
#include "../agora/classroompeer.h"

#include "view/classroom/zmchatmodel.h"
#include "view/classroom/zmchatview.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

namespace {

bool choose(ZmChatView &view, const char *comboName, int uid)
{
    auto *combo = view.findChild<QComboBox *>(QLatin1String(comboName));
    const int index = combo ? combo->findData(uid) : -1;
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

void click(ZmChatView &view, const char *buttonName)
{
    if (auto *button = view.findChild<QPushButton *>(QLatin1String(buttonName)))
        button->click();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 64;
    const ZmAppUserInfo user = ClassroomPeer::setUpUser(args.at(1));
    ZmClassRoomInfo room;
    room.roomId = QStringLiteral("4242");
    for (const QString &pair : args.mid(3))
        room.members.append(ClassroomPeer::member(pair.section(QLatin1Char(':'), 0, 0).toInt(),
                                                  pair.section(QLatin1Char(':'), 1)));
    ZmAppConfig::instance().setClassInfo(room);

    ClassroomPeer::reportSignIn(app);
    QTextStream out(stdout);
    ZmChatView view;
    ZmChatModel *model = view.model();
    QObject::connect(model, &ZmChatModel::rowsInserted, &app, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row) {
            const ZmChatInfo info = model->chatInfo(row);
            const QJsonObject line{{"own", info.own}, {"text", info.text}};
            out << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) << Qt::endl;
        }
    });
    view.show();

    ClassroomPeer::signIn(user, args.at(2));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    auto run = [&](const QString &line) {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString argument = line.section(QLatin1Char(' '), 1);
        if (command == QLatin1String("say")) {
            view.findChild<QPlainTextEdit *>(QStringLiteral("textEdit"))->setPlainText(argument);
            click(view, "btnSend");
        } else if (command == QLatin1String("log")) {
            if (choose(view, "comboLog", argument.toInt()))
                click(view, "btnLog");
        } else if (command == QLatin1String("info")) {
            if (choose(view, "comboInfo", argument.toInt()))
                click(view, "btnInfo");
        } else if (command == QLatin1String("quit")) {
            input.setEnabled(false);
            ZmAgoraLiveManager::instance().leaveChannels();
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) { // the test is gone
            run(QStringLiteral("quit"));
            return;
        }
        pending.append(buffer, int(n));
        int end;
        while (input.isEnabled() && (end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            run(line);
        }
    });

    return ClassroomPeer::execUntilSignedOut(app, [&] { return !input.isEnabled(); });
}
