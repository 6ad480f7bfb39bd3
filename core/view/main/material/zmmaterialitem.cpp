/*
 * Shows one row in either of two forms, chosen by setMode. A courseware row listens to the
 * material manager and, on a signal for its own id, reads the record afresh and redraws from it,
 * so it keeps no status of its own. A recording row ignores those signals and changes only through
 * setRecord, setRecordState and setProgress.
 */
#include "zmmaterialitem.h"

#include "ui_zmmaterialitem.h"
#include "zmmaterialmanager.h"

#include <QFileInfo>
#include <QPainter>

ZmMaterialItemProgress::ZmMaterialItemProgress(QWidget *parent) : QWidget(parent) {}

void ZmMaterialItemProgress::setValue(float value)
{
    m_value = value;
    update();
}

void ZmMaterialItemProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor back(210, 225, 240);
    painter.setPen(back);
    painter.setBrush(back);
    painter.drawRoundedRect(rect(), 6, 6, Qt::AbsoluteSize);
    if (m_value > 0) {
        const QColor fill(QStringLiteral("#1296db"));
        painter.setPen(fill);
        painter.setBrush(fill);
        // The value is not clamped here. On a strip 150 wide, 0.5 fills 75 pixels; fractions of a
        // pixel are dropped.
        painter.drawRoundedRect(QRect(0, 0, int(width() * m_value), height()), 6, 6, Qt::AbsoluteSize);
    }
}

ZmMaterialItem::ZmMaterialItem(QWidget *parent) : QWidget(parent), ui(new Ui::ZmMaterialItem)
{
    ui->setupUi(this);
    m_progress = new ZmMaterialItemProgress(ui->progressWidget);
    m_progress->resize(150, 10);
    // Centres the strip at y = 25, the middle of a row 50 high: with a height of 10 it starts at
    // 20.
    m_progress->move(0, 25 - m_progress->height() / 2);
    // The strip lies below the percentage, which stays readable above it.
    m_progress->lower();

    // The path is read at the click, so the button follows the latest setRecord.
    connect(ui->btnViewVideo, &QPushButton::clicked, this, [this] { emit onViewVideo(m_record.filePath); });
    ZmMaterialManager *manager = ZmMaterialManager::instance();
    // The mode is checked as well as the id, because a recording row still carries the default
    // material id 0.
    connect(manager, &ZmMaterialManager::onMaterialInfoChanged, this, [this](int id) {
        if (m_mode == 0 && id == m_material.materialId)
            refreshMaterial();
    });
    connect(manager, &ZmMaterialManager::onMaterialRemoved, this, [this](int id) {
        if (m_mode == 0 && id == m_material.materialId) {
            // The order matters: the refresh sets the bar from the record, so the zero has to come
            // after it.
            refreshMaterial();
            ui->coursewareDownloadProgress->setValue(0);
        }
    });
    connect(manager, &ZmMaterialManager::onMaterialClear, this, [this] {
        if (m_mode != 0)
            return;
        refreshMaterial();
        ui->coursewareDownloadProgress->setValue(0);
    });
    ui->labelCoursewareName->installEventFilter(this);
}

ZmMaterialItem::~ZmMaterialItem()
{
    delete ui;
}

void ZmMaterialItem::setMode(int mode)
{
    m_mode = mode;
    ui->stakedWidget->setCurrentWidget(mode == 0 ? ui->pageCourseware : ui->pageVideo);
}

void ZmMaterialItem::setMaterial(const ZmLessonMaterial &material)
{
    m_material = material;
    // The name comes from the school: escaped, so it shows as text inside the underline.
    ui->labelCoursewareName->setText(QStringLiteral("<u>%1</u>").arg(material.name.toHtmlEscaped()));
    refreshMaterial();
}

