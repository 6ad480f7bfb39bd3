/*
 * Turns events from the lesson cards, buttons and network replies into steps on one shared record,
 * m_pending, which names the lesson being prepared. An entry advances by calling prepareEnterClass
 * again after each answer; every call finds the first thing still lacking, asks for it and
 * returns. Once courseware, lesson detail and channel key are there, the record is cleared and
 * m_joining with its timer takes over until the signalling sign-in ends. Late answers are dropped
 * by comparing their id with m_pending. A one-second timer separately drives the clock label and
 * the idle refresh.
 */
#include "zmmainwidgetmanager.h"
#include "ui_zmmainwidget.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/classroom/room/qclassroomwidget.h"
#include "view/main/material/zmfiledeletewidget.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/material/zmmaterialpreviewview.h"
#include "view/main/material/zmmaterialwidget.h"
#include "view/main/zmlessondatedelegate.h"
#include "view/main/zmlessonlistcommon.h"
#include "view/main/zmmainwidget.h"
#include "view/main/zmstudentlessonlistdelegate.h"
#include "view/main/zmsuperlessonlistdelegate.h"
#include "view/main/zmteacherlessonlistdelegate.h"
#include "view/zmmessagebox.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QApplication>
#include <QDateTime>
#include <QDesktopWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QTimerEvent>
#include <QVariantMap>

#include <cmath>

Q_LOGGING_CATEGORY(lcMainManager, "zm.main.manager")

namespace {

const char kPreview[] = "EVT_PREVIEW_COURSEWARE";
const char kEnter[] = "EVT_PRE_ENTER_CLASS";
const char kRoomEvent[] = "EVT_ROOM_EVENT";
// The comparison in clockTick is strict: a gap of exactly 180000 ms does not refresh yet, the next
// tick does.
const qint64 kRefreshIdleMs = 180000;

// Two status values stand for failure; code that waits for courseware has to test both, or it
// would go on waiting after one of them.
bool isFailed(int status)
{
    return status == ZmMaterialInfo::InfoFailed || status == ZmMaterialInfo::Failed;
}

} // namespace

ZmMainWidgetManager::ZmMainWidgetManager(Ui::ZmMainWidget *form, ZmMainWidget *mainWindow)
    : ZmMainWidgetManager(form, mainWindow, Options())
{
}

// Builds the week strip and the list that fits the user's type, then wires buttons, material
// signals and bus events to this object. The user type is read once here, so the user information
// must be in ZmAppConfig before construction.
ZmMainWidgetManager::ZmMainWidgetManager(Ui::ZmMainWidget *form, ZmMainWidget *mainWindow, const Options &options)
    : m_form(form), m_mainWindow(mainWindow), m_options(options)
{
    m_dateDelegate = new ZmLessonDateDelegate(form, m_options.clock);
    ZmLessonListOptions listOptions;
    listOptions.clock = m_options.clock;
    switch (ZmAppConfig::instance().userInfo().type) {
    case 0:
        m_listDelegate = new ZmTeacherLessonListDelegate(form, listOptions);
        break;
    case 1:
        m_listDelegate = new ZmStudentLessonListDelegate(form, listOptions);
        break;
    case 3:
        m_listDelegate = new ZmSuperLessonListDelegate(form);
        break;
    // For other user types m_listDelegate stays null, which is why onDateSelected and
    // refreshLessons test it before use.
    default:
        break;
    }

    connect(form->btnRefresh, &QPushButton::clicked, this, &ZmMainWidgetManager::refreshLessons);
    connect(form->btnCancelEnter, &QPushButton::clicked, this, &ZmMainWidgetManager::onCancelEnterClicked);
    connect(form->btnClearCaches, &QPushButton::clicked, this, &ZmMainWidgetManager::onClearCachesClicked);
    ZmMaterialManager *materials = ZmMaterialManager::instance();
    connect(materials, &ZmMaterialManager::onMaterialInfoChanged, this, &ZmMainWidgetManager::onMaterialChanged);
    connect(materials, &ZmMaterialManager::onMaterialClear, this, &ZmMainWidgetManager::onMaterialCleared);
    connect(materials, &ZmMaterialManager::onMaterialUnzip, this, &ZmMainWidgetManager::onMaterialUnzipped);
    connect(m_dateDelegate, &ZmLessonDateDelegate::onLessonDateChanged, this, &ZmMainWidgetManager::onDateSelected);

    RmEventDispatcher &bus = RmEventDispatcher::instance();
    // One handler serves the three events and tells them apart by name. Each registration has its
    // counterpart in the destructor; an event added here must be removed there too, or the bus
    // keeps a handler for a deleted object.
    bus.registEvent(QLatin1String(kPreview), &ZmMainWidgetManager::onClassEvent, this);
    bus.registEvent(QLatin1String(kEnter), &ZmMainWidgetManager::onClassEvent, this);
    bus.registEvent(QLatin1String(kRoomEvent), &ZmMainWidgetManager::onClassEvent, this);

    // A join that hears nothing from the signalling service fails after a while.
    m_joinTimer = new QTimer(this);
    // Each join starts the timer anew with joinTimeoutMs, and it fires once at most per start.
    m_joinTimer->setSingleShot(true);
    connect(m_joinTimer, &QTimer::timeout, this, &ZmMainWidgetManager::onJoinTimeout);

    // The id is kept because timerEvent compares it to pick out the clock's own ticks.
    m_clockTimer = startTimer(1000);
}

