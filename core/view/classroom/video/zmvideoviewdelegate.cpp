#include "zmvideoviewdelegate.h"

#include "zmclasscontrol.h"
#include "zmvideoitem.h"
#include "zmvideolog.h"
#include "zmvideosetting.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmclassroles.h"
#include "agora/zmagoralivenotify.h"
#include "ui_zmclassroomview.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/classroom/zmroomevents.h"

#include <libmedia.h>
#include <rmeventdispatcher.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool isPlainNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

} // namespace

ZmVideoViewDelegate::ZmVideoViewDelegate(Ui::ZmClassRoomView *form, Clock clock)
    : QObject(nullptr), ui(form), m_clock(std::move(clock))
{
    restoreClassState();
    initVideoItems();

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserJoin, this, &ZmVideoViewDelegate::onUserJoin);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserLeave, this, &ZmVideoViewDelegate::onUserLeave);
    // A lesson ended from outside closes the window: the recording ends with it.
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveSyncQuit, this, &ZmVideoViewDelegate::stopRecord);

    RmEventDispatcher &bus = RmEventDispatcher::instance();
    bus.registEvent(ZmRoomEvents::roomSizeChanged(), &ZmVideoViewDelegate::onRoomSizeChanged, this);
    bus.registEvent(ZmRoomEvents::rcvColor(), &ZmVideoViewDelegate::onRcvColor, this);
    bus.registEvent(ZmRoomEvents::showHandup(), &ZmVideoViewDelegate::onShowHandup, this);

    hub.addMessageHandler(this);
}

ZmVideoViewDelegate::~ZmVideoViewDelegate()
{
    RmEventDispatcher &bus = RmEventDispatcher::instance();
    bus.removeEvent(ZmRoomEvents::roomSizeChanged(), &ZmVideoViewDelegate::onRoomSizeChanged, this);
    bus.removeEvent(ZmRoomEvents::rcvColor(), &ZmVideoViewDelegate::onRcvColor, this);
    bus.removeEvent(ZmRoomEvents::showHandup(), &ZmVideoViewDelegate::onShowHandup, this);
    ZmAgoraLiveNotify::instance().removeMessageHandler(this);
    // The own device dialog ends with the classroom.
    if (m_openSetting)
        m_openSetting->reject();
    // A recording still running (kick-off, forced end, a window deleted
    // without Close) is completed here, in the order of Close.
    if (m_recording)
        closeRoom();
}

void ZmVideoViewDelegate::initVideoItems()
{
    const ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
    const int ownUid = ZmAppConfig::instance().userInfo().uid;
    ui->leftLayout->setAlignment(Qt::AlignTop);
    for (const ZmAppUserInfo &m : c.members) {
        auto *tile = new ZmVideoItem(m.uid, ui->widgetLeft);
        tile->hideItem();
        if (c.prize.value(m.uid, 0) != 0)
            tile->setPrize(c.prize.value(m.uid));
        if (c.paintEnaList.contains(m.uid))
            tile->enablePaint(true);
        if (c.micDisList.contains(m.uid)) {
            if (m.uid == ownUid)
                ZmAgoraLiveManager::instance().muteAudio(true, m.uid);
            tile->enableAudio(false);
        }
        if (m.uid == ownUid && c.handUp && m.type == 1)
            tile->setHandup(true);
        // A member listed twice keeps its first tile.
        if (m_items.contains(m.uid)) {
            delete tile;
            continue;
        }
        m_items.insert(m.uid, tile);
        ui->leftLayout->addWidget(tile);
        const int uid = m.uid;
        connect(tile, &QObject::destroyed, this, [this, uid, tile] {
            if (m_items.value(uid) == tile)
                m_items.remove(uid);
        });
        connect(tile, &ZmVideoItem::onEnableAudio, this, &ZmVideoViewDelegate::onEnableAudio);
        connect(tile, &ZmVideoItem::onEnablePaint, this, &ZmVideoViewDelegate::onEnablePaint);
        connect(tile, &ZmVideoItem::onPrizeUser, this, &ZmVideoViewDelegate::onPrizeUser);
        connect(tile, &ZmVideoItem::onOpenVideoSetting, this, &ZmVideoViewDelegate::onOpenVideoSetting);
        connect(tile, &ZmVideoItem::onKickOffUser, this, &ZmVideoViewDelegate::onKickOffUser);
    }

    m_recordVolume = getConfigValue(QStringLiteral("devices/recordVolume")).toFloat();
    m_playbackVolume = getConfigValue(QStringLiteral("devices/playbackVolume")).toFloat();
    if (m_recordVolume == 0.0f) {
        m_recordVolume = 2.0f;
        setConfigValue(QStringLiteral("devices/recordVolume"), QString::number(m_recordVolume, 'g', 6));
    }
    if (m_playbackVolume == 0.0f) {
        m_playbackVolume = 1.0f;
        setConfigValue(QStringLiteral("devices/playbackVolume"), QString::number(m_playbackVolume, 'g', 6));
    }
    ZmAgoraLiveManager::instance().setRecordVolume(m_recordVolume);
    ZmAgoraLiveManager::instance().setPlaybackVolume(m_playbackVolume);
}

void ZmVideoViewDelegate::layoutItems(int width, int height)
{
    const int n = m_items.size();
    if (n == 0)
        return;
    const int s = ui->leftLayout->spacing();
    int h = height / n - n * s;
    int w = int(h * 4.0 / 3.0);
    if (w > width) {
        w = width;
        h = int(width / 1.3333333333333333);
    }
    if (w <= 0 || h <= 0)
        return;
    for (ZmVideoItem *tile : qAsConst(m_items)) {
        tile->setFixedSize(w, h);
        tile->resize(w, h);
    }
    ui->widgetLeft->setFixedWidth(w);
}

