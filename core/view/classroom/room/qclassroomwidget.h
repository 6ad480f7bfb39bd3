#pragma once

#include "agora/zmagoralivemessagehandler.h"

#include <QRect>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class ZmVideoViewDelegate;
class ZmCoursewareView;

namespace Ui {
class ZmClassRoomView;
}

// The sizes of the classroom's two columns on one screen.
struct ZmClassRoomLayout
{
    int height = 0;          // height of both columns
    int coursewareWidth = 0; // fixed width of the courseware column
    int videoWidth = 0;      // width given to the video column
    float ratio = 0;         // screen width / screen height
};

// The window of one running lesson: a head bar (lesson clock, CPU load,
// network quality, lesson name, Help, Hide and Close) over the video column
// and the courseware pane. It turns the ways a lesson ends for this client
// (Close, a supervisor's kick-off, an end from outside) into one
// "EVT_ROOM_EVENT" for its creator, which deletes it. GUI thread only.
class QClassRoomWidget : public QWidget, public ZmAgoraLiveMessageHandler
{
    Q_OBJECT
public:
    explicit QClassRoomWidget(QWidget *parent = nullptr);
    ~QClassRoomWidget() override;

    // Fills the available area of that screen and shows the window.
    void showOnScreen(int screen);

    // Classroom messages: "classcontrol" (kickOff).
    bool accepts(const QString &type) override;
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override;
    bool requiresVouchedSender(const QString &type, const QVariantMap &content) const override;

    // The three ends of the lesson.
    void onClose();
    void onKickOff(int uid);
    void onAgoraSyncQuit(const QString &message);

    void onHelp();
    void onHide();
    void onNetworkQuality(int quality);
    void onRtcStatus(int cpu, int bytesRcv, int bytesSend);

    // The column sizes for a screen: `avail` its available area, `screen`
    // its full area, `headHeight` the head bar's height.
    static ZmClassRoomLayout layoutFor(const QRect &avail, const QRect &screen, int headHeight);
    // The lesson clock text "hh:mm:ss" for the server time `nowMs` of a
    // lesson that started at `startMs`; "00:00:00" before the start and
    // while the server time is unknown (0).
    static QString clockText(qint64 nowMs, qint64 startMs);
    // The "EVT_ROOM_EVENT" text of the Close button for a room id.
    static QString closePayload(const QString &roomId);

    Ui::ZmClassRoomView *form() const { return ui; }
    ZmVideoViewDelegate *videoViewDelegate() const { return videoDelegate; }
    ZmCoursewareView *coursewarePane() const { return coursewareView; }
    int screenNumber() const { return screenIndex; }

protected:
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateClock();
    // What the three ends share after the guard: leave, close, log, event,
    // class record reset. Nothing of the window is touched after the event.
    void endLesson(const QString &eventText, bool closeRoom, bool reportLeave);

    Ui::ZmClassRoomView *ui = nullptr;
    int clockTimerId = 0;
    ZmVideoViewDelegate *videoDelegate = nullptr;
    ZmCoursewareView *coursewareView = nullptr;
    int screenIndex = 0;
};