ZmMainWidgetManager::~ZmMainWidgetManager()
{
    // The bus and hub links are cut before anything is deleted, so no event can reach a manager
    // whose delegates are already gone.
    RmEventDispatcher &bus = RmEventDispatcher::instance();
    bus.removeEvent(QLatin1String(kPreview), &ZmMainWidgetManager::onClassEvent, this);
    bus.removeEvent(QLatin1String(kEnter), &ZmMainWidgetManager::onClassEvent, this);
    bus.removeEvent(QLatin1String(kRoomEvent), &ZmMainWidgetManager::onClassEvent, this);
    stopJoinWatch();
    // The main window deletes this manager before its form, so the week strip
    // and the lesson list still find their widgets while they end.
    delete m_classRoom;
    delete m_listDelegate;
    delete m_dateDelegate;
}

// Sets lessonId back to 0, which means no lesson is awaited. From then on matches() refuses late
// replies and the material slots ignore progress.
void ZmMainWidgetManager::clearPending()
{
    m_pending = Pending();
}

// raise() brings the widget above its siblings. Its visibility also serves as a busy flag:
// refreshLessons does nothing while it is shown.
void ZmMainWidgetManager::showLoading(const QString &text)
{
    m_form->loadingWidget->show();
    m_form->loadingWidget->raise();
    m_form->loadingLabel->setText(text);
}

void ZmMainWidgetManager::hideLoading()
{
    m_form->loadingWidget->hide();
}

// Common end of a failed entry. The loading widget and the pending record are reset before the
// message appears, so anything that happens while the box is open finds no lesson in preparation.
void ZmMainWidgetManager::fail(const QString &text)
{
    qCWarning(lcMainManager).noquote() << "lesson entry failed:" << text;
    hideLoading();
    clearPending();
    ZmMessageBox::ask(text);
}

