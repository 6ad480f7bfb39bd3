/*
 * Runs a folder deletion on a worker thread and turns its reports into a percentage label. The end
 * of the deletion sets m_complete and closes the dialog; showEvent reads the flag again, because
 * the end can come before the dialog is on screen.
 */
#include "zmfiledeletewidget.h"

#include "ui_zmfiledeletewidget.h"
#include "utils/zmdirdeletethread.h"

#include <QMovie>
#include <QTimer>

#include <cmath>

ZmFileDeleteWidget::ZmFileDeleteWidget(QWidget *parent) : ZmCommonDialog(parent), ui(new Ui::ZmFileDeleteWidget)
{
    ui->setupUi(this);
    setFramelessTranslucent();
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_ShowModal, true);
    setWindowState(Qt::WindowActive);
    m_movie = new QMovie(QStringLiteral(":/image/load.gif"));
    ui->labelImage->setMovie(m_movie);
    ui->labelImage->setScaledContents(true);
    m_movie->start();
}

ZmFileDeleteWidget::~ZmFileDeleteWidget()
{
    delete m_movie;
    delete ui;
}

QString ZmFileDeleteWidget::percentText(int deleted, int total)
{
    int percent;
    // No division by a total of 0. Otherwise halves round away from zero: 1 of 8 files is 12.5 and
    // shows as 13 %, 1 of 3 shows as 33 %.
    if (total <= 0)
        percent = deleted > 0 ? 100 : 0;
    else
        percent = int(std::roundf(float(deleted) / float(total) * 100.0f));
    return QStringLiteral("%1 %").arg(percent);
}

void ZmFileDeleteWidget::deleteDirs(const QStringList &dirs)
{
    auto *thread = new ZmDirDeleteThread;
    connect(thread, &ZmDirDeleteThread::onEnumFileTotalNums, this, [](int) {});
    connect(thread, &ZmDirDeleteThread::onDeleteFileNumsChanged, this, &ZmFileDeleteWidget::onDeleteFileNumsChanged);
    connect(thread, &ZmDirDeleteThread::onDeleteComplete, this, &ZmFileDeleteWidget::onDeleteComplete);
    thread->setDirs(dirs);
    thread->start(QThread::InheritPriority);
}

void ZmFileDeleteWidget::onDeleteFileNumsChanged(int deleted, int total)
{
    ui->labelProgress->setText(percentText(deleted, total));
}

void ZmFileDeleteWidget::onDeleteComplete()
{
    // Set before close(), which has no lasting effect on a dialog that is yet to be shown.
    m_complete = true;
    close();
}

// A deletion that completed before the dialog was shown closes it at once.
void ZmFileDeleteWidget::showEvent(QShowEvent *event)
{
    ZmCommonDialog::showEvent(event);
    if (m_complete)
        QTimer::singleShot(0, this, &QWidget::close);
}
