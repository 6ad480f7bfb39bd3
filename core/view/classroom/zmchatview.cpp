#include "zmchatview.h"

#include "ui_zmchatview.h"
#include "zmchatdelegate.h"
#include "zmchatlineview.h"
#include "zmchatmodel.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoralog.h"
#include "agora/zmclassroles.h"
#include "utils/uploader/zmuploadsettings.h"
#include "utils/zmappconfig.h"
#include "utils/zmlogger.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTimer>

#include <utility>

namespace {

const QString kChat = QStringLiteral("chatcontrol");
const QString kCommand = QStringLiteral("cmdcontrol");
const QString kGetLog = QStringLiteral("getlog");
const QString kReturnLogUrl = QStringLiteral("returnLogUrl");

int ownUid()
{
    return ZmAppConfig::instance().userInfo().uid;
}

int currentRoomId()
{
    return ZmAppConfig::instance().classInfo().roomId.toInt();
}

} // namespace

ZmChatView::ZmChatView(QWidget *parent)
    : ZmCommonDialog(parent)
    , m_ui(new Ui::ZmChatView)
    , m_delegate(new ZmChatDelegate(this))
    , m_model(new ZmChatModel(this))
{
    m_ui->setupUi(this);
    m_ui->listView->setDelegate(m_delegate);
    m_ui->listView->setModel(m_model);

    // A pane inside the classroom window, not a window of its own: a
    // translucent window would need a compositing manager (without one its
    // corners, or all of it, are black), and a window kept on top would
    // cover other programs.
    setWindowFlags(Qt::Widget);
    setFixedWidth(320);

    if (isSupervisor()) {
        m_ui->widgetSupervise->show();
        for (QComboBox *combo : {m_ui->comboInfo, m_ui->comboLog})
            combo->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint |
                                                    Qt::NoDropShadowWindowHint);
    } else {
        m_ui->widgetSupervise->hide();
    }

    for (QPushButton *button : {m_ui->btnClose, m_ui->btnSend, m_ui->btnInfo, m_ui->btnLog})
        button->setAutoDefault(false);
    connect(m_ui->btnSend, &QPushButton::clicked, this, &ZmChatView::sendChatMessage);
    m_ui->textEdit->installEventFilter(this);
    connect(m_ui->textEdit, &QPlainTextEdit::textChanged, this, &ZmChatView::limitInput);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &ZmChatView::closePane);
    connect(m_ui->btnInfo, &QPushButton::clicked, this, &ZmChatView::requestUserInfo);
    connect(m_ui->btnLog, &QPushButton::clicked, this, &ZmChatView::requestLog);
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImUserAttr, this, &ZmChatView::showUserAttr);
    connect(ZmLogger::instance(), &ZmLogger::onCurLogUploaded, this, &ZmChatView::replyLogUrl);
    connect(m_ui->listView, &ZmChatLineView::lineDoubleClicked, this, &ZmChatView::copyLine);
    connect(m_model, &QAbstractItemModel::modelReset, m_delegate, &ZmChatDelegate::forgetMeasures);

    for (const ZmAppUserInfo &member : ZmAppConfig::instance().classInfo().members) {
        m_ui->comboInfo->addItem(member.name, member.uid);
        m_ui->comboLog->addItem(member.name, member.uid);
    }

    ZmAgoraLiveNotify::instance().addMessageHandler(this);
}

ZmChatView::~ZmChatView()
{
    ZmAgoraLiveNotify::instance().removeMessageHandler(this);
    delete m_ui;
}

ZmChatLineView *ZmChatView::lineView() const
{
    return m_ui->listView;
}

bool ZmChatView::isSupervisor() const
{
    return ZmAppConfig::instance().userInfo().type == 3;
}

bool ZmChatView::accepts(const QString &type)
{
    return type == kChat || type == kCommand;
}

bool ZmChatView::requiresVouchedSender(const QString &type, const QVariantMap &content) const
{
    if (type != kCommand)
        return false;
    const QString command = content.value(QStringLiteral("type")).toString();
    return command == kGetLog || command == kReturnLogUrl;
}

void ZmChatView::handle(const QString &type, const QVariantMap &content, int sender, int userId)
{
    if (type == kChat) {
        const bool own = sender == ownUid();
        // Own lines are shown when sent; one that comes in under the own id
        // names its sender only in the envelope (the live path), so it is
        // bounded like any other.
        addLine(cutPeerText(content.value(QStringLiteral("content")).toString()), own);
        if (!isVisible())
            emit onRcvMessage();
        return;
    }
    if (type != kCommand)
        return;
    const QString command = content.value(QStringLiteral("type")).toString();
    if (command == kGetLog) {
        if (userId == ownUid())
            obeyLogRequest(sender);
    } else if (command == kReturnLogUrl) {
        // Addressed to this supervisor, or to everybody by a program that
        // does not address its answer.
        // Only the participant this supervisor asked answers, once per request.
        if (!isSupervisor() || (userId != ownUid() && userId != 0))
            return;
        if (!senderVouched() || !m_logAsked.remove(sender)) {
            qCWarning(lcZmAgora, "log address from %d ignored: not asked", sender);
            return;
        }
        showLogUrl(cutPeerText(content.value(QStringLiteral("logurl")).toString()));
    }
}