void ZmMainWidgetManager::onClassEvent(const QString &name, const RmAny &data)
{
    // Room events carry a JSON string instead of a map and leave m_pending alone, so they are
    // handled before the reset below.
    if (name == QLatin1String(kRoomEvent)) {
        handleRoomEvent(data.value<QString>());
        return;
    }
    // A new card event replaces whatever was being prepared. The record is emptied before the
    // downloads are cancelled, so a report caused by cancelling is not taken for the awaited
    // lesson.
    clearPending();
    const QVariantMap map = data.value<QVariantMap>();
    ZmMaterialManager::instance()->cancelAll();
    const bool enter = name == QLatin1String(kEnter);
    // The mode decides which function onMaterialChanged resumes when the courseware becomes ready:
    // 0 previewCourseware, 1 prepareEnterClass.
    m_pending.mode = enter ? 1 : 0;
    m_pending.lessonId = map.value(QStringLiteral("tchLessonId")).toInt();
    m_pending.materialId = map.value(QStringLiteral("materialId")).toInt();
    // A lesson whose courseware is "[0]" or empty has none to fetch: nothing
    // would ever answer the wait, so the user is told at once.
    if (m_pending.materialId <= 0) {
        fail(enter ? QStringLiteral("This lesson has no courseware yet, so it cannot be entered.")
                   : QStringLiteral("This lesson has no courseware yet."));
        return;
    }
    if (enter)
        prepareEnterClass(m_pending.lessonId);
    else
        previewCourseware(m_pending.lessonId);
}

// Runs the entry as a resumable sequence. With courseware 12 ready and nothing else known, the
// first call requests the lesson detail; its reply is stored and calls here again, which now
// requests the channel key; the key's reply calls a third time, and that call joins. A new step
// must leave a trace in m_pending, or the sequence would repeat it without end.
void ZmMainWidgetManager::prepareEnterClass(int lessonId)
{
    // Refuses calls for a lesson that has been cancelled or replaced, and for a pending preview.
    if (lessonId == 0 || lessonId != m_pending.lessonId || m_pending.mode != 1)
        return;
    ZmMaterialManager *materials = ZmMaterialManager::instance();
    if (materials->getMaterialInfo(m_pending.materialId).status != ZmMaterialInfo::Ready) {
        // A report sent from within downloadNow can run onMaterialChanged, and through it this
        // function, before the call returns. The pending lesson and the status are therefore read
        // again, so that the loading text does not cover a later step or a failure.
        materials->downloadNow(m_pending.materialId);
        // The download may have answered at once (and ended the wait).
        if (m_pending.lessonId == lessonId
            && materials->getMaterialInfo(m_pending.materialId).status != ZmMaterialInfo::Ready
            && !isFailed(materials->getMaterialInfo(m_pending.materialId).status))
            showLoading(QStringLiteral("Load PPT info ..."));
        return;
    }
    // An empty lessonDetail means not fetched yet. The raw reply is kept and parsed only in
    // doJoinClass.
    if (m_pending.lessonDetail.isEmpty()) {
        ZmHttpRequest *request = apiCourseLessonDetail(m_pending.lessonId);
        // The lesson id travels with the request, so that matches() can tell whether the reply
        // still belongs to the pending lesson.
        request->setUserData(m_pending.lessonId);
        connect(request, &ZmHttpRequest::onSuccess, this, &ZmMainWidgetManager::onLessonDetailSuccess);
        connect(request, &ZmHttpRequest::onFail, this, &ZmMainWidgetManager::onLessonDetailFail);
        showLoading(QStringLiteral("Load lesson info ..."));
        return;
    }
    if (m_pending.channelKey.isEmpty()) {
        ZmHttpRequest *request = apiCourseLessonAgoraEnter(lessonId, ZmAppConfig::instance().userInfo().uid);
        request->setUserData(lessonId);
        connect(request, &ZmHttpRequest::onSuccess, this, &ZmMainWidgetManager::onChannelKeySuccess);
        connect(request, &ZmHttpRequest::onFail, this, &ZmMainWidgetManager::onChannelKeyFail);
        showLoading(QStringLiteral("Load channel info ..."));
        return;
    }
    // Reached only when all parts are present; an entry that fails or is cancelled during
    // preparation does not stop the record upload.
    m_mainWindow->stopRecordUpload();
    m_form->loadingLabel->setText(QStringLiteral("Connect to Server ..."));
    // doJoinClass reads m_pending, so the record is cleared only afterwards. While the join runs
    // pendingLessonId() is therefore 0 and isJoining() tells that something is under way.
    doJoinClass();
    clearPending();
}

