#pragma once

#include "zmcommondialog.h"

namespace Ui {
class ZmUpdateWidget;
}

// Offers a new version of the program: a description, a progress bar, an
// "Update" button that opens the download page in the web browser and ends
// the program, and a "Cancel" button.
//
// Only http and https addresses are ever opened. A finished installer
// download is never started from here: the update goes through the page.
class ZmUpdateWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmUpdateWidget(QWidget *parent = nullptr);
    ~ZmUpdateWidget() override;

    // The download page; the installer's local path is the temporary folder
    // plus the address's file name.
    void setUrl(const QString &url);
    void setContent(const QString &text);
    // 0 to 1.
    void setProgress(float progress);

    QString url() const;
    QString localPath() const;

public slots:
    // For a download whose signals are connected to the dialog.
    void onDownloadProgress(float progress);
    void onDownloadSuccess(const QString &response);
    void onDownloadFail(int errType, int errCode, const QString &err);

private:
    void onUpdateClicked();
    void onCloseClicked();

    Ui::ZmUpdateWidget *ui;
    QString m_url;
    QString m_localPath;
};
