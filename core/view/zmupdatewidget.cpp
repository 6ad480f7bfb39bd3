#include "zmupdatewidget.h"
#include "ui_zmupdatewidget.h"

#include "utils/zmcommon.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QPushButton>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "zm.view.update")

// Only web pages go to the browser; anything else (file:, custom schemes
// that start programs) is refused.
// The last part of the address's path, usable as a file name inside one folder.
QString downloadFileName(const QUrl &url)
{
    QString name = url.fileName();
    const int sep = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (sep >= 0)
        name = name.mid(sep + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("update");
    return name;
}

} // namespace

ZmUpdateWidget::ZmUpdateWidget(QWidget *parent)
    : ZmCommonDialog(parent)
    , ui(new Ui::ZmUpdateWidget)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->btnUpdate, &QPushButton::clicked, this, &ZmUpdateWidget::onUpdateClicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &ZmUpdateWidget::onCloseClicked);
}

ZmUpdateWidget::~ZmUpdateWidget()
{
    delete ui;
}

void ZmUpdateWidget::setUrl(const QString &url)
{
    m_url = url;
    m_localPath = getTempPath() + QLatin1Char('/') + downloadFileName(QUrl(url));
}

void ZmUpdateWidget::setContent(const QString &text)
{
    ui->labelContent->setText(text);
}

void ZmUpdateWidget::setProgress(float progress)
{
    ui->progressBar->setValue(int(ui->progressBar->maximum() * progress));
}

QString ZmUpdateWidget::url() const
{
    return m_url;
}

QString ZmUpdateWidget::localPath() const
{
    return m_localPath;
}

void ZmUpdateWidget::onDownloadProgress(float progress)
{
    setProgress(progress);
}

void ZmUpdateWidget::onDownloadSuccess(const QString &)
{
    // The installer is not verified by anything we know, so it is not run;
    // the "Update" button leads to the download page.
    setProgress(1.0f);
    qCInfo(lcUpdate) << "installer downloaded, not started:" << m_localPath;
}

void ZmUpdateWidget::onDownloadFail(int errType, int errCode, const QString &err)
{
    qCWarning(lcUpdate) << "installer download failed" << errType << errCode << err;
    close();
}

void ZmUpdateWidget::onUpdateClicked()
{
    const QUrl url(m_url);
    if (!isHttpUrl(url)) {
        qCWarning(lcUpdate) << "refused to open a non-web address" << url.scheme();
        return;
    }
    QDesktopServices::openUrl(url);
    QCoreApplication::exit(0);
}

void ZmUpdateWidget::onCloseClicked()
{
    close();
}
