#pragma once

#include "agora/zmagoralivemessagehandler.h"
#include "view/classroom/web/zmpaintshape.h"
#include "view/classroom/courseware/zmcoursewaretooldelegate.h"
#include "view/classroom/zmnetworkdisconnectview.h"
#include "utils/zmsendthrottle.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

class RmAny;
class ZmCoursewarePaintView;
class ZmWebDecorator;
class ZmWebViewBase;

namespace Ui {
class ZmCoursewareView;
}

// The courseware pane of the classroom: the lesson's HTML courseware in a web
// view, the drawing layer over it and the tool bar below, kept in step with
// the teacher's pane through the classroom messages "statecontrol",
// "pptcontrol", "doodlecontrol" and the "CanDoodle" class control.
// GUI thread only.
class ZmCoursewareView : public QWidget, public ZmAgoraLiveMessageHandler
{
    Q_OBJECT
public:
    // Delay between asking a joining teacher for the page's open state and
    // asking the class teacher for page, step and drawing layer.
    static constexpr int TeacherSyncDelayMs = 2000;
    // Most points of a received stroke that are drawn: the painter's time
    // grows with the stroke's length, and any participant may send one.
    static constexpr int MaxReceivedStrokePoints = 2000;
    // Longest received text drawn on the layer (own texts are one line of
    // the canvas; text shaping time grows with the length).
    static constexpr int MaxReceivedTextLength = 1000;
    // A request for the pane's state ("statecontrol" 4) or for a sync
    // ("statecontrol" 5) is answered to everybody, and anybody may ask:
    // answers of each kind go out at most once in this time, the requests
    // in between answered together at its end.
    static constexpr int StateAnswerIntervalMs = 1000;
    // The teacher's pane tells the class the page and step the page reports
    // only when they changed and at most once in this time, however often
    // the page reports (the pupils' per-sender limit would otherwise drop
    // the teacher's other commands); the last state of a pause goes out at
    // its end.
    // The page's reports of its media playing or paused go to the class
    // the same way, on a pause of their own.
    static constexpr int PageReportIntervalMs = 250;

    // What the pane asks of its surroundings; each left empty is the real
    // thing.
    struct Options
    {
        // For the tool bar (see ZmCoursewareToolDelegate).
        ZmCoursewareToolDelegate::Options tools;
        // Begins the pauses between answers and between reports to the class
        // (see ZmSendThrottle).
        ZmSendThrottle::PauseStarter pauses;
    };

    explicit ZmCoursewareView(QWidget *parent = nullptr, Options options = Options());
    ~ZmCoursewareView() override;

    void openPPT(bool open);
    void openPaint(bool open, bool isText, bool send);
    void gotoPage(int page, int frame);
    void nextPage();
    void prevPage();
    void clearPaint();
    void setHandup(bool handup);

    void onCanvasShape(const ZmPaintShape &shape);
    void onPageInfo(int totalPage, int page, int frame);
    void onWebPlayMedia(const QString &name, bool isPlaying);
    void onDecoratorPlayMedia(const QString &media, const QVariantMap &data, bool isPlay);
    void onAudioPosition(const QString &key, const QString &suffix, qlonglong position, int x, int y, int w,
                         int h);
    void onUserJoin(int userId);
    void onUserLeave(int userId);
    void onImDisconnected();
    void onImJoinSuccess();
    void onLiveDisconnected();
    void onLiveResume();
    void onShowHandup(const QString &name, const RmAny &data);

    bool accepts(const QString &type) override;
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override;
    // Commands that change this pane (page, media, drawing layer, page
    // visibility, drawing permission) are obeyed only from the class teacher,
    // so they need a sender the signalling service vouched for.
    bool requiresVouchedSender(const QString &type, const QVariantMap &content) const override;

    void placePaintView();

    // The parts, for the classroom window and for inspection.
    Ui::ZmCoursewareView *form() const { return m_form; }
    ZmWebViewBase *webView() const { return m_webView; }
    ZmCoursewarePaintView *paintView() const { return m_paintView; }
    ZmWebDecorator *decorator() const { return m_decorator; }
    ZmCoursewareToolDelegate *toolDelegate() const { return m_toolDelegate; }
    ZmNetworkDisconnectView *disconnectView() const { return m_disconnectView; }
    QWidget *contentWidget() const;
    bool canDoodle() const { return m_canDoodle; }
    QString mediaId() const { return m_mediaId; }
    const QTimer &teacherSyncTimer() const { return m_syncTimer; }

    // The text that stops the page element `id` and winds it back.
    static QString stopScript(const QString &id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool isTeacher() const;
    int currentPageShown();
    void stopPlayingMedia();
    // "pptcontrol" 1 for the current page and step: `content` is the script
    // or media the pupils' panes play (isPlay) or pause.
    QJsonObject mediaMessage(bool isPlay, const QString &content) const;
    void sendStopMedia();
    void sendState();
    void sendPage();
    // The page and step as the page reported them, to the class: see
    // PageReportIntervalMs.
    void reportPage();
    // Each sends what changed since its last message; false: nothing did.
    bool sendPageReport();
    bool sendMediaReport();
    void sendPaintState();
    void requestTeacherSync();
    void showDisconnectBanner();
    void hideDisconnectBanner();
    // The lesson's teacher for commands; a permitted drawer for drawings.
    bool senderAllowed(const QString &type, const QVariantMap &content, int sender) const;
    void handleStateControl(int actionType, int userId);
    void answerStateRequest(int actionType);
    void handleDoodleControl(const QVariantMap &content, int sender);
    void handlePptControl(const QVariantMap &content);
    void handlePptMedia(const QVariantMap &content);
    void handleClassControl(const QVariantMap &content);

    Ui::ZmCoursewareView *m_form = nullptr;
    ZmWebViewBase *m_webView = nullptr;
    ZmCoursewarePaintView *m_paintView = nullptr;
    ZmWebDecorator *m_decorator = nullptr;
    ZmCoursewareToolDelegate *m_toolDelegate = nullptr;
    QPointer<ZmNetworkDisconnectView> m_disconnectView;
    bool m_canDoodle = false;
    bool m_liveDisconnected = false;
    bool m_imDisconnected = false;
    QString m_mediaId;
    QTimer m_syncTimer; // single shot: statecontrol 5 after a teacher's join
    ZmSendThrottle m_stateAnswers; // answers to statecontrol 4
    ZmSendThrottle m_syncAnswers;  // answers to statecontrol 5
    ZmSendThrottle m_pageReports;
    int m_sentPage = -1; // the page and step last sent to the class
    int m_sentStep = -1;
    ZmSendThrottle m_mediaReports;
    QString m_reportedMedia; // the media state the page reported last
    bool m_reportedPlaying = false;
    QString m_sentMedia; // and the one last sent to the class
    bool m_sentPlaying = false;
};