// Compares the id stored on the request with the pending lesson. If lesson 7 was requested and the
// user cancelled, 7 meets 0 and the reply is dropped; if lesson 9 was chosen instead, 7 meets 9
// with the same result. An id of 0 is refused outright, since it would equal the cleared record.
bool ZmMainWidgetManager::matches(QObject *request) const
{
    auto *outcome = qobject_cast<ZmHttpOutcome *>(request);
    if (!outcome)
        return false;
    const int id = outcome->userData().toInt();
    return id != 0 && id == m_pending.lessonId;
}

void ZmMainWidgetManager::onLessonDetailSuccess(const QString &reply)
{
    if (!matches(sender()))
        return;
    m_pending.lessonDetail = reply;
    prepareEnterClass(m_pending.lessonId);
}

void ZmMainWidgetManager::onLessonDetailFail()
{
    if (!matches(sender()))
        return;
    fail(QStringLiteral("request lesson info failed !"));
}

void ZmMainWidgetManager::onChannelKeySuccess(const QString &reply)
{
    if (!matches(sender()))
        return;
    // QJson gives empty objects for missing levels, so broken JSON, a missing "data" and a missing
    // key all end as an empty string.
    m_pending.channelKey = QJsonDocument::fromJson(reply.toUtf8())
                               .object()
                               .value(QStringLiteral("data"))
                               .toObject()
                               .value(QStringLiteral("channelKey"))
                               .toString();
    // An empty key has to end the entry here: prepareEnterClass would read it as not fetched and
    // send the request again.
    if (m_pending.channelKey.isEmpty()) {
        fail(QStringLiteral("request agora token failed !"));
        return;
    }
    prepareEnterClass(m_pending.lessonId);
}

void ZmMainWidgetManager::onChannelKeyFail()
{
    if (!matches(sender()))
        return;
    fail(QStringLiteral("request agora channelkey failed !"));
}

// Turns the stored lesson detail into the class record, then starts the signalling sign-in. It
// returns while the sign-in is still open; onImJoinSuccess, onImJoinFailed, onJoinTimeout or a
// cancel ends it.
void ZmMainWidgetManager::doJoinClass()
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(m_pending.lessonDetail.toUtf8(), &error);
    // Only a syntax error stops the join. Valid JSON without some fields yields empty texts and
    // times of 0.
    if (error.error != QJsonParseError::NoError) {
        fail(QStringLiteral("parse lesson info failed !"));
        return;
    }
    // Server text: logged escaped and cut.
    qCDebug(lcMainManager) << "lesson detail" << m_pending.lessonDetail.left(2000);

    const QJsonObject data = doc.object().value(QStringLiteral("data")).toObject();
    const QJsonObject lesson = data.value(QStringLiteral("lesson")).toObject();
    ZmClassRoomInfo room;
    room.roomId = QString::number(m_pending.lessonId);
    room.lessonName = lesson.value(QStringLiteral("englishName")).toString();
    // Read as a double because QJsonValue::toInt() falls back to 0 for numbers beyond the int
    // range.
    room.startTime = qint64(lesson.value(QStringLiteral("startTime")).toDouble());
    room.endTime = qint64(lesson.value(QStringLiteral("endTime")).toDouble());
    room.channelKey = m_pending.channelKey;
    room.materialId = m_pending.materialId;
    room.isExperience = data.value(QStringLiteral("type")).toString() == QLatin1String("experience");
    // Teacher first, then the students, read as the lesson lists read them.
    room.members.append(ZmLessonLists::teacherMember(data.value(QStringLiteral("teacher")).toObject()));
    for (const QJsonValue &value : data.value(QStringLiteral("studentList")).toArray())
        room.members.append(ZmLessonLists::studentMember(value.toObject()));
    // The record must be stored before the sign-in starts: onImJoinSuccess takes the room id and
    // channel key from it, when m_pending is already empty.
    ZmAppConfig::instance().setClassInfo(room);

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    // Connected only for the length of a join. UniqueConnection keeps a repeated join from running
    // the slots twice for one answer.
    connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, this, &ZmMainWidgetManager::onImJoinSuccess,
            Qt::UniqueConnection);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed, this, &ZmMainWidgetManager::onImJoinFailed,
            Qt::UniqueConnection);
    // Flag and timer are set before the login call, so an answer given inside that call finds the
    // watch running and can stop it. Started afterwards, the timer would outlive a join already
    // decided.
    m_joining = true;
    m_joinTimer->start(m_options.joinTimeoutMs);
    ZmAgoraLiveManager::instance().loginSignalChannel(room.roomId, room.channelKey);
}

