/*
 * Builds the classroom window, feeds its head bar and brings a lesson to its end. The constructor
 * registers the window with the live hub, whose signals reach the labels and whose classroom
 * messages pass through accepts() and handle(); the destructor must take that registration back.
 * The Close button, a kick-off and the hub's quit signal each prepare an event text and meet in
 * endLesson(), whose dispatch may delete the window. A one-second timer redraws the clock, and
 * column widths are worked out from the chosen screen, not from the window's own size.
 */
#include "qclassroomwidget.h"

#include "ui_zmclassroomview.h"

#include "../courseware/zmcoursewareview.h"
#include "../video/zmvideoviewdelegate.h"
#include "../zmroomevents.h"
#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmclassroles.h"
#include "http/zmhttpapi.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/zmmessagebox.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTime>
#include <QTimerEvent>
#include <QWindowStateChangeEvent>

Q_LOGGING_CATEGORY(lcClassRoom, "zm.classroom.window")

namespace {

// The screen of that number; the primary screen when there is none.
QScreen *screenOf(int index)
{
    // The list is read afresh on each call, so a number whose screen has been unplugged falls back
    // to the primary one. The result is null when there is no screen at all, which callers must
    // check.
    const QList<QScreen *> screens = QGuiApplication::screens();
    return index >= 0 && index < screens.size() ? screens.at(index) : QGuiApplication::primaryScreen();
}

// accepts(), requiresVouchedSender() and handle() compare with these same two texts, so the three
// agree on what a kick-off is.
QString kindClassControl() { return QStringLiteral("classcontrol"); }
QString kindKickOff() { return QStringLiteral("kickOff"); }

// A room id that can stand in JSON as a number as it is: optional minus,
// digits, no leading zero, small enough for a double to hold exactly.
bool isJsonInteger(const QString &text)
{
    // At most 15 digits pass, and 999999999999999 is below 2^53, the limit for exact integers in a
    // double. "120" matches; "007", "1.5" and an empty id do not.
    static const QRegularExpression pattern(QStringLiteral("^-?(0|[1-9][0-9]{0,14})$"));
    return pattern.match(text).hasMatch();
}

// The "EVT_ROOM_EVENT" text of a lesson ended from outside (a kick-off, an
// end sent by the services): the room id and the reason to show.
QString endedFromOutsidePayload(const QString &info)
{
    // The id goes in as a JSON string even when it is numeric, whereas closePayload() writes such
    // an id as a number. QJsonDocument escapes quotes and line breaks in the reason.
    const QJsonObject event{{"action", "close"}, {"id", ZmAppConfig::instance().classInfo().roomId}, {"info", info}};
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

} // namespace

QClassRoomWidget::QClassRoomWidget(QWidget *parent)
    : QWidget(parent)
{
    ui = new Ui::ZmClassRoomView;
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_QuitOnClose, true);

    // The delegate works on the widgets through the form record, so setupUi() has to run first and
    // the record has to outlive the delegate.
    videoDelegate = new ZmVideoViewDelegate(ui);
    coursewareView = new ZmCoursewareView(ui->widgetRight);
    ui->rightLayout->addWidget(coursewareView);

    ui->labelTitle->setText(ZmAppConfig::instance().classInfo().lessonName);
    // A coarse timer may fire somewhat early or late, but no error adds up: each tick computes the
    // elapsed time anew from the clock.
    clockTimerId = startTimer(1000, Qt::CoarseTimer);

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    hub.addMessageHandler(this);

    connect(ui->btnHelp, &QPushButton::clicked, this, &QClassRoomWidget::onHelp);
    connect(ui->btnHide, &QPushButton::clicked, this, &QClassRoomWidget::onHide);
    connect(ui->btnOver, &QPushButton::clicked, this, &QClassRoomWidget::onClose);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveNetworkQuality, this, &QClassRoomWidget::onNetworkQuality);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveRtcStatus, this, &QClassRoomWidget::onRtcStatus);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveSyncQuit, this, &QClassRoomWidget::onAgoraSyncQuit);
}

QClassRoomWidget::~QClassRoomWidget()
{
    // Unregistering comes first so that the hub cannot hand a message to a window that is partly
    // torn down.
    ZmAgoraLiveNotify::instance().removeMessageHandler(this);
    // The delegate goes first: a recording it still completes reaches the
    // tiles through the form record.
    delete videoDelegate;
    videoDelegate = nullptr;
    // This frees only the record of pointers. The widgets themselves, the courseware pane among
    // them, are children of the window and go with the QWidget base.
    delete ui;
    ui = nullptr;
}

void QClassRoomWidget::showOnScreen(int screen)
{
    // Must be set before the geometry changes, because resizeEvent() picks the screen by this
    // number.
    screenIndex = screen;
    if (QScreen *s = screenOf(screen))
        setGeometry(s->availableGeometry());
    show();
}

