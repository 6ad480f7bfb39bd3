// Class control of the video area: the tile buttons' messages, the received
// "classcontrol" messages and the class state kept between windows.
#include "zmvideoviewdelegate.h"

#include "zmclasscontrol.h"
#include "zmvideoitem.h"
#include "zmvideolog.h"
#include "zmvideosetting.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmclassroles.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/zmmessagebox.h"

#include <QPointer>
#include <QStringList>

#include <cmath>

namespace {

const int kTeacher = 0;
const int kSupervisor = 3;

const QString kRoomIdKey = QStringLiteral("class/roomId");
const QString kMicDisListKey = QStringLiteral("class/micDisList");
const QString kPaintEnaListKey = QStringLiteral("class/paintEnaList");
const QString kPrizeKey = QStringLiteral("class/prize");
const QString kHandupKey = QStringLiteral("class/handup");

int ownUid()
{
    return ZmAppConfig::instance().userInfo().uid;
}

int ownRole()
{
    return ZmAppConfig::instance().userInfo().type;
}

// Gives "7,12" for the uids 7 and 12, and an empty text for an empty list; appendParsed reads this
// format back.
QString joined(const QVector<int> &uids)
{
    QStringList parts;
    for (int uid : uids)
        parts << QString::number(uid);
    return parts.join(QLatin1Char(','));
}

void appendParsed(const QString &text, QVector<int> &list)
{
    // Splitting an empty text still yields one empty part, which would be read as uid 0, so an
    // empty list has to stop here.
    if (text.isEmpty())
        return;
    for (const QString &part : text.split(QLatin1Char(',')))
        list.append(part.toInt(nullptr, 10));
}

// Awards are saved as uid@count in ascending uid order: two for user 5 and one for user 9 give
// "5@2,9@1". restoreClassState takes this apart again.
QString prizeText(const QMap<int, int> &prize)
{
    QStringList entries;
    for (auto it = prize.cbegin(); it != prize.cend(); ++it)
        entries << QStringLiteral("%1@%2").arg(it.key()).arg(it.value());
    return entries.join(QLatin1Char(','));
}

void removeFirst(QVector<int> &list, int uid)
{
    const int i = list.indexOf(uid);
    if (i >= 0)
        list.remove(i);
}

// A volume factor from a SetDevice message: the dialog's range, a finite
// number (the engine receives it times 100 as an integer).
bool usableVolume(double v)
{
    // Both ends are included: 4.0 passes and 4.01 is refused.
    return std::isfinite(v) && v >= 0.0 && v <= 4.0;
}

// The badge shows at most this many awards; a larger count is not a
// teacher's click count.
const int kMaxAwards = 999;

} // namespace

// Brings back mutes, drawing permissions, awards and the raised hand after a restart, provided the
// saved room id is the current one. The saved uids are appended to the lists already in the class
// info, so run this once per class info; a second run would add them again.
void ZmVideoViewDelegate::restoreClassState()
{
    ZmAppConfig &config = ZmAppConfig::instance();
    ZmClassRoomInfo c = config.classInfo();
    if (getConfigValue(kRoomIdKey).toString() == c.roomId) {
        appendParsed(getConfigValue(kMicDisListKey).toString(), c.micDisList);
        appendParsed(getConfigValue(kPaintEnaListKey).toString(), c.paintEnaList);
        const QString prize = getConfigValue(kPrizeKey).toString();
        if (!prize.isEmpty()) {
            for (const QString &entry : prize.split(QLatin1Char(','))) {
                const QStringList pair = entry.split(QLatin1Char('@'));
                // An entry without "@" gives a single part and is skipped; "7@3" sets three awards
                // for user 7.
                if (pair.size() >= 2)
                    c.prize[pair.at(0).toInt()] = pair.at(1).toInt();
            }
        }
        // Only the exact text TRUE counts as raised, so the empty value written on a room change
        // reads as lowered.
        c.handUp = getConfigValue(kHandupKey).toString() == QLatin1String("TRUE");
    } else {
        // The saved state belongs to another room. Storing the new id and emptying the other keys
        // keeps that lesson's mutes and awards from being restored into this one.
        setConfigValue(kRoomIdKey, c.roomId);
        for (const QString &key : {kMicDisListKey, kPaintEnaListKey, kPrizeKey, kHandupKey})
            setConfigValue(key, QString());
        c.handUp = false;
    }
    config.setClassInfo(c);
}