// Ends the waiting for a sign-in, not the sign-in itself; callers that give up must also call
// leaveChannels. It may be called with no join running, since disconnecting slots that are not
// connected does nothing.
void ZmMainWidgetManager::stopJoinWatch()
{
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    disconnect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, this, &ZmMainWidgetManager::onImJoinSuccess);
    disconnect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed, this, &ZmMainWidgetManager::onImJoinFailed);
    if (m_joinTimer)
        m_joinTimer->stop();
    m_joining = false;
}

// Second half of the entry: joins the video channel with the stored room record, then swaps the
// main window for the classroom.
void ZmMainWidgetManager::onImJoinSuccess()
{
    stopJoinWatch();
    const ZmClassRoomInfo room = ZmAppConfig::instance().classInfo();
    const ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    ZmAgoraLiveManager::instance().joinVideoChannel(room.roomId, room.channelKey);
    // Users who are neither type 0 nor type 1 are muted in audio and video straight after joining.
    if (user.type != 0 && user.type != 1) {
        ZmAgoraLiveManager::instance().muteAudio(true, user.uid);
        ZmAgoraLiveManager::instance().muteVideo(true, user.uid);
    }
    hideLoading();
    // Taken before the window is hidden, so that the classroom opens on the same screen.
    // screenNumber() gives -1 when it finds none, which qMax turns into screen 0.
    const int screen = QApplication::desktop()->screenNumber(m_mainWindow);
    m_mainWindow->hide();
    // Owned by this manager until a "close" room event or the destructor deletes it. While it is
    // set, refreshLessons does nothing.
    m_classRoom = new QClassRoomWidget;
    m_classRoom->showOnScreen(qMax(0, screen));
}

void ZmMainWidgetManager::onImJoinFailed()
{
    stopJoinWatch();
    fail(QStringLiteral("Can't enter classroom now , suggest re-login ! "));
}

void ZmMainWidgetManager::onJoinTimeout()
{
    if (!m_joining)
        return;
    qCWarning(lcMainManager) << "signalling sign-in timed out";
    // The watch is removed before leaving the channels; a failure reported by leaving would
    // otherwise run onImJoinFailed and show the message a second time.
    stopJoinWatch();
    // Ends the signalling client that never answered, so that a later join can start.
    ZmAgoraLiveManager::instance().leaveChannels();
    fail(QStringLiteral("Can't enter classroom now , suggest re-login ! "));
}