void ZmMaterialItem::refreshMaterial()
{
    // Only courseware rows ask the manager: a lookup may create a record.
    if (m_mode != 0)
        return;
    const ZmMaterialInfo info = ZmMaterialManager::instance()->getMaterialInfo(m_material.materialId);
    QProgressBar *bar = ui->coursewareDownloadProgress;
    // Half of a bar with maximum 100 gives 50. Failed and Ready override this value below, since
    // the stored progress is only that of the last download report and a material found on disk
    // never had one.
    bar->setValue(int(bar->maximum() * info.progress));
    switch (info.status) {
    case ZmMaterialInfo::New:
        ui->labelCourseStatus->setText(QStringLiteral("waiting"));
        break;
    case ZmMaterialInfo::InfoRequested:
    case ZmMaterialInfo::InfoKnown:
    case ZmMaterialInfo::Downloading:
        ui->labelCourseStatus->setText(QStringLiteral("loading"));
        break;
    case ZmMaterialInfo::InfoFailed:
    case ZmMaterialInfo::Failed:
        ui->labelCourseStatus->setText(QStringLiteral("failed"));
        bar->setValue(0);
        break;
    case ZmMaterialInfo::Ready:
        ui->labelCourseStatus->setText(QStringLiteral("complete"));
        bar->setValue(bar->maximum());
        break;
    // An unknown status leaves the earlier text standing.
    default:
        break;
    }
}

bool ZmMaterialItem::isChecked() const
{
    return ui->checkBox->isChecked();
}

void ZmMaterialItem::setCheckEnabled(bool enabled)
{
    ui->checkBox->setEnabled(enabled);
}

QString ZmMaterialItem::sizeText(qint64 bytes)
{
    // Cutting to whole hundredths makes the number round down: 5000000 bytes are 4.768 megabytes,
    // become 476 and show as "4.76M". Trailing zeros are not shown, so 1572864 bytes give "1.5M",
    // and anything under a hundredth gives "0M".
    const qint64 hundredths = qint64(double(bytes) / 1048576.0 * 100.0);
    return QString::number(float(hundredths) / 100.0f) + QLatin1Char('M');
}

void ZmMaterialItem::setRecord(const ZmVideoRecordInfo &record)
{
    m_record = record;
    const QFileInfo info(record.filePath);
    ui->labelName->setText(info.fileName());
    // The tool tip is rich text when it looks like markup: the name goes in escaped.
    ui->labelName->setToolTip(QStringLiteral("<p>%1</p>").arg(info.fileName().toHtmlEscaped()));
    // The size is read from disk now; a file that does not exist counts as 0 bytes.
    ui->labelSize->setText(sizeText(info.size()));
    setRecordState(record.state);
}

// Changes only what the row shows; the state inside m_record stays as setRecord left it. Complete
// also fills the strip, while Failed leaves it where the upload stopped.
void ZmMaterialItem::setRecordState(int state)
{
    switch (state) {
    case ZmVideoRecordInfo::Waiting:
        ui->labelVideoStatus->setText(QStringLiteral("waiting"));
        break;
    case ZmVideoRecordInfo::Uploading:
        ui->labelVideoStatus->setText(QStringLiteral("uploading"));
        break;
    case ZmVideoRecordInfo::Complete:
        m_progress->setValue(1);
        ui->labelVideoStatus->setText(QStringLiteral("complete"));
        break;
    case ZmVideoRecordInfo::Failed:
        ui->labelVideoStatus->setText(QStringLiteral("failed"));
        break;
    default:
        break;
    }
}

void ZmMaterialItem::setProgress(float progress)
{
    // A progress of 0 leaves the status text alone, so resetting a row does not make it look like
    // a running upload. 0.5 shows as "50.00%".
    if (progress != 0)
        ui->labelVideoStatus->setText(QStringLiteral("uploading"));
    ui->labelProgress->setText(QStringLiteral("%1%").arg(QString::number(double(progress) * 100, 'f', 2)));
    m_progress->setValue(progress);
}

bool ZmMaterialItem::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}