// Handles a click on a tile's microphone button. Only the teacher's client keeps the list of muted
// users, in the class info and in the saved configuration; for other roles the click just sends
// the message.
void ZmVideoViewDelegate::onEnableAudio(bool enable, int userId)
{
    if (ownRole() == kTeacher) {
        ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
        if (enable)
            removeFirst(c.micDisList, userId);
        else
            c.micDisList.append(userId);
        setConfigValue(kMicDisListKey, joined(c.micDisList));
        ZmAppConfig::instance().setClassInfo(c);
        // The teacher's own microphone is switched directly. muteAudio takes the muted state,
        // hence the negation.
        if (userId == ownUid())
            ZmAgoraLiveManager::instance().muteAudio(!enable, userId);
    }
    send(ZmClassControl::kind(), ZmClassControl::openVolume(userId, enable), 0);
}

// Records the permission in the class info and the configuration before telling the others, so
// resendClassState can repeat it later.
void ZmVideoViewDelegate::onEnablePaint(bool enable, int userId)
{
    ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
    if (enable)
        c.paintEnaList.append(userId);
    else
        removeFirst(c.paintEnaList, userId);
    setConfigValue(kPaintEnaListKey, joined(c.paintEnaList));
    ZmAppConfig::instance().setClassInfo(c);
    send(ZmClassControl::kind(), ZmClassControl::canDoodle(userId, enable), 0);
}

// Raises the stored count by one and sends the new total: a member with two awards is announced
// with 3. Without a tile nothing is counted or sent.
void ZmVideoViewDelegate::onPrizeUser(int userId)
{
    ZmVideoItem *tile = item(userId);
    if (!tile)
        return;
    ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
    const int count = c.prize.value(userId, 0) + 1;
    c.prize[userId] = count;
    send(ZmClassControl::kind(), ZmClassControl::giveAward(userId, count), 0);
    ZmAppConfig::instance().setClassInfo(c);
    setConfigValue(kPrizeKey, prizeText(c.prize));
    // The teacher's own tile is updated directly here, without going through handleClassControl.
    tile->setPrize(count);
    tile->playPrizeAnimation();
}

ZmVideoSetting *ZmVideoViewDelegate::openSetting() const
{
    return m_openSetting;
}

// A supervisor's click asks the member's client for its devices; the window opens later, when the
// answer reaches handleClassControl. For other roles the local settings dialog opens.
void ZmVideoViewDelegate::onOpenVideoSetting(int userId)
{
    if (ownRole() == kSupervisor) {
        // Notes whom this client asked. A DeviceInfo answer from a user not in this set is
        // refused.
        m_deviceQueries.insert(userId);
        send(ZmClassControl::kind(), ZmClassControl::queryDevice(userId, ownUid()), 0);
        return;
    }
    // The dialog's modal loop still delivers events, so this can be called again while it is open;
    // the existing dialog is then brought forward.
    if (m_openSetting) {
        m_openSetting->activateWindow();
        return;
    }
    // The dialog runs a modal loop: a kick-off may delete the classroom, and
    // this delegate with it, before it returns.
    QPointer<QObject> alive(this);
    // The dialog has no parent, so deleting the delegate does not delete it. That is why each way
    // out below has to dispose of it.
    QPointer<ZmVideoSetting> dialog = new ZmVideoSetting(nullptr);
    // Published for the length of the modal run, so that applySetDevice can pass remote changes to
    // the open dialog.
    m_openSetting = dialog;
    dialog->setRecordVolume(m_recordVolume);
    dialog->setPlaybackVolume(m_playbackVolume);
    dialog->exec();
    // The delegate is gone, so from here only local variables may be used; writing m_openSetting
    // would touch freed memory.
    if (!alive) {
        if (dialog)
            dialog->deleteLater();
        return;
    }
    m_openSetting = nullptr;
    if (!dialog)
        return;
    // The volumes are taken over however the dialog was closed; the result of exec is not looked
    // at.
    m_recordVolume = dialog->recordVolume();
    m_playbackVolume = dialog->playbackVolume();
    dialog->deleteLater();
}

