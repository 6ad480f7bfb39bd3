#include "zmtestmain.h"

#include "../sipra/relayschool.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoramessagemanager.h"
#include "devschoolstorage.h"
#include "utils/uploader/zmloguploader.h"
#include "utils/uploader/zmuploadsettings.h"
#include "utils/zmappconfig.h"
#include "utils/zmlogger.h"
#include "view/classroom/zmchatdelegate.h"
#include "view/classroom/zmchatlineview.h"
#include "view/classroom/zmchatmodel.h"
#include "view/classroom/zmchatview.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>

#include <quazip.h>
#include <quazipfile.h>

#include <QBuffer>
#include <QClipboard>
#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QUuid>

#include <memory>

namespace {

const QString kChannel = QStringLiteral("room-42");
const int kOwnUid = 801;        // this program: a student
const int kTeacher = 800;
const int kPupil = 809;         // another student
const int kSupervisor = 803;    // the supervisor process
const int kOtherSupervisor = 811;
const int kRoomId = 4242;

QString envelope(const QString &type, const QJsonObject &content, int userId, int sender)
{
    const QJsonObject e{{"type", type}, {"content", content}, {"userId", userId},
                        {"_msgId", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"_sender", sender}};
    return QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
}

// The envelope of the next message from this program that a relay peer
// receives in the channel (the peers' own messages to each other are skipped).
QJsonObject nextMessage(RelayPeer &peer, int timeoutMs = 10000)
{
    for (;;) {
        const QJsonObject frame = peer.waitFor(QStringLiteral("channelMessage"), timeoutMs);
        if (frame.isEmpty())
            return frame;
        const QJsonObject e = QJsonDocument::fromJson(frame.value("text").toString().toUtf8()).object();
        if (e.value("_sender").toInt() == kOwnUid)
            return e;
    }
}

// True when the peer holds a message from this program.
bool hasMessage(RelayPeer &peer)
{
    for (const QJsonObject &frame : qAsConst(peer.inbox))
        if (frame.value("ev").toString() == QLatin1String("channelMessage") &&
            QJsonDocument::fromJson(frame.value("text").toString().toUtf8()).object().value("_sender").toInt() == kOwnUid)
            return true;
    return false;
}

QStringList chatTexts(const ZmChatModel *model)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->chatInfo(row).text;
    return texts;
}

// Sets the own user type for the panes built while it lives.
class OwnType
{
public:
    explicit OwnType(int type) : m_saved(ZmAppConfig::instance().userInfo().type)
    {
        ZmAppConfig::instance().userInfo().type = type;
    }
    ~OwnType() { ZmAppConfig::instance().userInfo().type = m_saved; }

private:
    int m_saved;
};

} // namespace

// The chat pane over the local school's relay, as a student's program; the
// supervisor is a second process with a pane of its own.
class TestZmChatView : public QObject, private RelaySchool
{
    Q_OBJECT

private:
    ZmAgoraLiveManager &m_session = ZmAgoraLiveManager::instance();
    ZmAgoraLiveNotify &m_hub = ZmAgoraLiveNotify::instance();
    std::unique_ptr<RelayPeer> m_pupil;
    std::unique_ptr<RelayPeer> m_supervisor; // a second supervisor, as a bare relay peer
    QString m_logDir;

    QPlainTextEdit *field(ZmChatView &view) { return view.findChild<QPlainTextEdit *>("textEdit"); }

    void raiseLive(const QString &text)
    {
        KaLiveEngineManager::instance().testControl()->raise(
            [text](KaLiveObject *o) { emit o->onLiveChannelMessage(text); });
    }

    // Waits until the pane has shown a line with this text (every message
    // sent before it on the same path has been handled by then).
    bool waitForLine(ZmChatView &view, const QString &text)
    {
        return QTest::qWaitFor([&] { return chatTexts(view.model()).contains(text); }, 10000);
    }

    void peerSend(RelayPeer &peer, const QString &text)
    {
        peer.send({{"op", "channelMessage"}, {"channel", kChannel},
                   {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"text", text}});
    }

