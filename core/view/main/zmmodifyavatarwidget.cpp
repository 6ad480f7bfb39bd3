/*
 * Lets the user look at a chosen picture and upload it under a newly built storage key.
 * setLocalImage must come first, since saving uploads the path it stored. m_uploader doubles as
 * the busy flag: while it is set, save, cancel and reject do nothing, and both upload reports
 * release it before doing anything else.
 */
#include "zmmodifyavatarwidget.h"

#include "ui_zmmodifyavatarwidget.h"

#include "utils/uploader/ossuploadthread.h"
#include "utils/zmappconfig.h"
#include "view/zmmessagebox.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/zmpictureloader.h"

#include <QDateTime>
#include <QFileInfo>

ZmModifyAvatarWidget::ZmModifyAvatarWidget(QWidget *parent)
    : ZmCommonDialog(parent)
    , m_ui(new Ui::ZmModifyAvatarWidget)
{
    m_ui->setupUi(this);
    setFramelessTranslucent();
    m_preview = new ZmNetworkImagerViewer(m_ui->widgetHead);
    m_preview->setDefaultImage(QStringLiteral(":image/main/img_head.png"));
    m_ui->mainLayout->addWidget(m_preview);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &ZmModifyAvatarWidget::onSaveClicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &ZmModifyAvatarWidget::onCancelClicked);
}

ZmModifyAvatarWidget::~ZmModifyAvatarWidget()
{
    // Ends a running upload first, so it cannot report to a dialog that is being destroyed.
    releaseUploader();
    delete m_ui;
}

void ZmModifyAvatarWidget::setLocalImage(const QString &path)
{
    m_localPath = path;
    // Checked from its size and header only; a picture that cannot be used
    // is neither decoded for the preview nor uploaded.
    m_problem = ZmPictureLoader::check(path, ZmPictureLoader::instance()->options());
    if (m_problem == ZmPictureLoader::NoProblem)
        m_preview->setLocalImage(path);
    else
        m_preview->setUrl(QString());
}

// For user 42 at 1500 ms and "/tmp/me.png" the key is "zemiko-avatar/42-1500.png"; "a.tar.gz"
// would give the suffix "gz". The four values go into a single arg() call, so a percent sign in
// the suffix is not taken for a placeholder.
QString ZmModifyAvatarWidget::avatarKey(int userId, qint64 msecsSinceEpoch, const QString &path)
{
    return QStringLiteral("%1/%2-%3.%4")
        .arg(QStringLiteral("zemiko-avatar"), QString::number(userId), QString::number(msecsSinceEpoch),
             QFileInfo(path).suffix());
}

QString ZmModifyAvatarWidget::storageEndpoint()
{
    return ZmAppConfig::instance().startupOption(QStringLiteral("avatarEndpoint"));
}

QString ZmModifyAvatarWidget::storageWebBase()
{
    return ZmPictureLoader::storageWebBase();
}

void ZmModifyAvatarWidget::onSaveClicked()
{
    // A second click during an upload is ignored, so no second uploader replaces the first.
    if (m_uploader)
        return;
    // Checked again: the file may have changed since it was chosen.
    m_problem = ZmPictureLoader::check(m_localPath, ZmPictureLoader::instance()->options());
    if (m_problem != ZmPictureLoader::NoProblem) {
        ZmMessageBox::ask(QStringLiteral("头像无法使用：")
                          + ZmPictureLoader::describe(ZmPictureLoader::Problem(m_problem),
                                                      ZmPictureLoader::instance()->options()));
        return;
    }
    m_uploader = new OssUploadThread;
    connect(m_uploader, &OssUploadThread::onUploadSuccess, this, &ZmModifyAvatarWidget::onAvatarUploaded);
    connect(m_uploader, &OssUploadThread::onUploadFailed, this, &ZmModifyAvatarWidget::onAvatarUploadFailed);
    m_uploader->setNodeName(QStringLiteral("upyun"));
    m_uploader->setFileName(m_localPath);
    m_uploader->setEndpoint(storageEndpoint());
    m_uploader->setBucketName(QStringLiteral("zemiko"));
    // The current time in the key gives a later save its own name instead of the earlier one.
    m_uploader->setRemoteName(
        avatarKey(ZmAppConfig::instance().userInfo().id, QDateTime::currentMSecsSinceEpoch(), m_localPath));
    m_uploader->start();
}

// Disconnecting comes before stop(), so that a report caused by stopping does not come back here.
// Clearing the pointer lets the dialog save or close again.
void ZmModifyAvatarWidget::releaseUploader()
{
    if (!m_uploader)
        return;
    // Reports arrive from inside the uploader: it goes once control is back
    // in the event loop, never within its own signal.
    m_uploader->disconnect(this);
    m_uploader->stop();
    m_uploader->deleteLater();
    m_uploader = nullptr;
}

void ZmModifyAvatarWidget::onAvatarUploaded(QString, QString remoteName, QString)
{
    // Must precede close(): closing a QDialog goes through reject(), which refuses while
    // m_uploader is set. The name is stored before closing too, so the caller finds it afterwards.
    releaseUploader();
    m_remoteName = remoteName;
    close();
}

void ZmModifyAvatarWidget::onAvatarUploadFailed(QString)
{
    // The dialog stays open with its picture, and the released uploader allows another try with
    // save.
    releaseUploader();
    ZmMessageBox::ask(QStringLiteral("头像上传失败！"));
}

void ZmModifyAvatarWidget::onCancelClicked()
{
    if (!m_uploader)
        close();
}

void ZmModifyAvatarWidget::reject()
{
    if (m_uploader)
        return;
    ZmCommonDialog::reject();
}