// The preview's counterpart of prepareEnterClass, with courseware as its only requirement. It is
// called first by the card event and again by onMaterialChanged once the download is ready.
void ZmMainWidgetManager::previewCourseware(int lessonId)
{
    if (lessonId == 0 || lessonId != m_pending.lessonId || m_pending.mode != 0)
        return;
    ZmMaterialManager *materials = ZmMaterialManager::instance();
    const ZmMaterialInfo info = materials->getMaterialInfo(m_pending.materialId);
    if (info.status != ZmMaterialInfo::Ready) {
        materials->downloadNow(m_pending.materialId);
        const int status = materials->getMaterialInfo(m_pending.materialId).status;
        if (m_pending.lessonId == lessonId && status != ZmMaterialInfo::Ready && !isFailed(status))
            showLoading(QStringLiteral("Load PPT info ..."));
        return;
    }
    // The record is cleared before exec(), which runs its own event loop: material reports
    // arriving while the preview is open must not find a waiting lesson. The path stays valid
    // because info is a local copy.
    hideLoading();
    clearPending();
    ZmMaterialPreviewView preview;
    preview.setUrl(info.templatePath);
    preview.exec();
}

// Follows each material's status, but acts on m_pending only for the awaited one. The percentage
// is rounded down, so a progress of 0.999 shows 99% and 100% appears only at 1.
void ZmMainWidgetManager::onMaterialChanged(int materialId)
{
    const ZmMaterialInfo info = ZmMaterialManager::instance()->getMaterialInfo(materialId);
    // The tooltip is sent for any failed material, awaited or not. That is why the failure branch
    // below resets the state without a message of its own.
    if (isFailed(info.status))
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_SHOW_TOOLTIPS"),
                                                    RmAny(tr("PPT download failed")));
    if (materialId == 0 || materialId != m_pending.materialId || m_pending.lessonId == 0)
        return;
    if (isFailed(info.status)) {
        hideLoading();
        clearPending();
    } else if (info.status == ZmMaterialInfo::Ready) {
        if (m_pending.mode == 0)
            previewCourseware(m_pending.lessonId);
        else
            prepareEnterClass(m_pending.lessonId);
        // The resumed step has set its own loading text or finished, so the label must not be
        // overwritten with a download percentage.
        return;
    }
    // Only while the courseware is still awaited does the label follow it.
    if (m_pending.lessonId != 0 && info.status != ZmMaterialInfo::Ready)
        m_form->loadingLabel->setText(
            QStringLiteral("Download PPT %1% ...").arg(int(std::floor(double(info.progress) * 100))));
}

void ZmMainWidgetManager::onMaterialUnzipped(int materialId, int nums)
{
    if (materialId != 0 && materialId == m_pending.materialId && m_pending.lessonId != 0)
        m_form->loadingLabel->setText(QStringLiteral("Extract PPT to %1 files ...").arg(nums));
}

void ZmMainWidgetManager::onMaterialCleared()
{
    // During a join m_pending is already empty and the loading widget belongs to the sign-in, so
    // clearing the materials must not hide it.
    if (m_joining)
        return;
    hideLoading();
    clearPending();
}

// Acts on the "close" action alone; text that is not valid JSON yields an empty object and is
// ignored. The main window is shown again before the optional "info" message appears.
void ZmMainWidgetManager::handleRoomEvent(const QString &json)
{
    const QJsonObject event = QJsonDocument::fromJson(json.toUtf8()).object();
    if (event.value(QStringLiteral("action")).toString() != QLatin1String("close"))
        return;
    delete m_classRoom;
    m_classRoom = nullptr;
    m_mainWindow->show();
    const QString info = event.value(QStringLiteral("info")).toString();
    if (!info.isEmpty())
        ZmMessageBox::ask(info);
}

void ZmMainWidgetManager::onDateSelected(const QDate &date)
{
    if (m_listDelegate)
        m_listDelegate->selectDate(date);
}

// Reloads week strip and list for today, unless loading is shown, a classroom is open, the
// material page is visible or the window is inactive. A clock value of 0 counts as no known time.
void ZmMainWidgetManager::refreshLessons()
{
    if (!m_form->loadingWidget->isHidden() || m_classRoom || !m_mainWindow->materialWidget()->isHidden()
        || !m_mainWindow->isActiveWindow())
        return;
    const qint64 now = this->now();
    if (now == 0)
        return;
    // Noted only when a refresh really happens. A refresh held back by the checks above is thus
    // tried again on each tick and runs soon after the window becomes active.
    m_lastRefresh = now;
    // The strip goes first: a date it reports reaches the list through onDateSelected, and
    // reloadDate then has the last word on the day.
    m_dateDelegate->resetWeek();
    if (m_listDelegate)
        m_listDelegate->reloadDate(QDateTime::fromMSecsSinceEpoch(now).date());
}

