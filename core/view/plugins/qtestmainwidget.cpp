/*
 * A dialog that leads the user through a check of speaker, microphone and camera and collects a
 * normal or abnormal verdict for each. It opens on a network page and moves to the test page after
 * a second; each answer is recorded by answer() and leads to the next step, and the camera's
 * answer leads to the result page. The devices are driven through the shared live manager, so
 * stopAll has to run before the dialog goes away. The box entries carry the device ids that the
 * change slots pass on.
 */
#include "qtestmainwidget.h"

#include "ui_zmtestmainwidget.h"
#include "zmmicphonerender.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"

#include <kalivevideoview.h>

#include <QCoreApplication>
#include <QListView>
#include <QLoggingCategory>
#include <QMovie>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDeviceCheck, "zm.devicecheck")

namespace {

const char *const kCaptureModeKey = "devices/captureMode";

// The values are used as indexes into the arrays in stepImage, answer and showStep, so their order
// must match those.
enum Step { SpeakerStep = 0, MicrophoneStep = 1, CameraStep = 2 };

const char *const kStepImages[] = {"btn_speaker", "btn_microphone", "btn_camera"};

// Builds the style of a step's button: step 0 with "correct" gives btn_speaker_correct.png, and a
// null state gives the plain btn_speaker.png.
QString stepImage(int step, const char *state)
{
    QString name = QString::fromLatin1(kStepImages[step]);
    if (state)
        name += QLatin1Char('_') + QLatin1String(state);
    return QStringLiteral("border:none; border-image: url(:/image/detect/") + name + QStringLiteral(".png);");
}

} // namespace

