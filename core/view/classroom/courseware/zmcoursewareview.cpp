/*
 * Keeps the courseware pane in step with the other participants of a lesson. The web view shows
 * the page, the decorator its media, and the paint view lies above for drawings. Local actions
 * change these layers and go out as messages; received ones enter through handle, which drops the
 * pane's own copies and senders without the right, then calls the same operations. Teacher checks
 * and the send flag of openPaint keep a received change from being sent on. Frequent reports and
 * answers pass through pacing members whose callbacks read the state at the moment of sending.
 */
#include "zmcoursewareview.h"

#include "agora/zmagoralivenotify.h"
#include "agora/zmagoralog.h"
#include "view/main/material/zmmaterialmanager.h"
#include "rmeventdispatcher.h"
#include "ui_zmcoursewareview.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/classroom/web/webview/cefcoursewebview.h"
#include "view/classroom/web/webview/qtcoursewebview.h"
#include "view/classroom/web/webview/zmcoursewebpage.h"
#include "zmcoursewarecodec.h"
#include "zmcoursewarelog.h"
#include "view/classroom/web/zmcoursewarepaintview.h"
#include "zmcoursewaretooldelegate.h"
#include "view/classroom/zmnetworkdisconnectview.h"
#include "view/classroom/zmroomevents.h"
#include "view/classroom/web/zmwebdecorator.h"

#include "agora/zmclassroles.h"
#include "view/classroom/web/zmcoursewarecanvas.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QResizeEvent>


// Defines the category that zmcoursewarelog.h declares. The tool bar logs to it too, so the
// program needs exactly one definition.
Q_LOGGING_CATEGORY(lcZmCourseware, "zm.courseware")

namespace {

// The message types the pane sends and accepts; other participants compare the same texts, so a
// change here has to reach all of them.
const QString kStateControl = QStringLiteral("statecontrol");
const QString kPptControl = QStringLiteral("pptcontrol");
const QString kDoodleControl = QStringLiteral("doodlecontrol");
const QString kClassControl = QStringLiteral("classcontrol");

bool coreMode()
{
    return getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
}

int ownUid()
{
    return ZmAppConfig::instance().userInfo().uid;
}

// Each side is rounded on its own: 1001 x 751 at a ratio of 1.5 gives 667 x 501.
QSize roundedDivided(const QSize &size, qreal r)
{
    return QSize(qRound(size.width() / r), qRound(size.height() / r));
}

} // namespace