// Asks for confirmation first and sends nothing on a no. Unlike the other messages sent here,
// which pass 0, this one passes the member's uid as the last argument of send.
void ZmVideoViewDelegate::onKickOffUser(int userId)
{
    const ZmAppUserInfo member = ZmAppConfig::instance().memberInfo(userId);
    // The question runs a modal loop: a kick-off of the own user may delete
    // the classroom, and this delegate with it, before it returns.
    QPointer<QObject> alive(this);
    const bool yes = ZmMessageBox::ask(QStringLiteral("是否将\"%1\"踢出教室？").arg(member.name));
    if (!alive || !yes)
        return;
    send(ZmClassControl::kind(), ZmClassControl::kickOff(userId), userId);
}

bool ZmVideoViewDelegate::requiresVouchedSender(const QString &type, const QVariantMap &) const
{
    // Every class-control message either changes a participant's state or
    // speaks for its sender: only the account the relay stamped counts.
    return type == ZmClassControl::kind();
}

// Dispatches one received message by its contentType. Each branch checks the sender's rights
// before it changes anything, and the rule differs by message: teacher or supervisor, the named
// user itself, the teacher alone, or a supervisor alone. An unknown type falls through without
// effect.
void ZmVideoViewDelegate::handleClassControl(const QVariantMap &content, int sender)
{
    const QString kind = content.value(QStringLiteral("contentType")).toString();
    const int uid = content.value(QStringLiteral("userId")).toInt();
    // Applies to device messages too: without a tile for the named user, even the own one, the
    // message is dropped.
    ZmVideoItem *tile = item(uid);
    if (!tile)
        return;
    const ZmClassRoles roles = ZmClassRoles::current();
    const bool vouched = senderVouched();
    const bool trusted = roles.mayControl(sender, vouched);
    // Returns nothing, so "return refuse(...)" logs the refusal and leaves the handler in one
    // step.
    const auto refuse = [&](const char *what) {
        qCWarning(lcVideo).noquote() << QStringLiteral("%1 from %2 ignored: not allowed to send it")
                                            .arg(QLatin1String(what))
                                            .arg(sender);
    };

    if (kind == ZmClassControl::openVolumeType()) {
        // The teacher or a supervisor switches anybody's microphone; a
        // participant reports only its own.
        if (!trusted && !roles.speaksForItself(sender, uid, vouched))
            return refuse("microphone switch");
        const int open = content.value(QStringLiteral("open")).toInt();
        if (uid == ownUid()) {
            // Not obeyed: the tile keeps showing the microphone's real state.
            if (!trusted)
                return refuse("microphone switch");
            // Only 1 opens the microphone; a missing or different value mutes it.
            ZmAgoraLiveManager::instance().muteAudio(open != 1, uid);
        }
        // Keeps the teacher's list in step when a supervisor switches a microphone. A
        // participant's report about itself is not trusted here and only changes the tile. The
        // contains check matters because removeFirst drops a single entry: a uid listed twice
        // would stay muted after being switched on.
        if (ownRole() == kTeacher && trusted) {
            ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
            if (open == 1)
                removeFirst(c.micDisList, uid);
            else if (!c.micDisList.contains(uid))
                c.micDisList.append(uid);
            setConfigValue(kMicDisListKey, joined(c.micDisList));
            ZmAppConfig::instance().setClassInfo(c);
        }
        tile->enableAudio(open == 1);
    } else if (kind == ZmClassControl::canDoodleType()) {
        // The lesson's teacher hands out the pen (the courseware pane obeys
        // nobody else either).
        if (!vouched || !roles.isTeacher(sender))
            return refuse("drawing permission");
        const bool open = content.value(QStringLiteral("open")).toInt() != 0;
        // The teacher's list is kept by onEnablePaint. Other clients rebuild the entry by removing
        // and appending, so a repeated message leaves the uid in the list once.
        if (ownRole() != kTeacher) {
            // Who may draw decides whose drawings this client shows.
            ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
            c.paintEnaList.removeAll(uid);
            if (open)
                c.paintEnaList.append(uid);
            ZmAppConfig::instance().setClassInfo(c);
        }
        tile->enablePaint(open);
    } else if (kind == ZmClassControl::giveAwardType()) {
        if (!trusted)
            return refuse("award");
        const int number = content.value(QStringLiteral("number")).toInt();
        // 999 is still accepted, 1000 is refused.
        if (number < 0 || number > kMaxAwards)
            return refuse("award count out of range");
        // Users without an earlier award message start at 0. After a shown 3, another 3 plays
        // nothing and a 4 plays; a 2 only lowers the badge, and the next 3 plays again.
        const int before = m_awardsShown.value(uid, 0);
        m_awardsShown.insert(uid, number);
        tile->setPrize(number);
        // A repeat of a count already shown plays nothing.
        if (number > before)
            tile->playPrizeAnimation();
    } else if (kind == ZmClassControl::handUpType()) {
        // Only the pupil it names raises or lowers a hand.
        if (!roles.speaksForItself(sender, uid, vouched))
            return refuse("hand-up");
        tile->setHandup(content.value(QStringLiteral("open")).toInt() == 1);
    } else if (kind == ZmClassControl::queryDeviceType()) {
        if (uid != ownUid())
            return;
        const int queryId = content.value(QStringLiteral("queryId")).toInt();
        // The asker must name itself, so a client cannot have somebody's device list addressed to
        // a third user.
        if (!trusted || queryId != sender)
            return refuse("device query");
        sendDeviceInfo(queryId);
    } else if (kind == ZmClassControl::deviceInfoType()) {
        // Only the answer to this client's own open query, from the
        // participant it asked.
        if (content.value(QStringLiteral("queryId")).toInt() != ownUid())
            return;
        if (!vouched || sender != uid || !m_deviceQueries.contains(uid))
            return refuse("device answer");
        // The query is closed before the window opens, because showRemoteDevices runs a modal
        // loop. A second answer arriving meanwhile finds no open query, and after the loop this
        // delegate may no longer exist.
        m_deviceQueries.remove(uid);
        showRemoteDevices(content);
    } else if (kind == ZmClassControl::setDeviceType()) {
        if (uid != ownUid())
            return;
        // Narrower than the check for a query: the teacher's role alone is not enough to change a
        // device.
        if (!vouched || !ZmClassRoles::isSupervisor(sender))
            return refuse("device change");
        applySetDevice(content);
    }
}