QTestMainWidget::QTestMainWidget(QWidget *parent)
    : ZmCommonDialog(parent)
    , m_ui(new Ui::ZmTestMainWidget)
{
    m_ui->setupUi(this);

    m_live = &ZmAgoraLiveManager::instance();
    // Brings the device list up to date before fillDevices reads it.
    m_live->enumerateDevices();

    // The picture area is a child of the form's widget. The live manager is handed this pointer
    // for every preview.
    m_preview = new KaCpuVideoRender(m_ui->widgetVideo);
    m_preview->resize(m_ui->widgetVideo->size());

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    QComboBox *boxes[] = {m_ui->cmbSpeaker, m_ui->cmbMic, m_ui->cmbCamera};
    QListView **views[] = {&m_speakerView, &m_micView, &m_cameraView};
    // Each box gets its own list view. The window flags are set after setView, because only then
    // is the view's window the box's popup, which loses its frame and shadow here.
    for (int i = 0; i < 3; ++i) {
        *views[i] = new QListView(boxes[i]);
        boxes[i]->setView(*views[i]);
        boxes[i]->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    }

    m_levelBar = new ZmMicphoneRender(m_ui->pageTestMic);
    m_levelBar->setGeometry(120, 190, 275, 24);

    fillDevices(m_ui->cmbSpeaker, ZmLiveDevice::Speaker);
    fillDevices(m_ui->cmbMic, ZmLiveDevice::Microphone);
    // A count of 0 means no camera was found, and a picture says so in the preview's place.
    if (fillDevices(m_ui->cmbCamera, ZmLiveDevice::Camera) == 0)
        m_ui->labelNoCamera->setStyleSheet(QStringLiteral("background-image:url(:/image/detect/img_nocamera.png);"));

    m_ui->stackedWidgetMain->setCurrentWidget(m_ui->pageNetCheck);
    showStep(SpeakerStep);

    // Writes a default only when nothing is stored yet, so an earlier choice is kept. Users of
    // type 0 start with TRUE, all others with FALSE.
    if (getConfigValue(QStringLiteral("gpuMode")).toString().isEmpty()) {
        const bool teacher = ZmAppConfig::instance().userInfo().type == 0;
        setConfigValue(QStringLiteral("gpuMode"), teacher ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }

    // A missing mode or a stored 3 is replaced by 0, so that one of the three buttons below can
    // match.
    const QVariant stored = getConfigValue(QLatin1String(kCaptureModeKey));
    if (!stored.isValid() || stored.toUInt() == 3)
        setConfigValue(QLatin1String(kCaptureModeKey), 0);
    // The numbers pair with the buttons as in onSwitchCaptureMode: 0 radioDS, 1 radioVFM, 2
    // radioMF.
    switch (getConfigValue(QLatin1String(kCaptureModeKey)).toInt()) {
    case 0:
        m_ui->radioDS->setChecked(true);
        break;
    case 1:
        m_ui->radioVFM->setChecked(true);
        break;
    case 2:
        m_ui->radioMF->setChecked(true);
        break;
    default:
        break;
    }

    // Connected after the boxes and buttons have their first values. Otherwise setting these would
    // run the slots and start a preview or a microphone test while the dialog is still being
    // built.
    connect(m_ui->radioDS, &QRadioButton::toggled, this, &QTestMainWidget::onSwitchCaptureMode);
    connect(m_ui->radioMF, &QRadioButton::toggled, this, &QTestMainWidget::onSwitchCaptureMode);
    connect(m_ui->radioVFM, &QRadioButton::toggled, this, &QTestMainWidget::onSwitchCaptureMode);
    connect(m_ui->cmbSpeaker, qOverload<int>(&QComboBox::currentIndexChanged), this, &QTestMainWidget::slot_speakerChanged);
    connect(m_ui->cmbMic, qOverload<int>(&QComboBox::currentIndexChanged), this, &QTestMainWidget::slot_micChanged);
    connect(m_ui->cmbCamera, qOverload<int>(&QComboBox::currentIndexChanged), this, &QTestMainWidget::slot_cameraChanged);
    connect(m_ui->btnCanHear, &QPushButton::clicked, this, &QTestMainWidget::slot_canHear);
    connect(m_ui->btnCannotHear, &QPushButton::clicked, this, &QTestMainWidget::slot_cannotHear);
    connect(m_ui->btnCanSee, &QPushButton::clicked, this, &QTestMainWidget::slot_canSee);
    connect(m_ui->btnCannotSee, &QPushButton::clicked, this, &QTestMainWidget::slot_cannotSee);
    connect(m_ui->btnCanSee1, &QPushButton::clicked, this, &QTestMainWidget::slot_canSee1);
    connect(m_ui->btnCannotSee1, &QPushButton::clicked, this, &QTestMainWidget::slot_cannotSee1);
    connect(m_ui->btnSpeaker, &QPushButton::clicked, this, &QTestMainWidget::slot_speakerClicked);
    connect(m_ui->btnMic, &QPushButton::clicked, this, &QTestMainWidget::slot_micClicked);
    connect(m_ui->btnCamera, &QPushButton::clicked, this, &QTestMainWidget::slot_cameraClicked);
    connect(m_ui->btnTestAgain, &QPushButton::clicked, this, &QTestMainWidget::slot_testAgain);
    connect(m_ui->btnTestSpeaker, &QPushButton::clicked, this, &QTestMainWidget::slot_playSpeaker);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QTestMainWidget::closeWindow);
    connect(m_ui->btnFinish, &QPushButton::clicked, this, &QTestMainWidget::closeWindow);
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveVolumeChanged, this,
            &QTestMainWidget::slot_micVolumeChanged);

    // Owned by the dialog, but normally deleted earlier by stopNetworkAnimation.
    m_movie = new QMovie(QStringLiteral(":/image/detect/Network.gif"), QByteArray(), this);
    m_ui->labelChkNet->setScaledContents(true);
    m_ui->labelChkNet->setMovie(m_movie);
    m_movie->start();

    // Called directly with an empty response, which starts the one-second wait before the test
    // page.
    onTestNetworkSuccess(QString());
}

QTestMainWidget::~QTestMainWidget()
{
    // The engine must not draw into the preview once it is gone.
    stopAll();
    // Deleted only after stopAll, because stopSpeakerTest sets widgets through m_ui. The widgets
    // themselves are children of the dialog and go with it.
    delete m_ui;
}

// Accepting or rejecting a dialog ends here, so the devices are released however it is closed.
void QTestMainWidget::done(int result)
{
    stopAll();
    ZmCommonDialog::done(result);
}

