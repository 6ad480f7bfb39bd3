#include "zmtooltipview.h"
#include "ui_zmtooltipview.h"

#include <QDateTime>

namespace {
ZmToolTipView::Clock g_clock = nullptr;
} // namespace

ZmToolTipView::ZmToolTipView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ZmToolTipView)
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
    m_startMs = now();
}

bool ZmToolTipView::isTimeout() const
{
    return now() - m_startMs >= m_durationMs;
}

void ZmToolTipView::setClock(Clock clock)
{
    g_clock = clock;
}

qint64 ZmToolTipView::now()
{
    return g_clock ? g_clock() : QDateTime::currentMSecsSinceEpoch();
}
