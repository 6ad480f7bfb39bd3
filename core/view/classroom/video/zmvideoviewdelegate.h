#pragma once

#include "agora/zmagoralivemessagehandler.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

class RmAny;
class ZmVideoItem;
class ZmVideoSetting;
struct ZmAppUserInfo;
struct ZmClassRoomInfo;

namespace Ui {
class ZmClassRoomView;
}

// The video column of the classroom window: one tile per lesson member, shown
// while the member is in the live channel and sized to a 4:3 shape that fits
// the column; the class-control endpoint of the classroom; and, on the
// teacher's client, the lesson recording (from the first student's join to
// the end of the classroom). GUI thread only.
class ZmVideoViewDelegate : public QObject, public ZmAgoraLiveMessageHandler
{
public:
    // The title of the window the lesson recording records.
    static const char *recordWindowTitle() { return "Zemiko Live Room"; }

    // The local time used for the recording's name; empty: the system clock.
    using Clock = std::function<QDateTime()>;

    // `ui`: the classroom window's form (not owned); the tiles go into its
    // widgetLeft / leftLayout.
    explicit ZmVideoViewDelegate(Ui::ZmClassRoomView *ui, Clock clock = Clock());
    // Stops a running recording (after deleting the tiles, as closeRoom does).
    ~ZmVideoViewDelegate() override;

    // Sizes every tile for a column of width x height.
    void layoutItems(int width, int height);
    // Deletes every tile, then stops a running recording.
    void closeRoom();

    // The lesson recording.
    void startRecord();
    void stopRecord();
    bool isRecording() const { return m_recording; }
    bool isMediaStarted() const { return m_mediaStarted; }
    QString recordFile() const { return m_recordFile; }
    // The file of a recording started at `at`, its folder created; empty (and
    // logged) when the teacher's id or the room id is not a plain number.
    static QString makeRecordFile(const ZmAppUserInfo &teacher, const ZmClassRoomInfo &room, const QDateTime &at);

    // Live channel reports.
    void onUserJoin(int userId);
    void onUserLeave(int userId);
    // Bus events.
    void onRoomSizeChanged(const QString &name, const RmAny &data);
    void onRcvColor(const QString &name, const RmAny &data);
    void onShowHandup(const QString &name, const RmAny &data);

    // Clicks on the tiles.
    void onEnableAudio(bool enable, int userId);
    void onEnablePaint(bool enable, int userId);
    void onPrizeUser(int userId);
    void onOpenVideoSetting(int userId);
    void onKickOffUser(int userId);

    // Classroom messages: "classcontrol".
    bool accepts(const QString &type) override;
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override;
    bool requiresVouchedSender(const QString &type, const QVariantMap &content) const override;

    // Class control and class state.
    void restoreClassState();
    void handleClassControl(const QVariantMap &content, int sender);
    void sendDeviceInfo(int queryId);
    void showRemoteDevices(const QVariantMap &content);
    void applySetDevice(const QVariantMap &content);
    void resendClassState(int userId);

    const QMap<int, ZmVideoItem *> &items() const { return m_items; }
    bool isMinimised() const { return m_minimised; }
    float recordVolume() const { return m_recordVolume; }
    float playbackVolume() const { return m_playbackVolume; }
    // The own device dialog while it runs, else null.
    ZmVideoSetting *openSetting() const;

private:
    void initVideoItems();
    ZmVideoItem *item(int userId) const { return m_items.value(userId, nullptr); }

    Ui::ZmClassRoomView *ui;
    const Clock m_clock;
    QMap<int, ZmVideoItem *> m_items; // by uid; an entry goes when its tile is deleted
    QPointer<ZmVideoSetting> m_openSetting; // the own device dialog while it runs
    bool m_mediaStarted = false;
    bool m_recording = false;
    bool m_minimised = false;
    bool m_closed = false; // closeRoom ran: no recording starts any more
    bool m_remoteDialogOpen = false; // a participant's devices are shown (modal)
    QSet<int> m_deviceQueries;       // participants asked for their devices, not yet answered
    QMap<int, int> m_awardsShown;    // award count last shown, by uid
    float m_recordVolume = 0;
    float m_playbackVolume = 0;
    QString m_recordFile;
};