// Fills a box with the devices of one kind and returns their number. The id is kept as item data
// for the change slots, and the name doubles as a tooltip for entries too long to read.
int QTestMainWidget::fillDevices(QComboBox *box, int kind)
{
    const QList<ZmLiveDevice> devices = m_live->getDevices(kind);
    // The first device is taken when none is marked as selected; if several are, the last one
    // wins.
    int current = 0;
    for (int i = 0; i < devices.size(); ++i) {
        const ZmLiveDevice &device = devices.at(i);
        box->addItem(QIcon(), device.name, device.id);
        box->setItemData(i, device.name, Qt::ToolTipRole);
        if (device.selected)
            current = i;
    }
    if (!devices.isEmpty())
        box->setCurrentIndex(current);
    return devices.size();
}

// May be called repeatedly, as the pointer is cleared at the end. The label lets go of the movie
// before it is deleted.
void QTestMainWidget::stopNetworkAnimation()
{
    if (!m_movie)
        return;
    m_ui->labelChkNet->setMovie(nullptr);
    m_movie->stop();
    delete m_movie;
    m_movie = nullptr;
}

void QTestMainWidget::onSwitchCaptureMode(bool checked)
{
    // One switch makes two buttons emit toggled, the one going off and the one going on; only the
    // latter counts.
    if (!checked)
        return;
    const QObject *from = sender();
    const int mode = from == m_ui->radioDS ? 0 : from == m_ui->radioVFM ? 1 : 2;
    if (mode == getConfigValue(QLatin1String(kCaptureModeKey)).toInt())
        return;
    setConfigValue(QLatin1String(kCaptureModeKey), mode);
    // The mode is changed between stopping and restarting the preview, so the new preview starts
    // with it.
    m_live->stopCameraPreview();
    m_live->setCaptureMode(mode);
    m_live->startCameraPreview(m_preview);
}

void QTestMainWidget::onTestNetworkSuccess(QString response)
{
    qCInfo(lcDeviceCheck).noquote() << "network test:" << response.left(256);
    // With the dialog as context object, the timer does nothing if the dialog is destroyed within
    // the second.
    QTimer::singleShot(1000, this, &QTestMainWidget::showNetworkTestResult);
}

void QTestMainWidget::showNetworkTestResult()
{
    stopNetworkAnimation();
    m_ui->stackedWidgetMain->setCurrentWidget(m_ui->pageTesting);
    m_ui->labelTitle->setText(tr("Device Check"));
}

void QTestMainWidget::onTestNetworkFail(int, int, QString)
{
    m_ui->labelTest->setStyleSheet(QStringLiteral("color:red;"));
    m_ui->labelTest->setText(QObject::tr("Network test failed !"));
}

// A running test sound is stopped before the device changes, which also resets the play button.
void QTestMainWidget::slot_speakerChanged(int index)
{
    stopSpeakerTest();
    m_live->setDevice(ZmLiveDevice::Speaker, m_ui->cmbSpeaker->itemData(index).toString());
}

void QTestMainWidget::slot_micChanged(int index)
{
    m_live->setDevice(ZmLiveDevice::Microphone, m_ui->cmbMic->itemData(index).toString());
    m_live->startMicrophoneTest();
}

void QTestMainWidget::slot_cameraChanged(int index)
{
    // The preview is stopped on the old camera and started again on the new one.
    m_live->stopCameraPreview();
    m_live->setDevice(ZmLiveDevice::Camera, m_ui->cmbCamera->itemData(index).toString());
    m_live->startCameraPreview(m_preview);
}

// Records the verdict of a step, which must be 0 to 2, on its button and on the result page. A
// checked result button means a problem, hence the negation.
void QTestMainWidget::answer(int step, bool normal)
{
    QPushButton *buttons[] = {m_ui->btnSpeaker, m_ui->btnMic, m_ui->btnCamera};
    QRadioButton *results[] = {m_ui->rbtnSpeaker, m_ui->rbtnMicrophone, m_ui->rbtnCamera};
    buttons[step]->setStyleSheet(stepImage(step, normal ? "correct" : "error"));
    results[step]->setChecked(!normal);
    results[step]->setText(normal ? QObject::tr("Normal  ") : QObject::tr("Abnormal"));
}

// Answering also moves on: slot_micClicked stops the sound and opens the microphone step.
void QTestMainWidget::slot_canHear()
{
    answer(SpeakerStep, true);
    slot_micClicked();
}

void QTestMainWidget::slot_cannotHear()
{
    answer(SpeakerStep, false);
    slot_micClicked();
}