bool QClassRoomWidget::accepts(const QString &type)
{
    return type == kindClassControl();
}

bool QClassRoomWidget::requiresVouchedSender(const QString &type, const QVariantMap &content) const
{
    // Other "classcontrol" contents ask for no vouched sender here, and handle() ignores them.
    return type == kindClassControl() && content.value(QStringLiteral("contentType")).toString() == kindKickOff();
}

void QClassRoomWidget::handle(const QString &type, const QVariantMap &content, int sender, int userId)
{
    Q_UNUSED(userId)
    if (type != kindClassControl() || content.value(QStringLiteral("contentType")).toString() != kindKickOff())
        return;
    // Only a supervisor removes a participant, and only the account the
    // signalling service stamped on the message counts as the sender.
    if (!ZmClassRoles::isSupervisor(sender) || !senderVouched()) {
        qCInfo(lcClassRoom) << "kick-off ignored: sender" << sender << "is not a vouched supervisor";
        return;
    }
    // The account to remove is named in the content, not by the userId argument. A missing or
    // non-numeric value becomes 0.
    onKickOff(content.value(QStringLiteral("userId")).toInt());
}

QString QClassRoomWidget::closePayload(const QString &roomId)
{
    // Room "120" gives { "action":"close", "id":120}, while "007" is sent as the string "007",
    // since a leading zero is not valid in a JSON number.
    if (isJsonInteger(roomId))
        return QStringLiteral("{ \"action\":\"close\", \"id\":%1}").arg(roomId);
    // Any other id goes in as a JSON string, so that the text stays JSON.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"action", "close"}, {"id", roomId}}).toJson(QJsonDocument::Compact));
}

void QClassRoomWidget::onClose()
{
    QPointer<QClassRoomWidget> self(this);
    const bool quit = ZmMessageBox::ask(tr("Do u want to quit the class room ?"));
    // A kick-off during the question may have ended the lesson already: the
    // creator then deleted this window inside the modal loop.
    if (!self || !quit)
        return;
    const QString roomId = ZmAppConfig::instance().classInfo().roomId;
    // Of the three ends, this is the only one that also closes the room through the video delegate
    // and reports the leave to the API.
    endLesson(closePayload(roomId), true, true);
}

void QClassRoomWidget::onKickOff(int uid)
{
    // The message names one participant, so a client with another uid carries on with its lesson.
    if (uid != ZmAppConfig::instance().userInfo().uid)
        return;
    endLesson(endedFromOutsidePayload(QObject::tr("you has been ejected by system!")), false, false);
}

void QClassRoomWidget::onAgoraSyncQuit(const QString &message)
{
    endLesson(endedFromOutsidePayload(message), false, false);
}

void QClassRoomWidget::endLesson(const QString &eventText, bool closeRoom, bool reportLeave)
{
    // Copies, not references: they are needed after the dispatch, when the window may be gone, and
    // room must keep its values until the API call. eventText is safe to use because the callers
    // hold it outside the window.
    const ZmClassRoomInfo room = ZmAppConfig::instance().classInfo();
    const int ownUid = ZmAppConfig::instance().userInfo().uid;

    ZmAgoraLiveManager::instance().leaveChannels();
    if (closeRoom && videoDelegate)
        videoDelegate->closeRoom();
    // Closing only hides the window, as WA_DeleteOnClose is not set here, so the object still
    // exists up to the dispatch.
    close();
    if (closeRoom)
        qCInfo(lcClassRoom).noquote() << "dispatch quit class room evt : " << room.roomId;
    else
        qCInfo(lcClassRoom).noquote() << "dispatch quit class room evt : " << room.lessonName;

    // The creator deletes this window inside the dispatch: from here on only
    // the locals, the session state and the API are used.
    RmEventDispatcher::instance().dispatchEvent(ZmRoomEvents::roomEvent(), RmAny(eventText));

    if (reportLeave)
        apiCourseLessonAgoraLeave(ownUid, room.roomId); // sent and forgotten; it deletes itself
    // The record is cleared last, so whoever handles the event can still read the lesson's data
    // from it.
    ZmAppConfig::instance().setClassInfo(ZmClassRoomInfo());
}

void QClassRoomWidget::onHelp()
{
    const bool teacher = ZmAppConfig::instance().userInfo().type == 0;
    const QString key = teacher ? QStringLiteral("teacherPageUrl") : QStringLiteral("helpPageUrl");
    const QString text = ZmAppConfig::instance().startupOption(key);
    const QUrl url(text, QUrl::StrictMode);
    // openUrl() hands an address of whatever scheme to the system's handler, so the scheme is
    // checked first. Strict parsing makes a malformed address invalid instead of repairing it. The
    // log names the option, not its value.
    if (!isHttpUrl(url)) {
        qCWarning(lcClassRoom).noquote() << "help page not opened: the start-up option" << key
                                         << "is not an http or https address";
        return;
    }
    QDesktopServices::openUrl(url);
}

