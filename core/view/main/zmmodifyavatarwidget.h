#pragma once

#include "view/zmcommondialog.h"

#include <QString>

class OssUploadThread;
class ZmNetworkImagerViewer;

namespace Ui {
class ZmModifyAvatarWidget;
}

// The avatar editor: previews the chosen picture and, on "保存", uploads it to
// the signed REST storage and closes; remoteName() then names the stored
// object. "取消" closes without upload. A file that is no picture, or one too
// large in bytes or in pixels, is refused with a message before any upload. While an upload runs the editor stays
// open (neither "取消" nor Escape closes it).
class ZmModifyAvatarWidget : public ZmCommonDialog
{
public:
    explicit ZmModifyAvatarWidget(QWidget *parent = nullptr);
    ~ZmModifyAvatarWidget() override;

    void setLocalImage(const QString &path);
    QString remoteName() const { return m_remoteName; }
    bool isUploading() const { return m_uploader != nullptr; }

    // The storage key of a new avatar: "zemiko-avatar/<id>-<ms>.<suffix>",
    // the suffix as the file name writes it (empty when it has no dot).
    static QString avatarKey(int userId, qint64 msecsSinceEpoch, const QString &path);

    // Settings: the storage endpoint avatars are uploaded to and the web
    // address under which stored avatars are shown (no trailing '/').
    static QString storageEndpoint();
    static QString storageWebBase();
    // Why the chosen picture cannot be used (ZmPictureLoader::Problem; 0:
    // it can), known once it is set; "保存" then tells the user and uploads
    // nothing.
    int pictureProblem() const { return m_problem; }

    void reject() override;

private:
    void onSaveClicked();
    void onCancelClicked();
    void onAvatarUploaded(QString fileName, QString remoteName, QString nodeName);
    void onAvatarUploadFailed(QString fileName);
    void releaseUploader();

    Ui::ZmModifyAvatarWidget *m_ui = nullptr;
    QString m_localPath;
    QString m_remoteName;
    int m_problem = 0;
    ZmNetworkImagerViewer *m_preview = nullptr;
    OssUploadThread *m_uploader = nullptr;
};