void ZmVideoViewDelegate::closeRoom()
{
    m_closed = true;
    const QMap<int, ZmVideoItem *> tiles = m_items;
    m_items.clear();
    qDeleteAll(tiles);
    stopRecord();
}

void ZmVideoViewDelegate::onUserJoin(int userId)
{
    ZmAppConfig &config = ZmAppConfig::instance();
    ZmAppUserInfo m = config.memberInfo(userId);
    m.online = true;
    config.updateMemberInfo(m);
    if (ZmVideoItem *tile = item(userId); tile && !m_minimised)
        tile->showItem();

    const ZmAppUserInfo own = config.userInfo();
    if (own.type == 0 && userId != own.uid && m.type == 1)
        startRecord();
    else if (own.type == 3 && userId == own.uid) {
        ZmAgoraLiveManager::instance().muteAudio(true, userId);
        ZmAgoraLiveManager::instance().muteVideo(true, userId);
    }
    resendClassState(userId);
}

void ZmVideoViewDelegate::onUserLeave(int userId)
{
    ZmAppConfig &config = ZmAppConfig::instance();
    ZmAppUserInfo m = config.memberInfo(userId);
    m.online = false;
    config.updateMemberInfo(m);
    if (ZmVideoItem *tile = item(userId))
        tile->hideItem();
}

void ZmVideoViewDelegate::onRoomSizeChanged(const QString &, const RmAny &data)
{
    m_minimised = data.value<bool>();
    if (m_minimised)
        return;
    const ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
    for (const ZmAppUserInfo &m : c.members) {
        if (ZmVideoItem *tile = item(m.uid); tile && m.online)
            tile->showItem();
    }
}

void ZmVideoViewDelegate::onRcvColor(const QString &, const RmAny &data)
{
    const QVariantMap map = data.value<QVariantMap>();
    if (ZmVideoItem *tile = item(map.value(QStringLiteral("sender")).toInt()))
        tile->setPaintColor(map.value(QStringLiteral("color")).toString());
}

void ZmVideoViewDelegate::onShowHandup(const QString &, const RmAny &data)
{
    const bool up = data.value<bool>();
    if (ZmVideoItem *tile = item(ZmAppConfig::instance().userInfo().uid))
        tile->setHandup(up);
}

bool ZmVideoViewDelegate::accepts(const QString &type)
{
    return type == ZmClassControl::kind();
}


void ZmVideoViewDelegate::handle(const QString &type, const QVariantMap &content, int sender, int userId)
{
    Q_UNUSED(userId)
    if (type != ZmClassControl::kind())
        return;
    // A supervisor removes the own user: the window closes, the recording
    // ends now (this runs before the window's own handler).
    if (content.value(QStringLiteral("contentType")).toString() == ZmClassControl::kickOffType()
        && content.value(QStringLiteral("userId")).toInt() == ZmAppConfig::instance().userInfo().uid
        && ZmClassRoles::isSupervisor(sender) && senderVouched()) {
        stopRecord();
    }
    handleClassControl(content, sender);
}

QString ZmVideoViewDelegate::makeRecordFile(const ZmAppUserInfo &teacher, const ZmClassRoomInfo &room,
                                            const QDateTime &at)
{
    const QString teacherId = QString::number(teacher.id);
    if (!isPlainNumber(teacherId) || !isPlainNumber(room.roomId)) {
        qCWarning(lcVideo).noquote() << "no recording: the teacher id or the room id is not a plain number";
        return QString();
    }
    const QString folder = QStringLiteral("%1/tch_%2/%3/").arg(getRecordPath(), teacherId, room.roomId);
    makePath(folder);
    const QString stamp = at.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    return room.isExperience ? QStringLiteral("%1%2-%3-exp.mp4").arg(folder, stamp, room.roomId)
                             : QStringLiteral("%1%2-%3.mp4").arg(folder, stamp, room.roomId);
}

void ZmVideoViewDelegate::startRecord()
{
    if (m_recording || m_closed)
        return;
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString file =
        makeRecordFile(ZmAppConfig::instance().userInfo(), ZmAppConfig::instance().classInfo(), now);
    if (file.isEmpty())
        return;
    if (!m_mediaStarted)
        m_mediaStarted = libmedia_startup() != 0;
    const bool existed = QFileInfo::exists(file);
    {
        QFile empty(file);
        empty.open(QIODevice::WriteOnly);
    }
    qCInfo(lcVideo).noquote() << "start record video : " + file;
    const ZmLiveDevice mic = ZmAgoraLiveManager::instance().getSelectedDevice(ZmLiveDevice::Microphone);
    if (!mic.name.isEmpty())
        libmedia_set_audioin(mic.name.toLatin1().constData());
    libmedia_set_record_window_titile(recordWindowTitle());
    // Only a recording that really runs is stopped later: a refused start
    // (another recording of this program runs) leaves that one alone.
    m_recording = libmedia_start_record(file.toUtf8().constData(), 15, 0) != 0;
    m_recordFile = file;
    if (!m_recording) {
        qCWarning(lcVideo).noquote() << "the recorder did not start";
        // The empty file made for it would show as a recording that never was.
        if (!existed && QFileInfo(file).size() == 0)
            QFile::remove(file);
    }
}

void ZmVideoViewDelegate::stopRecord()
{
    if (!m_recording)
        return;
    libmedia_stop_record(1);
    m_recording = false;
    qCInfo(lcVideo).noquote() << "stop record video : " + m_recordFile;
}
