#pragma once

// A lesson for the class-control tests: the signed-in user, the class with
// its members, the class session over the live engine's test mode, a window
// with the classroom form, a video area that records what it sends, and a
// driver for the modal device dialog.

#include "../classroom/classroomfixture.h"

#include "view/classroom/video/zmvideosetting.h"
#include "view/classroom/video/zmvideoviewdelegate.h"

#include <QApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace ZmClassControlTest {

using namespace ZmClassroomTest;

const int kStudent9 = 1 * 8 + 1; // 9

// Room 812 of the classroom tests with student 9 after the teacher.
inline ZmClassRoomInfo classLesson(const QString &roomId = QStringLiteral("812"))
{
    ZmClassRoomInfo c = lesson(roomId);
    c.members.insert(1, member(kStudent9, QStringLiteral("Cleo")));
    return c;
}

// Signs `uid` in, in the class session too, and sets the class.
inline void signIn(int uid, const ZmClassRoomInfo &c = classLesson())
{
    enter(uid, c);
    startSession(uid);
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

// Gives the engine of the session the devices() and forgets the calls so
// far. Call from a test function (it may fail the test).
inline void giveDevices()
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
struct Room : RoomWindow
{
    Room() { delegate = new RecordingDelegate(&form, &sent); }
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