void ZmMainWidgetManager::onCancelEnterClicked()
{
    // Tested before the pending lesson, because lessonId is already 0 during a join and the cancel
    // would otherwise be ignored.
    if (m_joining) {
        // A join that hangs is ended by the user.
        stopJoinWatch();
        ZmAgoraLiveManager::instance().leaveChannels();
        hideLoading();
        return;
    }
    if (m_pending.lessonId == 0)
        return;
    hideLoading();
    ZmMaterialManager::instance()->cancelAll();
    clearPending();
}

void ZmMainWidgetManager::onClearCachesClicked()
{
    if (!ZmMessageBox::ask(QObject::tr("Do you want to delete all ppt caches ?")))
        return;
    // Downloads are cancelled before their folders are deleted, and the material manager is
    // cleared only after the delete dialog has ended.
    ZmMaterialManager::instance()->cancelAll();
    ZmFileDeleteWidget dialog;
    dialog.deleteDirs({getRecordCachePath(), getCoursewarePath()});
    dialog.exec();
    ZmMaterialManager::instance()->clear();
}

void ZmMainWidgetManager::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_clockTimer) {
        QObject::timerEvent(event);
        return;
    }
    clockTick();
}

qint64 ZmMainWidgetManager::now() const
{
    return m_options.clock.now();
}

void ZmMainWidgetManager::clockTick()
{
    const qint64 now = this->now();
    if (now == 0)
        return;
    m_form->timeLabel->setText(QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("hh : mm : ss")));
    // The first tick with a known time only starts the idle count. qAbs also covers a clock set
    // back: a jump of more than three minutes either way leads to a refresh.
    if (m_lastRefresh == 0)
        m_lastRefresh = now;
    else if (qAbs(now - m_lastRefresh) > kRefreshIdleMs)
        refreshLessons();
}

void ZmMainWidgetManager::enterLessonFromOptions()
{
    const int lessonId = ZmAppConfig::instance().startupOption(QStringLiteral("enterLesson")).toInt();
    // A missing option or one that is not a number converts to 0 and enters nothing.
    if (lessonId <= 0)
        return;
    // The card knows the lesson's courseware; here the lesson detail tells it,
    // read by the lesson record's rule ("[12]" and "12" are both 12).
    ZmHttpRequest *request = apiCourseLessonDetail(lessonId);
    // This reply serves only to learn the courseware id and is not kept; prepareEnterClass
    // requests the detail again. Passing this as context drops the callback if the manager is
    // destroyed first.
    connect(request, &ZmHttpRequest::onSuccess, this, [lessonId](const QString &reply) {
        const QJsonValue courseware = QJsonDocument::fromJson(reply.toUtf8())
                                          .object()
                                          .value(QStringLiteral("data"))
                                          .toObject()
                                          .value(QStringLiteral("lesson"))
                                          .toObject()
                                          .value(QStringLiteral("courseware"));
        const QVariantMap payload{{QStringLiteral("tchLessonId"), lessonId},
                                  {QStringLiteral("materialId"), ZmAppLessonInfo::parseCourseware(courseware.toString())}};
        // Going through the bus gives this start the same checks as a card, including the refusal
        // of a lesson without courseware.
        RmEventDispatcher::instance().dispatchEvent(QLatin1String(kEnter), RmAny(payload));
    });
    connect(request, &ZmHttpRequest::onFail, this, [lessonId] {
        qCWarning(lcMainManager) << "lesson" << lessonId << "of the start-up options cannot be read";
    });
}