    bool fetch(const QString &url, QByteArray *body)
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(20000) || reply->error() != QNetworkReply::NoError)
            return false;
        *body = reply->readAll();
        return true;
    }

    // The text of app.log inside a log zip.
    static QString appLogIn(QByteArray zip)
    {
        QBuffer buffer(&zip);
        QuaZip archive(&buffer);
        if (!archive.open(QuaZip::mdUnzip) || !archive.setCurrentFile(QStringLiteral("app.log")))
            return QString();
        QuaZipFile file(&archive);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startSchool());
        qputenv("ZM_SIGNAL_RELAY_URL", url().toString().toUtf8());
        QJsonObject options;
        school().module<DevSchoolStorage>()->addClientOptions(options, school().baseUrl());
        ZmAppConfig::instance().setStartupOptions(options);
        QVERIFY(!ZmUploadSettings::logPublicUrl().isEmpty());
        KaLiveEngineManager::instance().setTestMode(true);

        // The log of this start, uploaded on a supervisor's request.
        QCoreApplication::setApplicationName(QStringLiteral("Student"));
        ZmLogger *logger = ZmLogger::instance();
        logger->setLogDir(ZmTest::sandboxPath() + QStringLiteral("/log"));
        m_logDir = logger->currentLogDir();
        QVERIFY(!m_logDir.isEmpty());
        logger->setUserId(QString::number(kOwnUid));
        logger->setUserName(QStringLiteral("xiaoming"));

        ZmAppUserInfo user;
        user.uid = kOwnUid;
        user.type = 1;
        user.name = QString::fromUtf8("小明");
        ZmAppConfig::instance().setUserInfo(user);
        ZmClassRoomInfo room;
        room.roomId = QString::number(kRoomId);
        for (const auto &m : {std::make_pair(kTeacher, "王老师"), std::make_pair(kOwnUid, "小明"),
                              std::make_pair(kPupil, "小红")}) {
            ZmAppUserInfo member;
            member.uid = m.first;
            member.type = m.first % 8;
            member.name = QString::fromUtf8(m.second);
            room.members << member;
        }
        ZmAppConfig::instance().setClassInfo(room);

        m_session.init("zemiko-test", token(QString::number(kOwnUid)),
                       {user.name, "WIN32", QString::number(kOwnUid), "Debian 12", QString(), "3.4.3"});
        QSignalSpy joined(&m_hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        m_session.loginSignalChannel(kChannel, QStringLiteral("unused"));
        QVERIFY(joined.wait(10000));
        m_pupil = online(QString::number(kPupil), kChannel);
        QVERIFY(m_pupil);
        m_supervisor = online(QString::number(kOtherSupervisor), kChannel);
        QVERIFY(m_supervisor);
    }

    void cleanupTestCase()
    {
        m_session.leaveChannels();
        m_pupil.reset();
        m_supervisor.reset();
        ZmLogger::instance()->uninit();
    }

    void init()
    {
        m_pupil->inbox.clear();
        m_supervisor->inbox.clear();
    }

    // A student's pane: no panel, members listed, and "ab" + Return sends
    // "ab" once on the next turn of the event loop.
    void studentSendsWithReturn()
    {
        ZmChatView view;
        // A pane for the classroom window, not a window of its own.
        {
            QWidget room;
            auto *pane = new ZmChatView(&room);
            QVERIFY(!pane->isWindow());
            QVERIFY(!pane->testAttribute(Qt::WA_TranslucentBackground));
        }
        QVERIFY(view.findChild<QWidget *>("widgetSupervise")->isHidden());
        auto *combo = view.findChild<QComboBox *>("comboLog");
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(1), QString::fromUtf8("小明"));
        QCOMPARE(combo->itemData(2).toInt(), kPupil);
        QCOMPARE(field(view)->placeholderText(), QStringLiteral("Limit to 200 characters"));

        QTest::keyClicks(field(view), QStringLiteral("ab"));
        QTest::keyClick(field(view), Qt::Key_Return);
        // The field took its line break; the line is not out yet.
        QCOMPARE(field(view)->toPlainText(), QStringLiteral("ab\n"));
        QCOMPARE(view.model()->rowCount(), 0);
        QTRY_COMPARE(view.model()->rowCount(), 1);
        QCOMPARE(view.model()->chatInfo(0).text, QStringLiteral("ab"));
        QVERIFY(view.model()->chatInfo(0).own);
        QVERIFY(field(view)->toPlainText().isEmpty());

        const QJsonObject sent = nextMessage(*m_pupil);
        QCOMPARE(sent.value("type").toString(), QStringLiteral("chatcontrol"));
        QCOMPARE(sent.value("userId").toInt(-1), 0);
        QCOMPARE(sent.value("content").toObject(), QJsonObject({{"userId", kOwnUid}, {"content", "ab"}}));

        // Blank text and Enter: nothing goes out, the field keeps what it has.
        field(view)->setPlainText(QStringLiteral("  \t"));
        field(view)->moveCursor(QTextCursor::End);
        QTest::keyClick(field(view), Qt::Key_Enter);
        QTest::qWait(20);
        QCOMPARE(field(view)->toPlainText(), QStringLiteral("  \t\n"));
        // The send button sends at once; breaks anywhere are taken out.
        field(view)->setPlainText(QStringLiteral("c\nd"));
        view.findChild<QPushButton *>("btnSend")->click();
        QCOMPARE(chatTexts(view.model()), QStringList({"ab", "cd"}));
        // The next message after "ab" is "cd": "ab" went once, the blank line never.
        QCOMPARE(nextMessage(*m_pupil).value("content").toObject().value("content").toString(), QStringLiteral("cd"));
    }

    void lengthLimit_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        const QString full(200, QLatin1Char('a'));
        QTest::newRow("201st character at the end") << full << 200 << "b" << full << 200;
        QTest::newRow("201st character inside") << full << 10 << "b" << full << 10;
        QTest::newRow("paste beyond the limit")
            << QString(195, QLatin1Char('a')) << 195 << "0123456789" << QString(195, QLatin1Char('a')) + "01234" << 200;
        QTest::newRow("paste inside") << QString(195, QLatin1Char('a')) << 5 << "0123456789"
                                      << QString(5, QLatin1Char('a')) + "01234" + QString(190, QLatin1Char('a')) << 10;
        QTest::newRow("up to the limit") << QString(199, QLatin1Char('a')) << 199 << "b"
                                         << QString(199, QLatin1Char('a')) + "b" << 200;
    }

    void lengthLimit()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        ZmChatView view;
        QPlainTextEdit *edit = field(view);
        edit->setPlainText(before);
        QTextCursor c = edit->textCursor();
        c.setPosition(cursor);
        edit->setTextCursor(c);
        if (typed.size() == 1)
            QTest::keyClicks(edit, typed);
        else
            edit->insertPlainText(typed);
        QCOMPARE(edit->toPlainText(), after);
        QCOMPARE(edit->textCursor().position(), cursorAfter);
    }

    // Lines while hidden raise onRcvMessage; showing raises onReadMessage;
    // the close button and Escape hide and say so.
    void hiddenPaneAndShowing()
    {
        ZmChatView view;
        QSignalSpy received(&view, &ZmChatView::onRcvMessage);
        QSignalSpy read(&view, &ZmChatView::onReadMessage);
        QSignalSpy hidden(&view, &ZmChatView::onHideChatView);

        m_hub.dispatchMessage("chatcontrol", {{"userId", kPupil}, {"content", "hello"}}, kPupil, 0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(view.model()->chatInfo(0).text, QStringLiteral("hello"));
        QVERIFY(!view.model()->chatInfo(0).own);

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(read.size(), 1);
        // The addressee does not matter for a chat line.
        m_hub.dispatchMessage("chatcontrol", {{"content", "to someone"}}, kPupil, kTeacher);
        QCOMPARE(view.model()->rowCount(), 2);
        QCOMPARE(received.size(), 1);

        view.findChild<QPushButton *>("btnClose")->click();
        QVERIFY(view.isHidden());
        QCOMPARE(hidden.size(), 1);
        m_hub.dispatchMessage("chatcontrol", {{"content", "later"}}, kPupil, 0);
        QCOMPARE(received.size(), 2);
        QCOMPARE(view.model()->rowCount(), 3); // hiding keeps the lines

        view.show();
        QCOMPARE(read.size(), 2);
        QTest::keyClick(&view, Qt::Key_Escape);
        QVERIFY(view.isHidden());
        QCOMPARE(hidden.size(), 2);
    }

    // Another participant's text is data: kept as written, drawn as plain
    // text by the delegate, bounded in length; a double click copies it.
    void peerTextIsPlain()
    {
        ZmChatView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QStringList texts{
            QStringLiteral("<b>bold</b> &lt;"),
            QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\"><a href=\"file:///etc/passwd\">x</a>"),
            QStringLiteral("<html><body><script>alert(1)</script></body></html>")};
        for (const QString &text : texts)
            m_hub.dispatchMessage("chatcontrol", {{"content", text}}, kPupil, 0);
        QCOMPARE(chatTexts(view.model()), texts);
        // Nothing in the view renders it otherwise.
        ZmChatLineView *list = view.lineView();
        QCOMPARE(list->delegate(), view.delegate());
        QCOMPARE(list->model(), view.model());

        list->scrollToLine(1);
        const QRect second = list->lineRect(1);
        QVERIFY(second.isValid());
        // A real double click: press and release, then the double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QCOMPARE(QGuiApplication::clipboard()->text(), texts.at(1));

        const QString huge(5000, QLatin1Char('x'));
        m_hub.dispatchMessage("chatcontrol", {{"content", huge}}, kPupil, 0);
        QCOMPARE(view.model()->chatInfo(3).text, huge.left(ZmChatView::MaxPeerTextLength));
        // The live path takes the sender from the envelope: a line claiming
        // the own id is bounded as well.
        m_hub.dispatchMessage("chatcontrol", {{"content", huge}}, kOwnUid, 0, ZmAgoraLiveNotify::SenderClaimed);
        QCOMPARE(view.model()->chatInfo(4).text, huge.left(ZmChatView::MaxPeerTextLength));
    }

    void returnedLogAddress_data()
    {
        QTest::addColumn<int>("ownType");
        QTest::addColumn<QString>("logurl");
        QTest::addColumn<int>("userId");
        QTest::addColumn<int>("asked");  // whom the pane asked for logs; 0: nobody
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<QString>("shown"); // "base/" stands for the log storage's base address
        QTest::newRow("key only") << 3 << "zemiko-log/pupil-809/Student.zip" << kOwnUid << kPupil << true
                                  << "base/zemiko-log/pupil-809/Student.zip";
        QTest::newRow("https address") << 3 << "https://127.0.0.1/x.zip" << kOwnUid << kPupil << true
                                       << "https://127.0.0.1/x.zip";
        QTest::newRow("http anywhere") << 3 << "ftp://h/http/x.zip" << kOwnUid << kPupil << true << "ftp://h/http/x.zip";
        QTest::newRow("addressed to everybody") << 3 << "http://h/a.zip" << 0 << kPupil << true << "http://h/a.zip";
        QTest::newRow("addressed to another supervisor") << 3 << "http://h/a.zip" << kOtherSupervisor << kPupil << true
                                                         << "";
        QTest::newRow("nobody was asked") << 3 << "http://h/a.zip" << kOwnUid << 0 << true << "";
        QTest::newRow("another participant was asked") << 3 << "http://h/a.zip" << kOwnUid << kTeacher << true << "";
        QTest::newRow("sender only claimed") << 3 << "http://h/a.zip" << kOwnUid << kPupil << false << "";
        QTest::newRow("a long address is cut") << 3 << QStringLiteral("http://h/") + QString(900000, QLatin1Char('h'))
                                               << kOwnUid << kPupil << true
                                               << (QStringLiteral("http://h/") + QString(900000, QLatin1Char('h')))
                                                      .left(ZmChatView::MaxPeerTextLength);
        QTest::newRow("student's pane") << 1 << "http://h/a.zip" << kOwnUid << 0 << true << "";
        QTest::newRow("teacher's pane") << 0 << "http://h/a.zip" << 0 << 0 << true << "";
    }

    void returnedLogAddress()
    {
        QFETCH(int, ownType);
        QFETCH(QString, logurl);
        QFETCH(int, userId);
        QFETCH(int, asked);
        QFETCH(bool, vouched);
        QFETCH(QString, shown);
        OwnType type(ownType);
        ZmChatView view;
        QCOMPARE(view.findChild<QWidget *>("widgetSupervise")->isHidden(), ownType != 3);
        if (asked) {
            auto *combo = view.findChild<QComboBox *>("comboLog");
            combo->setCurrentIndex(combo->findData(asked));
            QVERIFY(combo->currentIndex() >= 0);
            view.findChild<QPushButton *>("btnLog")->click();
            // The request went out on the channel: the peers take it out of
            // their inboxes.
            QCOMPARE(nextMessage(*m_pupil).value("type").toString(), QStringLiteral("cmdcontrol"));
            QCOMPARE(nextMessage(*m_supervisor).value("type").toString(), QStringLiteral("cmdcontrol"));
        }
        const auto answer = [&] {
            m_hub.dispatchMessage("cmdcontrol", {{"type", "returnLogUrl"}, {"logurl", logurl}}, kPupil, userId,
                                  vouched ? ZmAgoraLiveNotify::SenderVouched : ZmAgoraLiveNotify::SenderClaimed);
        };
        answer();
        if (shown.isEmpty()) {
            QCOMPARE(view.model()->rowCount(), 0);
            return;
        }
        shown.replace(QStringLiteral("base/"), ZmUploadSettings::logPublicUrl() + QLatin1Char('/'));
        QCOMPARE(chatTexts(view.model()), QStringList({shown}));
        QVERIFY(!view.model()->chatInfo(0).own);
        // One request, one answer: a second one is not shown.
        answer();
        QCOMPARE(view.model()->rowCount(), 1);
    }

    void attributes_data()
    {
        QTest::addColumn<int>("ownType");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("shown");
        const QString attrs = QString::fromUtf8(
            R"({"systemVersion":"Debian 12","displayName":"小红","buildVersion":"3.4.3","agoraVersion":"","n":7})");
        QTest::newRow("sorted key:value lines")
            << 3 << "809" << attrs
            << QString::fromUtf8("agoraVersion:\nbuildVersion:3.4.3\ndisplayName:小红\nn:7\nsystemVersion:Debian 12\n");
        QTest::newRow("markup in a value") << 3 << "809" << R"({"displayName":"<b>x</b>"})"
                                           << "displayName:<b>x</b>\n";
        QTest::newRow("offline") << 3 << "809" << "" << QString::fromUtf8("小红:用户不在线");
        QTest::newRow("no attributes") << 3 << "809" << "{}" << QString::fromUtf8("小红:用户不在线");
        QTest::newRow("not JSON") << 3 << "809" << "{oops" << QString::fromUtf8("小红:用户不在线");
        QTest::newRow("another member's answer") << 3 << "800" << attrs << "";
        QTest::newRow("student's pane") << 1 << "809" << attrs << "";
    }

    void attributes()
    {
        QFETCH(int, ownType);
        QFETCH(QString, account);
        QFETCH(QString, json);
        QFETCH(QString, shown);
        OwnType type(ownType);
        ZmChatView view;
        auto *combo = view.findChild<QComboBox *>("comboInfo");
        combo->setCurrentIndex(combo->findData(kPupil));
        emit m_hub.onAgoraImUserAttr(account, json);
        if (shown.isEmpty()) {
            QCOMPARE(view.model()->rowCount(), 0);
            return;
        }
        QCOMPARE(chatTexts(view.model()), QStringList({shown}));
        QVERIFY(view.model()->chatInfo(0).own);
    }

    // The panel's buttons over the relay: Info asks the signalling service,
    // Log sends the request to the chosen member.
    void supervisorPanel()
    {
        OwnType type(3);
        ZmChatView view;
        QVERIFY(!view.findChild<QWidget *>("widgetSupervise")->isHidden());
        auto *info = view.findChild<QComboBox *>("comboInfo");
        QVERIFY(info->view()->window()->windowFlags() & Qt::NoDropShadowWindowHint);
        info->setCurrentIndex(info->findData(kOwnUid));
        view.findChild<QPushButton *>("btnInfo")->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.model()->rowCount(), 1, 10000);
        const QString attrs = view.model()->chatInfo(0).text;
        QVERIFY2(attrs.startsWith("agoraVersion:") &&
                     attrs.endsWith(QString::fromUtf8("\ndeviceName:WIN32\ndisplayName:小明\nsystemVersion:Debian 12\n")),
                 qPrintable(attrs));
        info->setCurrentIndex(info->findData(kTeacher));
        view.findChild<QPushButton *>("btnInfo")->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.model()->rowCount(), 2, 10000);
        QCOMPARE(view.model()->chatInfo(1).text, QString::fromUtf8("王老师:用户不在线"));

        auto *log = view.findChild<QComboBox *>("comboLog");
        log->setCurrentIndex(log->findData(kPupil));
        view.findChild<QPushButton *>("btnLog")->click();
        const QJsonObject sent = nextMessage(*m_pupil);
        QCOMPARE(sent.value("type").toString(), QStringLiteral("cmdcontrol"));
        QCOMPARE(sent.value("content").toObject(), QJsonObject({{"type", "getlog"}}));
        QCOMPARE(sent.value("userId").toInt(), kPupil);
    }

    // Log requests that are not obeyed: nothing is zipped or uploaded.
    void logRequestRefused()
    {
        ZmChatView view;
        ZmLogUploader *uploader = ZmLogger::instance()->logUploader();
        QVERIFY(!uploader->isBusy());
        const QVariantMap getlog{{"type", "getlog"}};
        // A supervisor's account only claimed (live engine path, or a local caller).
        m_hub.dispatchMessage("cmdcontrol", getlog, kOtherSupervisor, kOwnUid);
        // A vouched student.
        m_hub.dispatchMessage("cmdcontrol", getlog, kPupil, kOwnUid, ZmAgoraLiveNotify::SenderVouched);
        // A vouched supervisor asking someone else.
        m_hub.dispatchMessage("cmdcontrol", getlog, kOtherSupervisor, kPupil, ZmAgoraLiveNotify::SenderVouched);
        QVERIFY(!uploader->isBusy());

        // Over the wire: a pupil posing as a supervisor on the live engine's
        // path, then the pupil itself on the relay.
        raiseLive(envelope("cmdcontrol", {{"type", "getlog"}}, kOwnUid, kOtherSupervisor));
        raiseLive(envelope("chatcontrol", {{"content", "live marker"}}, 0, kPupil));
        QVERIFY(waitForLine(view, "live marker"));
        peerSend(*m_pupil, envelope("cmdcontrol", {{"type", "getlog"}}, kOwnUid, kPupil));
        peerSend(*m_pupil, envelope("chatcontrol", {{"content", "relay marker"}}, 0, kPupil));
        QVERIFY(waitForLine(view, "relay marker"));
        QVERIFY(!uploader->isBusy());
        QVERIFY(!QFile::exists(m_logDir + ".zip"));
        QVERIFY(school().module<DevSchoolStorage>()->requests().isEmpty());
        QVERIFY(!hasMessage(*m_pupil));
    }

    // A vouched supervisor's request: the log goes up, the address goes to
    // that supervisor (and no one else); an upload for another class is not
    // answered.
    void logRequestAnsweredToAsker()
    {
        ZmChatView view;
        QSignalSpy uploaded(ZmLogger::instance(), &ZmLogger::onCurLogUploaded);
        m_hub.dispatchMessage("cmdcontrol", {{"type", "getlog"}}, kOtherSupervisor, kOwnUid,
                              ZmAgoraLiveNotify::SenderVouched);
        QVERIFY(ZmLogger::instance()->logUploader()->isBusy());
        // An earlier lesson's upload ending meanwhile is not answered.
        emit ZmLogger::instance()->onCurLogUploaded(QStringLiteral("http://127.0.0.1:9/old.zip"), kRoomId + 1);
        QCOMPARE(uploaded.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 2, 20000);

        const QJsonObject reply = nextMessage(*m_supervisor);
        QCOMPARE(reply.value("type").toString(), QStringLiteral("cmdcontrol"));
        QCOMPARE(reply.value("userId").toInt(), kOtherSupervisor);
        QCOMPARE(reply.value("_sender").toInt(), kOwnUid);
        const QString logurl = reply.value("content").toObject().value("logurl").toString();
        QCOMPARE(logurl, ZmUploadSettings::logPublicUrl() + QStringLiteral("/zemiko-log/xiaoming-801/") +
                             QFileInfo(m_logDir).fileName() + QStringLiteral(".zip"));
        QCOMPARE(reply.value("content").toObject().value("type").toString(), QStringLiteral("returnLogUrl"));
        QByteArray zip;
        QVERIFY(fetch(logurl, &zip));
        QVERIFY(appLogIn(zip).contains("log request from supervisor 811"));
        QVERIFY(QFileInfo(m_logDir + "/app.log").exists()); // the current folder stays
        // Only the asker was addressed; the pupil saw the reply go by the
        // channel but nothing addressed to it.
        const QJsonObject seen = nextMessage(*m_pupil);
        QCOMPARE(seen.value("userId").toInt(), kOtherSupervisor);
        QVERIFY(!hasMessage(*m_supervisor));
    }

    // Two programs, each with its pane, chat through the relay; the other one
    // is a supervisor that fetches this program's log.
    void twoClients()
    {
        ZmChatView view;
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZM_PEER_TOKEN", token(QString::number(kSupervisor)));
        other.setProcessEnvironment(env);
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationDirPath() + "/zmchat_peer",
                    {QString::number(kSupervisor), kChannel, QString::fromUtf8("800:王老师"),
                     QString::fromUtf8("801:小明"), QString::fromUtf8("809:小红")});
        QVERIFY(other.waitForStarted());
        // Waits with this program's event loop running: it has to answer.
        auto nextLine = [&other]() -> QJsonObject {
            if (!QTest::qWaitFor([&] { return other.canReadLine(); }, 30000))
                return {};
            return QJsonDocument::fromJson(other.readLine()).object();
        };
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 30000);
        QCOMPARE(other.readLine().trimmed(), QByteArray("ready"));

        // This side types, the other side shows it.
        const QString hello = QString::fromUtf8("你好 <i>teacher</i> 😀");
        field(view)->setPlainText(hello);
        field(view)->moveCursor(QTextCursor::End);
        QTest::keyClick(field(view), Qt::Key_Return);
        QCOMPARE(nextLine(), QJsonObject({{"own", false}, {"text", hello}}));

        // The other side types, this side shows it.
        QSignalSpy received(&view, &ZmChatView::onRcvMessage);
        other.write(QString::fromUtf8("say <b>同学们好</b>\n").toUtf8());
        QCOMPARE(nextLine(), QJsonObject({{"own", true}, {"text", QString::fromUtf8("<b>同学们好</b>")}}));
        QVERIFY(waitForLine(view, QString::fromUtf8("<b>同学们好</b>")));
        QCOMPARE(received.size(), 1);

        // The supervisor asks for this program's log and receives its address.
        other.write("log 801\n");
        const QJsonObject line = nextLine();
        QCOMPARE(line.value("own").toBool(), false);
        const QString logurl = line.value("text").toString();
        QVERIFY2(logurl.startsWith(ZmUploadSettings::logPublicUrl() + "/zemiko-log/xiaoming-801/"), qPrintable(logurl));
        QByteArray zip;
        QVERIFY(fetch(logurl, &zip));
        QVERIFY(appLogIn(zip).contains("log request from supervisor 803"));

        // And this program's attributes.
        other.write("info 801\n");
        QVERIFY(nextLine().value("text").toString().contains(QString::fromUtf8("\ndisplayName:小明\n")));

        other.write("quit\n");
        QTRY_COMPARE_WITH_TIMEOUT(other.state(), QProcess::NotRunning, 20000);
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 0);
    }
};

ZM_TEST_MAIN(TestZmChatView)
#include "tst_zmchatview.moc"