// Despite its name this is the microphone's answer; the camera's are slot_canSee1 and
// slot_cannotSee1.
void QTestMainWidget::slot_canSee()
{
    answer(MicrophoneStep, true);
    slot_cameraClicked();
}

void QTestMainWidget::slot_cannotSee()
{
    answer(MicrophoneStep, false);
    slot_cameraClicked();
}

// The last answer: there is no further step, so the result page follows.
void QTestMainWidget::slot_canSee1()
{
    answer(CameraStep, true);
    m_ui->stackedWidgetMain->setCurrentWidget(m_ui->pageResult);
}

void QTestMainWidget::slot_cannotSee1()
{
    answer(CameraStep, false);
    m_ui->stackedWidgetMain->setCurrentWidget(m_ui->pageResult);
}

// Marks the step's cell white and the others grey, and shows its page. It starts no device; that
// is up to the callers.
void QTestMainWidget::showStep(int step)
{
    QWidget *cells[] = {m_ui->widgetSpeaker, m_ui->widgetMic, m_ui->widgetCamera};
    QWidget *pages[] = {m_ui->pageTestSpeaker, m_ui->pageTestMic, m_ui->pageTestCamera};
    for (int i = 0; i < 3; ++i)
        cells[i]->setStyleSheet(i == step ? QStringLiteral("background:white;") : QStringLiteral("background:rgb(240,240,240);"));
    m_ui->stackedWidgetTest->setCurrentWidget(pages[step]);
}

void QTestMainWidget::slot_speakerClicked()
{
    stopAll();
    showStep(SpeakerStep);
}

// Stops the other tests first, then starts the microphone, whose volume reports move the level
// bar.
void QTestMainWidget::slot_micClicked()
{
    stopAll();
    showStep(MicrophoneStep);
    m_live->startMicrophoneTest();
}

void QTestMainWidget::slot_cameraClicked()
{
    showStep(CameraStep);
    m_live->startCameraPreview(m_preview);
}

void QTestMainWidget::slot_testAgain()
{
    stopAll();
    m_ui->stackedWidgetMain->setCurrentWidget(m_ui->pageTesting);
}

// One button for both directions: a click during playback stops it, otherwise test.mp3 from the
// program's folder is played.
void QTestMainWidget::slot_playSpeaker()
{
    if (m_speakerPlaying) {
        stopSpeakerTest();
        return;
    }
    m_live->startSpeakerTest(QCoreApplication::applicationDirPath() + QStringLiteral("/test.mp3"));
    m_ui->btnTestSpeaker->setText(QObject::tr("Click to stop the audio"));
    // The speaker cannot be changed by hand during playback; stopSpeakerTest enables the box
    // again.
    m_ui->cmbSpeaker->setEnabled(false);
    m_speakerPlaying = true;
}

void QTestMainWidget::stopSpeakerTest()
{
    // Without playback there is nothing to undo, so stopAll can call this at any time.
    if (!m_speakerPlaying)
        return;
    qCDebug(lcDeviceCheck) << "run here !!!";
    m_live->stopSpeakerTest();
    m_ui->btnTestSpeaker->setText(QObject::tr("Click to play the audio"));
    m_ui->cmbSpeaker->setEnabled(true);
    m_speakerPlaying = false;
}

void QTestMainWidget::closeWindow()
{
    stopAll();
    close();
}

void QTestMainWidget::slot_micVolumeChanged(int, int volume)
{
    // Scales the volume to a fraction, 55 to 0.55. Dividing by 100.0 rather than 100 avoids
    // integer division, which would give 0 for everything below 100.
    m_levelBar->setLevel(volume / 100.0);
}

void QTestMainWidget::slot_netTestOver(QString text)
{
    stopNetworkAnimation();
    m_ui->stackedWidgetMain->setCurrentWidget(text.isEmpty() ? m_ui->pageNetResult : m_ui->pageTesting);
    m_ui->labelTitle->setText(QStringLiteral("Device Check"));
}

// Ends whatever is running, whichever step is shown. It is called on step changes, on closing and
// from the destructor, so it may run several times in a row.
void QTestMainWidget::stopAll()
{
    stopSpeakerTest();
    m_live->stopMicrophoneTest();
    m_live->stopCameraPreview();
}