// The pacing callbacks use layers that are created only in the body, so no request may be made
// before those exist.
ZmCoursewareView::ZmCoursewareView(QWidget *parent, Options options)
    : QWidget(parent)
    , m_form(new Ui::ZmCoursewareView)
    , m_stateAnswers(StateAnswerIntervalMs, [this] { sendState(); return true; }, options.pauses)
    , m_syncAnswers(StateAnswerIntervalMs,
                    [this] {
                        // The state at the time of the answer: one answer
                        // serves every request before it.
                        sendPage();
                        // sendPage does nothing for anyone but a teacher, so another participant
                        // answers with the paint state alone.
                        sendPaintState();
                        return true;
                    },
                    options.pauses)
    , m_pageReports(PageReportIntervalMs, [this] { return sendPageReport(); }, options.pauses)
    , m_mediaReports(PageReportIntervalMs, [this] { return sendMediaReport(); }, options.pauses)
{
    m_form->setupUi(this);
    // Needs the widgets from setupUi, and comes before the paint view because it supplies that
    // view's first colour.
    m_toolDelegate = new ZmCoursewareToolDelegate(m_form, std::move(options.tools));

    if (coreMode())
        m_webView = new CefCourseWebView(m_form->contentWidget);
    else
        m_webView = new QtCourseWebView(m_form->contentWidget);
    m_decorator = new ZmWebDecorator(m_webView);
    // Created after the web view under the same parent, so it is stacked above it and drawings
    // cover the page.
    m_paintView = new ZmCoursewarePaintView(m_form->contentWidget);

    m_webView->resize(m_form->contentWidget->size());
    m_paintView->resize(m_form->contentWidget->size());
    m_paintView->setColor(m_toolDelegate->currentColor());
    // Both layers start hidden. isHidden() serves as their open state throughout, since it does
    // not depend on the pane itself being on screen.
    m_webView->hide();
    m_paintView->hide();

    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(TeacherSyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &ZmCoursewareView::requestTeacherSync);

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    // From here on messages can reach handle, so the layers it works on have to exist already.
    hub.addMessageHandler(this);

    ZmCoursewareToolDelegate *tools = m_toolDelegate;
    connect(tools, &ZmCoursewareToolDelegate::onOpenPPT, this, &ZmCoursewareView::openPPT);
    // Opened by the user's own click, so the change is announced; the handlers of received
    // messages pass false instead.
    connect(tools, &ZmCoursewareToolDelegate::onOpenPaint, this,
            [this](bool open, bool isText) { openPaint(open, isText, true); });
    connect(tools, &ZmCoursewareToolDelegate::onClearPaint, this, &ZmCoursewareView::clearPaint);
    connect(tools, &ZmCoursewareToolDelegate::onNextPage, this, &ZmCoursewareView::nextPage);
    connect(tools, &ZmCoursewareToolDelegate::onPrevPage, this, &ZmCoursewareView::prevPage);
    connect(tools, &ZmCoursewareToolDelegate::onGotoPage, this, &ZmCoursewareView::gotoPage);
    connect(tools, &ZmCoursewareToolDelegate::onHandup, this, &ZmCoursewareView::setHandup);
    connect(tools, &ZmCoursewareToolDelegate::onColorChanged, this,
            [this] { m_paintView->setColor(m_toolDelegate->currentColor()); });
    connect(m_webView, &ZmWebViewBase::onPageInfo, this, &ZmCoursewareView::onPageInfo);
    connect(m_webView, &ZmWebViewBase::onPlayMedia, this, &ZmCoursewareView::onWebPlayMedia);
    connect(m_decorator, &ZmWebDecorator::onPlayMedia, this, &ZmCoursewareView::onDecoratorPlayMedia);
    connect(m_paintView, &ZmCoursewarePaintView::onCanvasShape, this, &ZmCoursewareView::onCanvasShape);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserJoin, this, &ZmCoursewareView::onUserJoin);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserLeave, this, &ZmCoursewareView::onUserLeave);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraImDisconnected, this, &ZmCoursewareView::onImDisconnected);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, this, &ZmCoursewareView::onImJoinSuccess);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveDisconnected, this, &ZmCoursewareView::onLiveDisconnected);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveResume, this, &ZmCoursewareView::onLiveResume);
    connect(m_decorator, &ZmWebDecorator::onAudioPosition, this, &ZmCoursewareView::onAudioPosition);

    // The tool bar hides the courseware button from everyone but a teacher, so the page is opened
    // for them here.
    if (!isTeacher())
        openPPT(true);

    RmEventDispatcher::instance().registEvent(ZmRoomEvents::showHandup(), &ZmCoursewareView::onShowHandup, this);
}

// The event and message registrations go first, so nothing calls into a pane half taken down. The
// decorator works on the web view and is deleted while that still lives, as child widgets go only
// after this body. The tool bar goes before the form whose widgets it uses.
ZmCoursewareView::~ZmCoursewareView()
{
    RmEventDispatcher::instance().removeEvent(ZmRoomEvents::showHandup(), &ZmCoursewareView::onShowHandup, this);
    ZmAgoraLiveNotify::instance().removeMessageHandler(this);
    m_syncTimer.stop();
    delete m_decorator;
    m_decorator = nullptr;
    delete m_toolDelegate;
    m_toolDelegate = nullptr;
    delete m_form;
    m_form = nullptr;
}

QWidget *ZmCoursewareView::contentWidget() const
{
    return m_form->contentWidget;
}

QString ZmCoursewareView::stopScript(const QString &id)
{
    return ZmCoursewareCodec::stopScript(id);
}

bool ZmCoursewareView::isTeacher() const
{
    return ZmAppConfig::instance().userInfo().type == 0;
}

// Page 0 stands for the board without courseware: drawings made while the web view is hidden are
// kept apart from those of real pages.
int ZmCoursewareView::currentPageShown()
{
    // "Visible" as the pane sets it: also true before the pane is on screen.
    return m_webView->isHidden() ? 0 : m_webView->getCurPage();
}