void QClassRoomWidget::onHide()
{
    showMinimized();
    // True tells listeners that the window was minimised; changeEvent() sends the matching false
    // when it comes back.
    RmEventDispatcher::instance().dispatchEvent(ZmRoomEvents::roomSizeChanged(), RmAny(true));
}

void QClassRoomWidget::onNetworkQuality(int quality)
{
    // These starting values hold for a quality outside 2 to 6. Qualities 2 to 4 change the icon
    // but keep this word; 5 and 6 replace both.
    QString word = tr("Good");
    QString icon = QStringLiteral("border-image: url(://image/img_signal_4.png);");
    switch (quality) {
    case 2:
    case 3:
    case 4:
        icon = QStringLiteral("border-image: url(://image/img_signal_3.png);");
        ui->labelNet->setStyleSheet(QStringLiteral("color:green"));
        break;
    case 5:
        icon = QStringLiteral("border-image: url(://image/img_signal_2.png);");
        word = tr("Normal");
        ui->labelNet->setStyleSheet(QStringLiteral("color:yellow"));
        break;
    case 6:
        icon = QStringLiteral("border-image: url(://image/img_signal_1.png);");
        word = tr("Bad");
        ui->labelNet->setStyleSheet(QStringLiteral("color:red"));
        break;
    default:
        break;
    }
    // setStyleSheet() replaces the whole sheet, so the background and the icon have to be set
    // together.
    ui->widgetNet->setStyleSheet(QStringLiteral("background-color:transparent;") + icon);
    ui->labelNet->setText(word);
}

void QClassRoomWidget::onRtcStatus(int cpu, int bytesRcv, int bytesSend)
{
    Q_UNUSED(bytesRcv)
    Q_UNUSED(bytesSend)
    ui->labelCpu->setText(QStringLiteral("%1%").arg(cpu));
}

// An elapsed 3,725,000 ms reads "01:02:05". After 25 hours, 90,000,000 ms leaves a remainder of
// 3,600,000 and the text is "01:00:00".
QString QClassRoomWidget::clockText(qint64 nowMs, qint64 startMs)
{
    qint64 elapsed = nowMs - startMs;
    if (nowMs == 0 || elapsed < 0)
        elapsed = 0;
    // QTime wraps after a day; the remainder keeps the int argument in range.
    return QTime(0, 0, 0, 0).addMSecs(int(elapsed % (24LL * 3600 * 1000))).toString(QStringLiteral("hh:mm:ss"));
}

void QClassRoomWidget::updateClock()
{
    ui->labelTimer->setText(clockText(ZmAppConfig::instance().nowTime(), ZmAppConfig::instance().classInfo().startTime));
}

void QClassRoomWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == clockTimerId)
        updateClock();
    QWidget::timerEvent(event);
}

// On a 1920x1080 screen with 1920x1040 available and a head of 60, the height is 960, the
// courseware int(860 * 4 / 3) = 1146 and the video 744. A 4:3 screen does not exceed the limit and
// takes the second branch: 1024 wide gives 682 and 312. Small areas can yield negative sizes,
// which the caller must clamp.
ZmClassRoomLayout QClassRoomWidget::layoutFor(const QRect &avail, const QRect &screen, int headHeight)
{
    ZmClassRoomLayout l;
    l.height = avail.height() - headHeight - 20;
    l.ratio = screen.height() > 0 ? float(screen.width()) / float(screen.height()) : 0.0f;
    if (l.ratio > 1.3333334f)
        l.coursewareWidth = int((l.height - 100) * 4.0 / 3.0);
    else
        l.coursewareWidth = int(avail.width() / 3.0 * 2.0);
    l.videoWidth = avail.width() - l.coursewareWidth - 30;
    return l;
}

void QClassRoomWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QScreen *s = screenOf(screenIndex);
    if (!s)
        return;
    const QRect avail = s->availableGeometry();
    const QRect screen = s->geometry();
    // The widths depend on the screen and the head bar alone, so fixing a column's width here
    // cannot feed back into the next calculation.
    const ZmClassRoomLayout l = layoutFor(avail, screen, ui->widgetHead->height());
    qCDebug(lcClassRoom) << "screen" << screen << "ratio" << l.ratio;
    ui->widgetRight->setFixedWidth(qMax(0, l.coursewareWidth));
    if (videoDelegate)
        videoDelegate->layoutItems(qMax(0, l.videoWidth), qMax(0, l.height));
}

void QClassRoomWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // Only a return from the minimised state is reported; maximising a normal window, for
        // instance, sends nothing.
        if (change->oldState() == Qt::WindowMinimized && windowState() != Qt::WindowMinimized)
            RmEventDispatcher::instance().dispatchEvent(ZmRoomEvents::roomSizeChanged(), RmAny(false));
    }
    QWidget::changeEvent(event);
}
