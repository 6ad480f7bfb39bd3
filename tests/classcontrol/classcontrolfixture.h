#pragma once

// A lesson for the class-control tests: the signed-in user, the class with
// its members, the class session over the live engine's test mode, a window
// with the classroom form, a video area that records what it sends, and a
// driver for the modal device dialog.

#include "agora/zmagoralivemanager.h"
#include "ui_zmclassroomview.h"
#include "utils/zmappconfig.h"
#include "view/classroom/video/zmvideosetting.h"
#include "view/classroom/video/zmvideoviewdelegate.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>

#include <QApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ZmClassControlTest {

// uid = server id * 8 + role
const int kTeacher = 57 * 8 + 0; // 456
const int kStudent9 = 1 * 8 + 1;  // 9
const int kStudent17 = 2 * 8 + 1; // 17
const int kStudent33 = 4 * 8 + 1; // 33
const int kSupervisor = 9 * 8 + 3; // 75 (no lesson member)

inline ZmAppUserInfo member(int uid, const QString &name)
{
    ZmAppUserInfo m;
    m.uid = uid;
    m.id = uid / 8;
    m.type = uid % 8;
    m.name = name;
    return m;
}

// Room 812: the teacher, then the students 9, 17 and 33.
inline ZmClassRoomInfo lesson(const QString &roomId = QStringLiteral("812"))
{
    ZmClassRoomInfo c;
    c.roomId = roomId;
    c.lessonName = QStringLiteral("Reading");
    c.members = {member(kTeacher, QStringLiteral("Ms Teacher")), member(kStudent9, QStringLiteral("Cleo")),
                 member(kStudent17, QStringLiteral("Anna")), member(kStudent33, QStringLiteral("Ben"))};
    return c;
}

// The class session over the live engine's test mode, signed in as `uid`
// (the engine is made once).
inline void initSession(int uid)
{
    KaLiveEngineManager::instance().setTestMode(true);
    ZmAgoraLiveManager::instance().init(
        QStringLiteral("app"), QStringLiteral("token"),
        {QStringLiteral("Own"), QStringLiteral("WIN32"), QString::number(uid), QStringLiteral("Debian 12"),
         QString(), QStringLiteral("3.4.3")});
}

// Signs `uid` in (its role is uid % 8) and sets the class.
inline void enter(int uid, const ZmClassRoomInfo &c = lesson())
{
    initSession(uid);
    ZmAppUserInfo own = member(uid, QStringLiteral("Own"));
    for (const ZmAppUserInfo &m : c.members) {
        if (m.uid == uid)
            own = m;
    }
    ZmAppConfig::instance().setUserInfo(own);
    ZmAppConfig::instance().setClassInfo(c);
}

// The devices of the engine in test mode: two cameras of the same name.
inline KaLiveDeviceMap devices()
{
    KaLiveDeviceMap map;
    map[KaLiveMicrophone] = {{"USB mic", "mic-usb"}, {"Built-in", "mic-int"}};
    map[KaLiveSpeaker] = {{"Headset", "spk-hs"}, {"Speakers", "spk-out"}};
    map[KaLiveCamera] = {{"Webcam", "cam-a"}, {"Webcam", "cam-b"}};
    return map;
}

// Gives the engine of the session (enter() made it) the devices() and
// forgets the calls so far. Call from a test function (it may fail the
// test); the control is KaLiveEngineManager::instance().testControl().
inline void startSession()
{
    KaLiveTestControl *control = KaLiveEngineManager::instance().testControl();
    control->setDeviceMap(devices());
    QTRY_COMPARE_WITH_TIMEOUT(ZmAgoraLiveManager::instance().getDevices(ZmLiveDevice::Camera).size(), 2, 30000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    control->clearCalls();
}

// One sent classroom message as compact JSON: "target:{content}".
inline QString sentText(const QString &type, const QJsonObject &content, int target)
{
    Q_UNUSED(type)
    return QStringLiteral("%1:%2").arg(target).arg(
        QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)));
}

// The video area with its sent messages recorded instead of sent.
class RecordingDelegate : public ZmVideoViewDelegate
{
public:
    RecordingDelegate(Ui::ZmClassRoomView *form, QStringList *sent) : ZmVideoViewDelegate(form), m_sent(sent) {}
    void send(const QString &type, const QJsonObject &content, int userId) override
    {
        m_sent->append(sentText(type, content, userId));
    }

private:
    QStringList *m_sent;
};

// The device dialog with its sent messages recorded instead of sent.
class RecordingSetting : public ZmVideoSetting
{
public:
    explicit RecordingSetting(QStringList *sent) : m_sent(sent) {}
    void send(const QString &type, const QJsonObject &content, int userId) override
    {
        m_sent->append(sentText(type, content, userId));
    }

private:
    QStringList *m_sent;
};

// A classroom window's form and its video area.
struct Room
{
    Room()
    {
        window.reset(new QWidget);
        form.setupUi(window.get());
        delegate = new RecordingDelegate(&form, &sent);
    }
    ~Room() { close(); }
    // As the window's creator does on a kick-off: the delegate, then the window.
    void close()
    {
        delete delegate;
        delegate = nullptr;
        window.reset();
    }
    ZmVideoItem *tile(int uid) const { return delegate->items().value(uid); }

    QStringList sent;
    std::unique_ptr<QWidget> window;
    Ui::ZmClassRoomView form;
    RecordingDelegate *delegate = nullptr;
};

// Runs `action` once a device dialog runs modally, then closes that dialog
// when the action left it open. Polls from the event loop, so a test that
// opens the dialog never blocks on it. Delete the returned timer when done.
inline QTimer *whenDialogRuns(std::function<void(ZmVideoSetting *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        auto *dialog = qobject_cast<ZmVideoSetting *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        QPointer<ZmVideoSetting> alive(dialog);
        action(dialog);
        if (alive && alive->isVisible())
            alive->reject();
    });
    timer->start();
    return timer;
}

} // namespace ZmClassControlTest