// Stops the medium in this pane's page only. The class is told by sendStopMedia, which needs the
// id cleared here and therefore has to run first.
void ZmCoursewareView::stopPlayingMedia()
{
    if (m_mediaId.isEmpty())
        return;
    m_webView->runJs(stopScript(m_mediaId));
    m_mediaId.clear();
}

// Page and frame are those shown at this moment, because handlePptMedia on the other side drops a
// message that does not match its own page and frame.
QJsonObject ZmCoursewareView::mediaMessage(bool isPlay, const QString &content) const
{
    return {{QStringLiteral("actionType"), 1},
            {QStringLiteral("pageId"), m_webView->getCurPage()},
            {QStringLiteral("frame"), m_webView->getCurFrame()},
            {QStringLiteral("isPlay"), isPlay},
            {QStringLiteral("content"), content}};
}

void ZmCoursewareView::sendStopMedia()
{
    if (m_mediaId.isEmpty() || !isTeacher())
        return;
    // A report of the page's from before the stop is not sent after it; the
    // next one is sent whatever it says.
    m_mediaReports.drop();
    m_sentMedia.clear();
    send(kPptControl, mediaMessage(false, stopScript(m_mediaId)), 0);
}

// ---- operations ---------------------------------------------------------

void ZmCoursewareView::openPPT(bool open)
{
    ZmMaterialManager *materials = ZmMaterialManager::instance();
    const ZmMaterialInfo info = materials->getMaterialInfo(ZmAppConfig::instance().classInfo().materialId);
    // The material is loaded on the first opening only. Later calls just show or hide the web
    // view, so the page and step reached survive a hide.
    if (m_webView->getUrl().isEmpty()) {
        m_webView->loadUrl(ZmCourseWebPage::coursewareUrl(info.templatePath));
        m_decorator->load(info.templatePath);
    }
    m_webView->setVisible(open);
    if (open) {
        m_decorator->showPage(m_webView->getCurPage(), m_webView->getCurFrame());
    } else {
        m_decorator->clearItems();
        // A hidden page could otherwise go on sounding.
        stopPlayingMedia();
    }
    m_toolDelegate->setPageLabelVisible(open);
    // Has to follow setVisible: currentPageShown gives 0 for a hidden web view, which switches the
    // layer to the drawings of the bare board.
    m_paintView->setPage(currentPageShown());
    placePaintView();
    // Other participants come here through a received message, a teacher's leaving or the
    // constructor, and none of these is to be announced.
    if (isTeacher())
        sendState();
}

void ZmCoursewareView::openPaint(bool open, bool isText, bool send)
{
    // A teacher draws while the layer is open, a pupil as long as the "CanDoodle" permission
    // lasts. Without either the layer shows drawings but takes none.
    const bool enabled = (open && isTeacher()) || m_canDoodle;
    m_paintView->setVisible(open);
    m_paintView->setPaintEnabled(enabled);
    m_paintView->setPaintType(isText ? 1 : 0);
    if (open)
        m_paintView->setPage(currentPageShown());
    placePaintView();
    m_toolDelegate->setPaintState(enabled, isText);
    if (send)
        sendPaintState();
}

void ZmCoursewareView::gotoPage(int page, int frame)
{
    // The stop message carries the page and frame still shown, which receivers compare with their
    // own, so it goes out before the jump; stopPlayingMedia clears the id it needs and comes
    // second. nextPage and prevPage keep the same order.
    sendStopMedia();
    stopPlayingMedia();
    // No page message is sent here. The web view reports the new page through onPageInfo, which
    // requests one.
    m_webView->jumpToAnim(page, frame);
}

void ZmCoursewareView::nextPage()
{
    sendStopMedia();
    stopPlayingMedia();
    m_webView->next();
}

void ZmCoursewareView::prevPage()
{
    sendStopMedia();
    stopPlayingMedia();
    m_webView->prev();
}

void ZmCoursewareView::clearPaint()
{
    m_paintView->clear();
    send(kDoodleControl, QJsonObject{{QStringLiteral("actionType"), 2}, {QStringLiteral("pageId"), currentPageShown()}},
         0);
}

