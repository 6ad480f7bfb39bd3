/*
 * Builds the materials window around two pages and hands each page's work to a delegate that
 * drives the widgets of the shared form. Buttons and outside callers switch pages through setPage,
 * which keeps the page, buttons and title in step. Each show rescans the recordings, and clearing
 * the caches stops the material manager before the folders are deleted.
 */
#include "zmmaterialwidget.h"

#include "ui_zmmaterialwidget.h"
#include "utils/zmcommon.h"
#include "view/zmmessagebox.h"
#include "zmfiledeletewidget.h"
#include "zmmaterialdelegate.h"
#include "zmmaterialmanager.h"

#include <QDesktopServices>
#include <QUrl>

ZmMaterialWidget::ZmMaterialWidget(QWidget *parent, const ZmVideoRecordDelegate::Options &recordOptions)
    : ZmCommonDialog(parent), ui(new Ui::ZmMaterialWidget)
{
    ui->setupUi(this);
    m_videoDelegate = new ZmVideoRecordDelegate(ui, recordOptions);
    m_materialDelegate = new ZmMaterialDelegate(ui);
    setFramelessTranslucent();
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_ShowModal, true);
    setWindowState(Qt::WindowActive);
    showCoursewarePage();

    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::hide);
    connect(ui->btnClearCaches, &QPushButton::clicked, this, &ZmMaterialWidget::onClearCaches);
    connect(ui->btnVideo, &QPushButton::clicked, this, &ZmMaterialWidget::showVideoPage);
    connect(ui->btnCourseware, &QPushButton::clicked, this, &ZmMaterialWidget::showCoursewarePage);
    connect(ui->btnFile, &QPushButton::clicked, this, &ZmMaterialWidget::onOpenRecordFolder);
    // The pages' controllers are the window's children, named after their pages.
    m_videoDelegate->setParent(this);
    m_videoDelegate->setObjectName(QStringLiteral("recordsPage"));
    m_materialDelegate->setParent(this);
    m_materialDelegate->setObjectName(QStringLiteral("coursewareListPage"));
}

ZmMaterialWidget::~ZmMaterialWidget()
{
    // Both delegates hold the form pointer, so they go before it. As children of the window they
    // would otherwise be deleted by the base destructor, after ui is gone.
    delete m_materialDelegate;
    delete m_videoDelegate;
    delete ui;
}

void ZmMaterialWidget::stopRecordUpload()
{
    m_videoDelegate->stopUpload();
}

void ZmMaterialWidget::setVideoPlayer(ZmVideoRecordDelegate::VideoPlayer player)
{
    m_videoDelegate->setVideoPlayer(std::move(player));
}

void ZmMaterialWidget::showEvent(QShowEvent *event)
{
    ZmCommonDialog::showEvent(event);
    // Rescans on each show, so recordings made while the window was hidden appear; an upload still
    // running goes on, as its progress finds its new row by path.
    m_videoDelegate->reloadRecords();
}

// Callers pass 0 or 1: another value would show the courseware page with neither button checked.
void ZmMaterialWidget::setPage(int page)
{
    m_page = page;
    ui->stakedWidget->setCurrentWidget(page == 1 ? ui->videoPage : ui->coursewarePage);
    ui->btnVideo->setChecked(page == 1);
    ui->btnCourseware->setChecked(page == 0);
    ui->labelTitle->setText(page == 1 ? QStringLiteral("Video") : QStringLiteral("Material"));
    ui->btnClearCaches->setVisible(page == 0);
}

void ZmMaterialWidget::showCoursewarePage()
{
    setPage(0);
}

void ZmMaterialWidget::showVideoPage()
{
    setPage(1);
}

void ZmMaterialWidget::setUploadNodes(const QVector<OssUploadNode> &nodes)
{
    for (const OssUploadNode &node : nodes)
        ui->nodeCombox->addItem(node.nodeName, QVariant::fromValue(node));
    connect(ui->nodeCombox, &QComboBox::currentTextChanged, this, [](const QString &) {});
}

void ZmMaterialWidget::onClearCaches()
{
    if (!ZmMessageBox::ask(QStringLiteral("Do you want to delete all ppt caches ?")))
        return;
    // Cancelling comes before the folders are deleted, so that running work does not write into
    // them meanwhile; clear() follows once the dialog is closed and destroyed.
    ZmMaterialManager::instance()->cancelAll();
    {
        ZmFileDeleteWidget dialog;
        dialog.deleteDirs({getRecordCachePath(), getCoursewarePath()});
        dialog.exec();
    }
    ZmMaterialManager::instance()->clear();
}

void ZmMaterialWidget::onOpenRecordFolder()
{
    // A local folder: a file URL whatever characters its path holds.
    QDesktopServices::openUrl(QUrl::fromLocalFile(getRecordPath()));
}
