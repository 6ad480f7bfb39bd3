/*
 * Fills a frameless toast with its notice and works out its age only when asked: no timer runs
 * here, so the toast never closes by itself.
 */
#include "zmtooltipview.h"
#include "ui_zmtooltipview.h"

#include <QDateTime>

ZmToolTipView::ZmToolTipView(QWidget *parent, Clock clock)
    : QWidget(parent)
    , ui(new Ui::ZmToolTipView)
    , m_clock(std::move(clock))
{
    ui->setupUi(this);
    // Notices may carry text from the server: shown as it is, never as markup.
    ui->labelTips->setTextFormat(Qt::PlainText);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

ZmToolTipView::~ZmToolTipView()
{
    delete ui;
}

void ZmToolTipView::setText(const QString &text)
{
    m_text = text;
    ui->labelTips->setText(text);
}

QString ZmToolTipView::text() const
{
    return m_text;
}

void ZmToolTipView::setDuration(qint64 ms)
{
    m_durationMs = ms;
    // Calling this again restarts the display time from now.
    m_startMs = now();
}

bool ZmToolTipView::isTimeout() const
{
    // Started at 1000 with a duration of 3000, this turns true at 4000; before setDuration() both
    // are 0, so under the system clock it is already true.
    return now() - m_startMs >= m_durationMs;
}

qint64 ZmToolTipView::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}