// Answers a device query with this client's volumes and device lists. Playback goes out as
// audioVolume and recording as micVolume, so the order of the two arguments matters.
void ZmVideoViewDelegate::sendDeviceInfo(int queryId)
{
    const ZmAgoraLiveManager &live = ZmAgoraLiveManager::instance();
    send(ZmClassControl::kind(),
         ZmClassControl::deviceInfo(ownUid(), queryId, double(m_playbackVolume), double(m_recordVolume),
                                    live.getDevices(ZmLiveDevice::Speaker), live.getDevices(ZmLiveDevice::Microphone),
                                    live.getDevices(ZmLiveDevice::Camera)),
         0);
}

void ZmVideoViewDelegate::showRemoteDevices(const QVariantMap &content)
{
    // One window at a time: each answer would otherwise run one more modal
    // loop inside the last, as deep as a participant sends answers.
    if (m_remoteDialogOpen) {
        qCInfo(lcVideo) << "device answer ignored: a device window is open";
        return;
    }
    m_remoteDialogOpen = true;
    // Nothing of this delegate is touched after the modal run when a
    // kick-off deleted it meanwhile.
    QPointer<QObject> alive(this);
    ZmVideoSetting dialog(nullptr);
    dialog.setDeviceInfo(content);
    dialog.exec();
    if (alive)
        m_remoteDialogOpen = false;
}

