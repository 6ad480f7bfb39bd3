#include "zmvideosetting.h"

#include "ui_zmvideosetting.h"
#include "zmclasscontrol.h"

#include "agora/zmagoralivemanager.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"

#include <QMouseEvent>

namespace {

const int kSupervisor = 3;

QString volumeSetting(bool microphone)
{
    return microphone ? QStringLiteral("devices/recordVolume") : QStringLiteral("devices/playbackVolume");
}

} // namespace

ZmVideoSetting::ZmVideoSetting(QWidget *parent)
    : ZmCommonDialog(parent)
    , ui(new Ui::ZmVideoSetting)
    , m_remote(ZmAppConfig::instance().userInfo().type == kSupervisor)
{
    ui->setupUi(this);
    if (!m_remote)
        loadOwnDevices();

    // Connected after loading: the initial selection applies nothing.
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    // The index, not the text: two devices may carry the same name.
    for (QComboBox *box : {ui->audioBox, ui->micphoneBox, ui->cameraBox}) {
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, box] { onDeviceChanged(box); });
    }
    setFramelessTranslucent();
    for (QLabel *label : {ui->labelMicMin, ui->labelMicPlus, ui->labelPlayerPlus, ui->labelPlayerMin})
        label->installEventFilter(this);
    m_volumeSteps = {0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 3.0f, 4.0f};
}

ZmVideoSetting::~ZmVideoSetting()
{
    delete ui;
}

QString ZmVideoSetting::volumeText(float factor)
{
    return QStringLiteral("x%1").arg(QString::number(double(factor), 'g', 6));
}

void ZmVideoSetting::setRecordVolume(float factor)
{
    m_recordVolume = factor;
    ui->labelMicVolume->setText(volumeText(factor));
}

void ZmVideoSetting::setPlaybackVolume(float factor)
{
    m_playbackVolume = factor;
    ui->labelPlayerVolume->setText(volumeText(factor));
}

void ZmVideoSetting::selectAudio(const QString &deviceId)
{
    select(ui->audioBox, deviceId);
}

void ZmVideoSetting::selectMicphone(const QString &deviceId)
{
    select(ui->micphoneBox, deviceId);
}

void ZmVideoSetting::selectCamera(const QString &deviceId)
{
    select(ui->cameraBox, deviceId);
}

void ZmVideoSetting::select(QComboBox *box, const QString &deviceId)
{
    const int index = box->findData(deviceId, Qt::UserRole, Qt::MatchExactly);
    if (index >= 0)
        box->setCurrentIndex(index);
}

void ZmVideoSetting::fill(QComboBox *box, const QVector<Entry> &entries)
{
    box->clear();
    int current = 0;
    for (int i = 0; i < entries.size(); ++i) {
        box->addItem(entries.at(i).name, entries.at(i).id);
        if (entries.at(i).current)
            current = i;
    }
    if (!entries.isEmpty())
        box->setCurrentIndex(current);
}

void ZmVideoSetting::loadOwnDevices()
{
    const ZmAgoraLiveManager &live = ZmAgoraLiveManager::instance();
    const auto entries = [&live](int kind) {
        QVector<Entry> out;
        for (const ZmLiveDevice &d : live.getDevices(kind))
            out.append({d.name, d.id, d.selected});
        return out;
    };
    fill(ui->cameraBox, entries(ZmLiveDevice::Camera));
    fill(ui->micphoneBox, entries(ZmLiveDevice::Microphone));
    fill(ui->audioBox, entries(ZmLiveDevice::Speaker));
}

void ZmVideoSetting::setDeviceInfo(const QVariantMap &content)
{
    const QVariantMap devices = content.value(QStringLiteral("devices")).toMap();
    const auto entries = [&devices](const QString &key) {
        QVector<Entry> out;
        for (const QVariant &v : devices.value(key).toList()) {
            const QVariantMap d = v.toMap();
            out.append({d.value(QStringLiteral("name")).toString(), d.value(QStringLiteral("id")).toString(),
                        d.value(QStringLiteral("active")).toBool()});
        }
        return out;
    };
    // Filling is not a choice of the supervisor: nothing is sent for it.
    for (QComboBox *box : {ui->cameraBox, ui->micphoneBox, ui->audioBox})
        box->blockSignals(true);
    fill(ui->cameraBox, entries(QStringLiteral("camera")));
    fill(ui->micphoneBox, entries(QStringLiteral("micphone")));
    fill(ui->audioBox, entries(QStringLiteral("audio")));
    for (QComboBox *box : {ui->cameraBox, ui->micphoneBox, ui->audioBox})
        box->blockSignals(false);
    setRecordVolume(content.value(QStringLiteral("micVolume")).toFloat());
    setPlaybackVolume(content.value(QStringLiteral("audioVolume")).toFloat());
    m_userId = content.value(QStringLiteral("userId")).toInt();
}

void ZmVideoSetting::onDeviceChanged(QComboBox *box)
{
    if (box->currentIndex() < 0)
        return;
    const QString deviceId = box->currentData().toString();
    if (m_remote) {
        const QString type = box == ui->audioBox    ? ZmClassControl::setAudio()
                             : box == ui->cameraBox ? ZmClassControl::setCamera()
                                                    : ZmClassControl::setMicphone();
        send(ZmClassControl::kind(), ZmClassControl::setDevice(m_userId, type, deviceId), m_userId);
        return;
    }
    const int kind = box == ui->audioBox    ? ZmLiveDevice::Speaker
                     : box == ui->cameraBox ? ZmLiveDevice::Camera
                                            : ZmLiveDevice::Microphone;
    ZmAgoraLiveManager::instance().setDevice(kind, deviceId);
}

void ZmVideoSetting::step(bool microphone, bool plus)
{
    const float factor = microphone ? m_recordVolume : m_playbackVolume;
    int i = m_volumeSteps.indexOf(factor);
    if (i < 0)
        i = 0;
    float next = factor;
    if (!plus)
        next = m_volumeSteps.at(qMax(i - 1, 0));
    else if (i + 1 < m_volumeSteps.size())
        next = m_volumeSteps.at(i + 1);

    if (microphone)
        setRecordVolume(next);
    else
        setPlaybackVolume(next);

    if (m_remote) {
        const QString type = microphone ? ZmClassControl::micphoneVolume() : ZmClassControl::audioVolume();
        send(ZmClassControl::kind(), ZmClassControl::setDeviceVolume(m_userId, type, double(next)), m_userId);
        return;
    }
    setConfigValue(volumeSetting(microphone), QString::number(double(next), 'g', 6));
    if (microphone)
        ZmAgoraLiveManager::instance().setRecordVolume(next);
    else
        ZmAgoraLiveManager::instance().setPlaybackVolume(next);
}

bool ZmVideoSetting::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ui->labelMicMin)
            step(true, false);
        else if (watched == ui->labelMicPlus)
            step(true, true);
        else if (watched == ui->labelPlayerMin)
            step(false, false);
        else if (watched == ui->labelPlayerPlus)
            step(false, true);
    }
    return ZmCommonDialog::eventFilter(watched, event);
}

bool ZmVideoSetting::accepts(const QString &type)
{
    Q_UNUSED(type)
    return false;
}

void ZmVideoSetting::handle(const QString &type, const QVariantMap &content, int sender, int userId)
{
    Q_UNUSED(type)
    Q_UNUSED(content)
    Q_UNUSED(sender)
    Q_UNUSED(userId)
}
