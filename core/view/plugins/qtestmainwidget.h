#pragma once

#include "view/zmcommondialog.h"

#include <QPointer>

class KaCpuVideoRender;
class QComboBox;
class QListView;
class QMovie;
class ZmAgoraLiveManager;
class ZmMicphoneRender;

namespace Ui {
class ZmTestMainWidget;
}

// The modal device check: a short network step, then the speaker, the
// microphone and the camera, each answered with "YES" or "NO", and a result
// page. Every device operation goes through the class session. However the
// window is closed, the tests it started stop before its preview widget goes.
class QTestMainWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit QTestMainWidget(QWidget *parent = nullptr);
    ~QTestMainWidget() override;

    // Stops the speaker test this window started; nothing when none plays.
    void stopSpeakerTest();

    Ui::ZmTestMainWidget *form() const { return m_ui; }
    ZmMicphoneRender *levelBar() const { return m_levelBar; }
    KaCpuVideoRender *preview() const { return m_preview; }
    bool isSpeakerTestPlaying() const { return m_speakerPlaying; }

public slots:
    void onSwitchCaptureMode(bool checked);
    void onTestNetworkSuccess(QString response);
    void showNetworkTestResult();
    void onTestNetworkFail(int errType, int errCode, QString err);
    void slot_speakerChanged(int index);
    void slot_micChanged(int index);
    void slot_cameraChanged(int index);
    void slot_canHear();
    void slot_cannotHear();
    void slot_canSee();
    void slot_cannotSee();
    void slot_canSee1();
    void slot_cannotSee1();
    void slot_speakerClicked();
    void slot_micClicked();
    void slot_cameraClicked();
    void slot_testAgain();
    void slot_playSpeaker();
    void closeWindow();
    void slot_micVolumeChanged(int userId, int volume);
    void slot_netTestOver(QString text);
    void stopAll();

protected:
    // Escape and the window manager's close end here too.
    void done(int result) override;

private:
    int fillDevices(QComboBox *box, int kind);
    void showStep(int step);
    void answer(int step, bool normal);
    void stopNetworkAnimation();

    Ui::ZmTestMainWidget *m_ui = nullptr;
    ZmMicphoneRender *m_levelBar = nullptr;
    QListView *m_speakerView = nullptr;
    QListView *m_micView = nullptr;
    QListView *m_cameraView = nullptr;
    ZmAgoraLiveManager *m_live = nullptr;
    KaCpuVideoRender *m_preview = nullptr;
    QMovie *m_movie = nullptr;
    bool m_speakerPlaying = false;
};