// Carries out a supervisor's change on this client. The type picks one of two paths, a device by
// its id or a volume factor; a type that matches none does nothing.
void ZmVideoViewDelegate::applySetDevice(const QVariantMap &content)
{
    const QString type = content.value(QStringLiteral("type")).toString();
    const QString deviceId = content.value(QStringLiteral("deviceId")).toString();
    ZmAgoraLiveManager &live = ZmAgoraLiveManager::instance();

    // select is the dialog's matching selector. With the settings dialog open the change goes
    // through it, otherwise straight to the engine.
    const auto selectDevice = [&](int kind, void (ZmVideoSetting::*select)(const QString &)) {
        // Only a device this client has: the engine would fall back to its
        // first device for an unknown id.
        bool known = false;
        for (const ZmLiveDevice &d : live.getDevices(kind))
            known = known || d.id == deviceId;
        if (!known) {
            qCInfo(lcVideo) << "device change for an unknown device ignored";
            return;
        }
        if (m_openSetting)
            (m_openSetting.data()->*select)(deviceId);
        else
            live.setDevice(kind, deviceId);
    };
    // Updates four places in turn: the member that sendDeviceInfo reports and the next dialog
    // starts from, an open dialog, the saved configuration and the engine. Leaving one out would
    // let them disagree.
    const auto setVolume = [&](bool microphone) {
        const double volume = content.value(QStringLiteral("volume")).toDouble();
        if (!usableVolume(volume)) {
            qCInfo(lcVideo) << "volume change out of range ignored";
            return;
        }
        const float factor = float(volume);
        if (microphone) {
            m_recordVolume = factor;
            if (m_openSetting)
                m_openSetting->setRecordVolume(factor);
            // Six significant digits hide the float's rounding: 0.1 widened to double is about
            // 0.10000000149 but is saved as "0.1".
            setConfigValue(QStringLiteral("devices/recordVolume"), QString::number(double(factor), 'g', 6));
            live.setRecordVolume(factor);
        } else {
            m_playbackVolume = factor;
            if (m_openSetting)
                m_openSetting->setPlaybackVolume(factor);
            setConfigValue(QStringLiteral("devices/playbackVolume"), QString::number(double(factor), 'g', 6));
            live.setPlaybackVolume(factor);
        }
    };

    if (type == ZmClassControl::setCamera())
        selectDevice(ZmLiveDevice::Camera, &ZmVideoSetting::selectCamera);
    else if (type == ZmClassControl::setMicphone())
        selectDevice(ZmLiveDevice::Microphone, &ZmVideoSetting::selectMicphone);
    else if (type == ZmClassControl::setAudio())
        selectDevice(ZmLiveDevice::Speaker, &ZmVideoSetting::selectAudio);
    else if (type == ZmClassControl::micphoneVolume())
        setVolume(true);
    else if (type == ZmClassControl::audioVolume())
        setVolume(false);
}

// Repeats the class state when the given user is somebody else. Only departures from the normal
// state are sent: muted microphones, granted pens and the own raised hand.
void ZmVideoViewDelegate::resendClassState(int userId)
{
    if (userId == ownUid())
        return;
    // The loops run over a local copy, so a change to the shared class info during a send cannot
    // disturb them.
    const ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
    for (int x : c.micDisList)
        send(ZmClassControl::kind(), ZmClassControl::openVolume(x, false), 0);
    for (int x : c.paintEnaList)
        send(ZmClassControl::kind(), ZmClassControl::canDoodle(x, true), 0);
    if (c.handUp)
        send(ZmClassControl::kind(), ZmClassControl::handUp(ownUid(), true), 0);
}