void ZmCoursewareView::setHandup(bool handup)
{
    ZmAppConfig &config = ZmAppConfig::instance();
    send(kClassControl,
         QJsonObject{{QStringLiteral("contentType"), QStringLiteral("HandUp")},
                     {QStringLiteral("userId"), config.userInfo().uid},
                     {QStringLiteral("open"), handup ? 1 : 0}},
         0);
    // This pane listens to the event as well: onShowHandup sets the button, and since setChecked
    // emits no clicked signal, the hand is not sent a second time.
    RmEventDispatcher::instance().dispatchEvent(ZmRoomEvents::showHandup(), RmAny(handup));
    // The room info is read, changed in one field and put back whole, so its other values stay. A
    // tool bar built later takes its initial button state from it.
    ZmClassRoomInfo info = config.classInfo();
    info.handUp = handup;
    config.setClassInfo(info);
    setConfigValue(QStringLiteral("class/handup"), handup ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void ZmCoursewareView::onCanvasShape(const ZmPaintShape &shape)
{
    // Points are sent relative to the size of the layer, so panes of different sizes put them at
    // the same spot: a point halfway across has x' = 0 at any width.
    const QSize size = m_paintView->size();
    QJsonArray points;
    for (const QPoint &p : shape.points)
        points.append(ZmCoursewareCodec::encodePoint(p, size));
    QJsonObject content;
    const QString color = ZmCoursewareCodec::colorText(shape.color);
    if (shape.type == 0) {
        content = {{QStringLiteral("actionType"), 0},
                   {QStringLiteral("pageId"), shape.page},
                   {QStringLiteral("color"), color},
                   {QStringLiteral("points"), points}};
    } else {
        // A text has a single anchor, its first point. Without one the field stays empty, and a
        // receiver ignores the text because no point can be read from it.
        content = {{QStringLiteral("actionType"), 1},
                   {QStringLiteral("pageId"), shape.page},
                   {QStringLiteral("color"), color},
                   {QStringLiteral("content"), shape.text},
                   {QStringLiteral("point"), points.isEmpty() ? QString() : points.at(0).toString()}};
    }
    send(kDoodleControl, content, 0);
}

void ZmCoursewareView::onPageInfo(int totalPage, int page, int frame)
{
    m_toolDelegate->setPageInfo(totalPage, page, frame);
    // The page may move while the web view is hidden; the layer stays on page 0 until openPPT
    // shows the web view again.
    m_paintView->setPage(m_webView->isHidden() ? 0 : page);
    m_decorator->showPage(page, frame);
    reportPage();
}

void ZmCoursewareView::onWebPlayMedia(const QString &name, bool isPlaying)
{
    // Kept for every role and also for a paused medium, so that the next page change can stop it.
    m_mediaId = name;
    if (!isTeacher())
        return;
    // These two fields hold the newest report only. When sendMediaReport runs it sends that state,
    // and quick changes in between are not sent one by one.
    m_reportedMedia = name;
    m_reportedPlaying = isPlaying;
    m_mediaReports.request();
}

// False means nothing went out because the class already has this state: after a sent "play", a
// pause and a new play before the next report cancel out.
bool ZmCoursewareView::sendMediaReport()
{
    if (m_reportedMedia == m_sentMedia && m_reportedPlaying == m_sentPlaying)
        return false;
    m_sentMedia = m_reportedMedia;
    m_sentPlaying = m_reportedPlaying;
    const QString script = m_reportedPlaying ? ZmCoursewareCodec::playScript(m_reportedMedia)
                                             : ZmCoursewareCodec::pauseScript(m_reportedMedia);
    send(kPptControl, mediaMessage(m_reportedPlaying, script), 0);
    return true;
}

void ZmCoursewareView::onDecoratorPlayMedia(const QString &media, const QVariantMap &data, bool isPlay)
{
    if (!isTeacher())
        return;
    const QString webKey = data.value(QStringLiteral("webKey")).toString();
    QString content = media;
    // A medium with a "webKey" is addressed by the same script texts as an element of the page;
    // one without keeps the text the decorator gave.
    if (!webKey.isEmpty())
        content = isPlay ? ZmCoursewareCodec::playScript(webKey) : ZmCoursewareCodec::pauseScript(webKey);
    QJsonObject message = mediaMessage(isPlay, content);
    // Position and size travel along, because a receiver whose decorator has no video on this page
    // plays it from "videoInfo".
    message.insert(QStringLiteral("videoInfo"), QJsonObject::fromVariantMap(data));
    send(kPptControl, message, 0);
}

void ZmCoursewareView::onAudioPosition(const QString &key, const QString &suffix, qlonglong position, int x, int y,
                                       int w, int h)
{
    // The receiver hands the whole map to its decorator's syncAudioPosition, so a key renamed here
    // has to be renamed there too.
    send(kPptControl,
         QJsonObject{{QStringLiteral("actionType"), 4},
                     {QStringLiteral("webKey"), key},
                     {QStringLiteral("content"), suffix},
                     {QStringLiteral("position"), position},
                     {QStringLiteral("x"), x},
                     {QStringLiteral("y"), y},
                     {QStringLiteral("w"), w},
                     {QStringLiteral("h"), h}},
         0);
}

void ZmCoursewareView::onUserJoin(int userId)
{
    const ZmAppUserInfo member = ZmAppConfig::instance().memberInfo(userId);
    // A teacher's pane also sees its own arrival and must not ask itself.
    if (member.type != 0 || member.uid == ownUid())
        return;
    // Action 4 asks at once whether the courseware is open; page and paint state are asked for
    // with action 5 when the timer fires.
    send(kStateControl, QJsonObject{{QStringLiteral("actionType"), 4}}, member.uid);
    // start() on a running timer begins the delay again, so several arrivals close together lead
    // to one request.
    m_syncTimer.start();
}

void ZmCoursewareView::onUserLeave(int userId)
{
    // With no teacher the tool bar gives everyone the page buttons, and these need the courseware
    // open.
    if (ZmAppConfig::instance().memberInfo(userId).type == 0)
        openPPT(true);
}

void ZmCoursewareView::showDisconnectBanner()
{
    // One banner serves both connections: when the second is lost too, it is already there.
    if (m_disconnectView)
        return;
    m_disconnectView = new ZmNetworkDisconnectView(this);
    m_disconnectView->resize(width(), m_disconnectView->height());
    m_disconnectView->move(0, 0);
    m_disconnectView->show();
}

void ZmCoursewareView::hideDisconnectBanner()
{
    // Both connections have to be back. If messaging returns while the live channel is still lost,
    // the banner stays and onLiveResume removes it later.
    if (!m_disconnectView || m_imDisconnected || m_liveDisconnected)
        return;
    delete m_disconnectView.data();
    m_disconnectView = nullptr;
}

void ZmCoursewareView::onImDisconnected()
{
    m_imDisconnected = true;
    showDisconnectBanner();
}

void ZmCoursewareView::onImJoinSuccess()
{
    m_imDisconnected = false;
    hideDisconnectBanner();
}

void ZmCoursewareView::onLiveDisconnected()
{
    m_liveDisconnected = true;
    showDisconnectBanner();
}

void ZmCoursewareView::onLiveResume()
{
    m_liveDisconnected = false;
    hideDisconnectBanner();
}

void ZmCoursewareView::onShowHandup(const QString &, const RmAny &data)
{
    // The payload comes from whoever dispatched the event; an exception from reading it ends here
    // instead of passing into the dispatcher.
    try {
        m_toolDelegate->setHandupChecked(data.value<bool>());
    } catch (...) {
        qCWarning(lcZmCourseware) << "hand-up event without a bool payload ignored";
    }
}

// ---- messages sent ------------------------------------------------------

void ZmCoursewareView::sendState()
{
    // 2 stands for courseware shown and 0 for hidden, the numbers handleStateControl reads on the
    // other side.
    send(kStateControl, QJsonObject{{QStringLiteral("actionType"), m_webView->isHidden() ? 0 : 2}}, 0);
}

void ZmCoursewareView::sendPage()
{
    if (!isTeacher())
        return;
    const int page = m_webView->getCurPage();
    const int step = m_webView->getCurFrame();
    // Recorded on every sending, also for the answer to a sync request, so that a page report due
    // afterwards finds the page already announced and sends nothing.
    m_sentPage = page;
    m_sentStep = step;
    send(kPptControl,
         QJsonObject{{QStringLiteral("actionType"), 0},
                     {QStringLiteral("pageId"), page},
                     {QStringLiteral("step"), step},
                     {QStringLiteral("content"), ZmWebViewBase::jumpToAnimScript(page, step)}},
         0);
}

void ZmCoursewareView::reportPage()
{
    if (!isTeacher())
        return;
    m_pageReports.request();
}

bool ZmCoursewareView::sendPageReport()
{
    // Compared when the report is due, not when it was requested: with page 3 announced, a move to
    // 4 and back to 3 in the meantime sends nothing.
    if (m_webView->getCurPage() == m_sentPage && m_webView->getCurFrame() == m_sentStep)
        return false;
    sendPage();
    return true;
}

void ZmCoursewareView::sendPaintState()
{
    send(kPptControl,
         QJsonObject{{QStringLiteral("actionType"), 3},
                     {QStringLiteral("pageId"), currentPageShown()},
                     {QStringLiteral("open"), m_paintView->isHidden() ? 0 : 1}},
         0);
}

void ZmCoursewareView::requestTeacherSync()
{
    // The teacher is looked up when the timer fires, not when the arrival started it.
    send(kStateControl, QJsonObject{{QStringLiteral("actionType"), 5}}, ZmAppConfig::instance().teacherInfo().uid);
}

// ---- messages received --------------------------------------------------

bool ZmCoursewareView::accepts(const QString &type)
{
    return type == kDoodleControl || type == kStateControl || type == kPptControl || type == kClassControl;
}

// Names the messages that steer the pane. The state requests 4 and 5 are left out because they
// only lead to an answer, and class messages other than "CanDoodle" because the pane does not act
// on them.
bool ZmCoursewareView::requiresVouchedSender(const QString &type, const QVariantMap &content) const
{
    if (type == kPptControl || type == kDoodleControl)
        return true;
    if (type == kStateControl) {
        const int action = content.value(QStringLiteral("actionType")).toInt();
        return action == 0 || action == 2;
    }
    if (type == kClassControl)
        return content.value(QStringLiteral("contentType")).toString() == QLatin1String("CanDoodle");
    return false;
}

bool ZmCoursewareView::senderAllowed(const QString &type, const QVariantMap &content, int sender) const
{
    if (!requiresVouchedSender(type, content))
        return true;
    const ZmClassRoles roles = ZmClassRoles::current();
    const bool vouched = senderVouched();
    if (type == kDoodleControl) {
        // A drawing comes from the teacher or a pupil allowed to draw.
        const int action = content.value(QStringLiteral("actionType")).toInt();
        // Only strokes and texts are open to pupils; clearing, action 2, falls through to the
        // teacher rule below.
        if (action == 0 || action == 1)
            return roles.mayDraw(sender, vouched);
    }
    // The pane follows the lesson's own teacher: pages, media, the layer,
    // clearing it, the permission to draw.
    return vouched && roles.isTeacher(sender);
}

void ZmCoursewareView::handle(const QString &type, const QVariantMap &content, int sender, int userId)
{
    // A copy of the pane's own message (the live channel may echo it) would
    // make the pane follow itself.
    if (sender == ownUid())
        return;
    // Checked after the pane's own copies are gone, so an echo leaves no warning in the log.
    if (!senderAllowed(type, content, sender)) {
        qCWarning(lcZmCourseware).noquote()
            << QStringLiteral("%1 from %2 ignored: the sender may not send it").arg(type).arg(sender);
        return;
    }
    if (type == kStateControl)
        handleStateControl(content.value(QStringLiteral("actionType")).toInt(), userId);
    else if (type == kDoodleControl)
        handleDoodleControl(content, sender);
    else if (type == kPptControl)
        handlePptControl(content);
    else if (type == kClassControl)
        handleClassControl(content);
}

void ZmCoursewareView::handleStateControl(int actionType, int userId)
{
    switch (actionType) {
    case 0:
    case 2:
        // 2 opens the courseware and 0 hides it. A teacher's pane does not follow, since its own
        // state is the one announced.
        if (!isTeacher())
            openPPT(actionType == 2);
        break;
    case 4:
    case 5:
        // A request addressed to another participant is that one's to answer.
        if (userId == 0 || userId == ownUid())
            answerStateRequest(actionType);
        break;
    default:
        break;
    }
}

// Action 4 is answered with the open state, 5 with page and paint state. Each has its own pacing,
// so many requests of one kind do not hold up the other.
void ZmCoursewareView::answerStateRequest(int actionType)
{
    (actionType == 4 ? m_stateAnswers : m_syncAnswers).request();
}

void ZmCoursewareView::handleDoodleControl(const QVariantMap &content, int sender)
{
    // A drawing opens a hidden layer as the pen would, without announcing it.
    if (m_paintView->isHidden())
        openPaint(true, false, false);
    const int action = content.value(QStringLiteral("actionType")).toInt();
    // Read after openPaint, which may just have resized the layer; the received points are scaled
    // to this size.
    const QSize size = m_paintView->size();
    if (action == 0 || action == 1) {
        ZmPaintShape shape;
        // The message's action numbers double as shape types: 0 is a stroke, 1 a text.
        shape.type = action;
        shape.color = ZmCoursewareCodec::parseColor(content.value(QStringLiteral("color")).toString());
        shape.page = content.value(QStringLiteral("pageId")).toInt();
        if (action == 0) {
            shape.width = 4;
            const QVariantList points = content.value(QStringLiteral("points")).toList();
            // The limit applies before decoding, so a very long list costs no more than the points
            // that are kept.
            const int taken = qMin(points.size(), int(MaxReceivedStrokePoints));
            if (taken < points.size())
                qCWarning(lcZmCourseware) << "stroke from" << sender << ":" << points.size() << "points, only the first"
                                          << taken << "drawn";
            int skipped = 0;
            for (int i = 0; i < taken; ++i) {
                QPoint p;
                if (ZmCoursewareCodec::decodeStrokePoint(points.at(i).toString(), size, &p))
                    shape.points.append(p);
                else
                    ++skipped;
            }
            if (skipped)
                qCWarning(lcZmCourseware) << "stroke from" << sender << ":" << skipped << "unreadable points skipped";
            // One message never holds the window for long: close points and
            // what lies beyond the drawing budget go.
            const int read = shape.points.size();
            // Thinning close points is normal, so only a long stroke that lost more than half is
            // logged: 60 of 100 dropped is reported, 50 of 60 is not, as 60 does not exceed 64.
            if (const int dropped = ZmCoursewareCanvas::boundStroke(shape.points); dropped > read / 2 && read > 64)
                qCWarning(lcZmCourseware) << "stroke from" << sender << ":" << dropped << "of" << read
                                          << "points not drawn";
        } else {
            shape.text = content.value(QStringLiteral("content")).toString();
            if (shape.text.size() > MaxReceivedTextLength) {
                qCWarning(lcZmCourseware) << "text from" << sender << ":" << shape.text.size()
                                          << "characters, only the first" << int(MaxReceivedTextLength) << "drawn";
                shape.text.truncate(MaxReceivedTextLength);
            }
            QPoint p;
            // A stroke survives a few unreadable points, but a text has only this one and cannot
            // be placed without it.
            if (ZmCoursewareCodec::decodeTextPoint(content.value(QStringLiteral("point")).toString(), size, &p)) {
                shape.points.append(p);
            } else {
                qCWarning(lcZmCourseware) << "text from" << sender << "without a readable point ignored";
                return;
            }
        }
        m_paintView->addShape(shape);
        // Reached only for a shape that was added, so listeners do not hear the colour of an
        // ignored text.
        RmEventDispatcher::instance().dispatchEvent(
            ZmRoomEvents::rcvColor(),
            RmAny(QVariantMap{{QStringLiteral("sender"), sender}, {QStringLiteral("color"), shape.color}}));
    } else if (action == 2) {
        m_paintView->clear();
    }
}

void ZmCoursewareView::handlePptControl(const QVariantMap &content)
{
    switch (content.value(QStringLiteral("actionType")).toInt()) {
    case 0:
        // Takes the path of a local jump. Its stop message and the page report that follows are
        // sent by a teacher's pane only, so a pupil's pane follows silently.
        gotoPage(content.value(QStringLiteral("pageId")).toInt(), content.value(QStringLiteral("step")).toInt());
        break;
    case 1:
        handlePptMedia(content);
        break;
    case 3:
        if (!isTeacher())
            openPaint(content.value(QStringLiteral("open")).toInt() == 1, false, false);
        break;
    case 4:
        m_decorator->syncAudioPosition(content);
        break;
    default:
        break;
    }
}

void ZmCoursewareView::handlePptMedia(const QVariantMap &content)
{
    const int page = m_webView->getCurPage();
    const int frame = m_webView->getCurFrame();
    // A pane on another page or step would start the wrong medium: a command for page 5, frame 2
    // is dropped while frame 1 is shown.
    if (content.value(QStringLiteral("pageId")).toInt() != page
        || content.value(QStringLiteral("frame")).toInt() != frame)
        return;
    const QString text = content.value(QStringLiteral("content")).toString();
    const bool isPlay = content.value(QStringLiteral("isPlay")).toBool();
    // A video the decorator already has here comes first, then an element of the page itself, and
    // last a video built from the "videoInfo" in the message.
    if (m_decorator->hasVideo(page, frame)) {
        m_decorator->setMediaPlay(text, isPlay);
    } else if (!content.contains(QStringLiteral("videoInfo"))) {
        // Only the three commands the pane itself sends are run, rebuilt
        // from the element id; any other text is never run.
        QString id;
        const ZmCoursewareCodec::MediaCommand command = ZmCoursewareCodec::parseMediaScript(text, &id);
        if (command == ZmCoursewareCodec::MediaCommand::None) {
            qCWarning(lcZmCourseware).noquote() << QStringLiteral("page media command not run: ") + zmAgoraEscapeForLog(text.left(200));
            return;
        }
        m_webView->runJs(ZmCoursewareCodec::mediaScript(command, id));
    } else {
        const QVariantMap info = content.value(QStringLiteral("videoInfo")).toMap();
        m_decorator->playVideo(info.value(QStringLiteral("webKey")).toString(), info.value(QStringLiteral("x")).toInt(),
                               info.value(QStringLiteral("y")).toInt(), info.value(QStringLiteral("w")).toInt(),
                               info.value(QStringLiteral("h")).toInt(), isPlay);
    }
}

void ZmCoursewareView::handleClassControl(const QVariantMap &content)
{
    // Raised hands come under the same message type, and permissions are sent for other pupils
    // too; neither concerns this pane.
    if (content.value(QStringLiteral("contentType")).toString() != QLatin1String("CanDoodle")
        || content.value(QStringLiteral("userId")).toInt() != ownUid())
        return;
    // Any value but 1, a missing one included, withdraws the permission. It is kept so that later
    // openPaint calls respect it.
    m_canDoodle = content.value(QStringLiteral("open")).toInt() == 1;
    m_paintView->setPaintEnabled(m_canDoodle);
    m_toolDelegate->setPaintState(m_canDoodle, false);
}

// ---- layout -------------------------------------------------------------

void ZmCoursewareView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const float r = getDevicePixelRatio();
    const QSize device = m_form->contentWidget->size() * qreal(r);
    const int w = device.width();
    const int h = device.height();
    // Finds the largest 4:3 box that fits. At ratio 1, 1000 x 600 would need a height of 750, so
    // the height decides: 800 x 600 at x = 100, y = 0. For 800 x 900 the width decides: 800 x 600
    // at x = 0, y = 150.
    int boxW = w;
    int boxH = static_cast<int>(float(w) * 0.25f * 3.0f);
    if (boxH > h) {
        boxH = h;
        boxW = static_cast<int>(h * 4.0 / 3.0);
    }
    const int x = w / 2 - boxW / 2;
    const int y = h / 2 - boxH / 2;
    // The box is in device pixels, and placePaintView divides the web view's size by the ratio
    // again; a change of unit here has to be made there too.
    m_webView->resize(boxW, boxH);
    m_webView->move(qRound(x / r), qRound(y / r));
    // Comes last because it reads the web view's new size.
    placePaintView();
}

void ZmCoursewareView::placePaintView()
{
    QWidget *content = m_form->contentWidget;
    const qreal r = getDevicePixelRatio();
    // The layer covers the whole content area without courseware and only the page box with it.
    // Points are encoded and decoded relative to this size, so a layer that did not match the page
    // would shift drawings against it.
    const QSize size = m_webView->isHidden() ? content->size() : roundedDivided(m_webView->size(), r);
    m_paintView->resize(size);
    // Centred like the page: a layer of 800 x 600 in content of 1000 x 600 starts at (100, 0).
    m_paintView->move(content->width() / 2 - size.width() / 2, content->height() / 2 - size.height() / 2);
}