void ZmChatView::obeyLogRequest(int sender)
{
    // The hub hands a log request only over with the account the signalling
    // service stamped; the check stays here so that nothing else can slip one in.
    if (!senderVouched() || !ZmClassRoles::isSupervisor(sender)) {
        qCWarning(lcZmAgora, "log request from %d ignored: not a supervisor", sender);
        return;
    }
    qCInfo(lcZmAgora, "log request from supervisor %d", sender);
    if (!m_logAskers.contains(sender))
        m_logAskers.append(sender);
    ZmLogger::instance()->uploadCurrentLog(currentRoomId());
}

void ZmChatView::replyLogUrl(const QString &url, int classId)
{
    if (classId != currentRoomId())
        return;
    // Every upload of the current folder is the newest state of it: each
    // supervisor waiting for it gets the address, nobody else.
    const QVector<int> askers = std::exchange(m_logAskers, {});
    for (int asker : askers)
        send(kCommand, {{QStringLiteral("type"), kReturnLogUrl}, {QStringLiteral("logurl"), url}}, asker);
}

void ZmChatView::showLogUrl(QString url)
{
    if (!url.contains(QLatin1String("http"))) {
        const QString base = ZmUploadSettings::logPublicUrl();
        if (!base.isEmpty())
            url = base + QLatin1Char('/') + url;
    }
    addLine(url, false);
}

QString ZmChatView::cutPeerText(const QString &text)
{
    if (text.size() <= MaxPeerTextLength)
        return text;
    // Never between the two halves of a surrogate pair.
    int end = MaxPeerTextLength;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

void ZmChatView::addLine(const QString &text, bool own)
{
    // The line view measures the new line only and, when it shows the
    // bottom, stays there; the lines of one burst are painted once, on the
    // next turn of the event loop. A reader scrolled up keeps the place,
    // unless the line is this participant's own.
    if (own)
        m_ui->listView->scrollToBottom();
    m_model->addChatInfo({text, own});
}

bool ZmChatView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->textEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The field still takes the key (and its line break); the line goes
        // out on the next turn of the event loop, without the break.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            QTimer::singleShot(0, this, &ZmChatView::sendChatMessage);
    }
    return ZmCommonDialog::eventFilter(watched, event);
}

void ZmChatView::sendChatMessage()
{
    QString text = m_ui->textEdit->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    for (QChar lineBreak : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.remove(lineBreak);
    addLine(text, true);
    m_ui->textEdit->clear();
    send(kChat, {{QStringLiteral("userId"), ownUid()}, {QStringLiteral("content"), text}}, 0);
}

void ZmChatView::limitInput()
{
    QString text = m_ui->textEdit->toPlainText();
    const int excess = text.size() - MaxInputLength;
    if (excess <= 0)
        return;
    // The most recent input (just before the cursor) goes.
    const int start = qMax(0, m_ui->textEdit->textCursor().position() - excess);
    text.remove(start, excess);
    m_ui->textEdit->setPlainText(text);
    QTextCursor cursor = m_ui->textEdit->textCursor();
    cursor.setPosition(start);
    m_ui->textEdit->setTextCursor(cursor);
}

void ZmChatView::closePane()
{
    hide();
    emit onHideChatView();
}

void ZmChatView::reject()
{
    closePane();
}

void ZmChatView::showEvent(QShowEvent *event)
{
    ZmCommonDialog::showEvent(event);
    m_ui->listView->scrollToBottom();
    emit onReadMessage();
}

void ZmChatView::requestUserInfo()
{
    if (m_ui->comboInfo->currentIndex() < 0)
        return;
    ZmAgoraLiveManager::instance().getUserAttr(m_ui->comboInfo->currentData().toInt());
}

void ZmChatView::requestLog()
{
    if (m_ui->comboLog->currentIndex() < 0)
        return;
    const int uid = m_ui->comboLog->currentData().toInt();
    m_logAsked.insert(uid);
    send(kCommand, {{QStringLiteral("type"), kGetLog}}, uid);
}

void ZmChatView::showUserAttr(const QString &account, const QString &attrJson)
{
    if (!isSupervisor() || m_ui->comboInfo->currentIndex() < 0)
        return;
    if (account.toInt() != m_ui->comboInfo->currentData().toInt())
        return;
    QString text;
    // The attributes are the participant's own words: a text too long for
    // a description is no description.
    const QJsonObject attrs = attrJson.size() <= MaxAttrJsonLength
                                  ? QJsonDocument::fromJson(attrJson.toUtf8()).object()
                                  : QJsonObject();
    for (auto it = attrs.constBegin(); it != attrs.constEnd() && text.size() < MaxPeerTextLength; ++it) // keys in ascending order
        text += it.key().left(MaxAttrTextLength) + QLatin1Char(':')
                + it.value().toVariant().toString().left(MaxAttrTextLength) + QLatin1Char('\n');
    text = cutPeerText(text);
    if (text.isEmpty())
        text = m_ui->comboInfo->currentText() + QStringLiteral(":用户不在线");
    addLine(text, true);
}

void ZmChatView::copyLine(int row)
{
    QGuiApplication::clipboard()->setText(m_model->chatInfo(row).text);
}
