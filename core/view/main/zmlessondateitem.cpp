/*
 * Shows one day: setDate fills the two text labels, setSelected recolours the labels through a
 * style sheet, and a single badge label serves both kinds of mark. setHasLesson and setLessonCount
 * overwrite each other's text and visibility, so the last call decides what the badge shows.
 */
#include "zmlessondateitem.h"
#include "ui_zmlessondateitem.h"

#include "utils/zmappconfig.h"

#include <QLocale>

namespace {
const char kRootStyle[] = "QLabel{outline : none;font:16px \"微软雅黑\" ;color:%1;background:transparent;}";
}

ZmLessonDateItem::ZmLessonDateItem(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ZmLessonDateItem)
{
    ui->setupUi(this);
    // No badge until a mark is set.
    ui->label->hide();
}

ZmLessonDateItem::~ZmLessonDateItem()
{
    delete ui;
}

QString ZmLessonDateItem::dayName(const QDate &date, bool teacher)
{
    if (teacher)
        return QLocale(QLocale::English).dayName(date.dayOfWeek(), QLocale::LongFormat).left(3) + QLatin1Char('.');
    return QLocale(QLocale::Chinese, QLocale::China).dayName(date.dayOfWeek(), QLocale::LongFormat);
}

void ZmLessonDateItem::setDate(const QDate &date)
{
    // Kept so that the marks can be renewed from date() without dating the cell again.
    m_date = date;
    const bool teacher = ZmAppConfig::instance().userInfo().type == 0;
    ui->labelWeek->setText(dayName(date, teacher));
    // Padded to two digits: the 5th shows as "05".
    ui->labelDate->setText(QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')));
}

void ZmLessonDateItem::setSelected(bool on)
{
    ui->rootView->setStyleSheet(QString::fromUtf8(kRootStyle).arg(on ? QStringLiteral("white") : QStringLiteral("#8c8c8c")));
}

void ZmLessonDateItem::setHasLesson(bool on)
{
    ui->label->setText(QString());
    ui->label->setVisible(on);
}

void ZmLessonDateItem::setLessonCount(int count)
{
    ui->label->setText(QString::number(count));
    // Zero lessons hide the badge instead of showing a 0.
    ui->label->setVisible(count != 0);
}
