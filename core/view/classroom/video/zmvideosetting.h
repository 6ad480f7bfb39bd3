#pragma once

#include "agora/zmagoralivemessagehandler.h"
#include "view/zmcommondialog.h"

#include <QString>
#include <QVariantMap>
#include <QVector>

class QComboBox;
class QLabel;

namespace Ui {
class ZmVideoSetting;
}

// The device dialog of one classroom participant: speaker, microphone and
// camera lists and the speaker and microphone volume steppers.
//
// Own devices (every role but the supervisor): the lists show the live
// engine's devices and every change is applied to the engine at once; the
// volumes are also kept in the settings.
// A remote participant's devices (supervisor): the lists are filled from that
// participant's DeviceInfo message and every change is sent to the
// participant as a SetDevice message.
//
// It sends through the message handler's send() but is never registered as a
// handler. GUI thread only.
class ZmVideoSetting : public ZmCommonDialog, public ZmAgoraLiveMessageHandler
{
    Q_OBJECT
public:
    explicit ZmVideoSetting(QWidget *parent = nullptr);
    ~ZmVideoSetting() override;

    // Store the factor and show it ("x%1"); nothing is applied or sent.
    void setRecordVolume(float factor);
    void setPlaybackVolume(float factor);
    float recordVolume() const { return m_recordVolume; }
    float playbackVolume() const { return m_playbackVolume; }

    // Select the entry whose device id is `deviceId`; the change then acts as
    // the user's own choice. An id no entry has changes nothing.
    void selectAudio(const QString &deviceId);
    void selectMicphone(const QString &deviceId);
    void selectCamera(const QString &deviceId);

    // Fills the dialog (remote mode) from a DeviceInfo content; sends nothing.
    void setDeviceInfo(const QVariantMap &content);

    bool isRemote() const { return m_remote; }
    int userId() const { return m_userId; }
    Ui::ZmVideoSetting *form() const { return ui; }

    // Never registered with the hub: takes no message.
    bool accepts(const QString &type) override;
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override;

    // "x%1" with the factor in its shortest decimal form.
    static QString volumeText(float factor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QString name;
        QString id;
        bool current = false;
    };
    // Fills a list; the current entry is the last flagged one, else the first.
    static void fill(QComboBox *box, const QVector<Entry> &entries);
    static void select(QComboBox *box, const QString &deviceId);
    void loadOwnDevices();
    void onDeviceChanged(QComboBox *box);
    void step(bool microphone, bool plus);

    Ui::ZmVideoSetting *ui;
    float m_recordVolume = 1.0f;
    float m_playbackVolume = 1.0f;
    QVector<float> m_volumeSteps;
    int m_userId = 0;
    bool m_remote = false;
};
