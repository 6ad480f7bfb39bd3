#include "zmvideoitem.h"

#include "zmvideocontent.h"

#include "view/classroom/zmprizewidget.h"

ZmVideoItem::ZmVideoItem(int userId, QWidget *parent) : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background : transparent;"));
    m_content = new ZmVideoContent(this, userId);
    hide();
    m_content->hide();
    // Signals are connected straight to signals, so listeners need to know only this widget.
    connect(m_content, &ZmVideoContent::onEnableAudio, this, &ZmVideoItem::onEnableAudio);
    connect(m_content, &ZmVideoContent::onEnablePaint, this, &ZmVideoItem::onEnablePaint);
    connect(m_content, &ZmVideoContent::onPrizeUser, this, &ZmVideoItem::onPrizeUser);
    connect(m_content, &ZmVideoContent::onOpenVideoSetting, this, &ZmVideoItem::onOpenVideoSetting);
    connect(m_content, &ZmVideoContent::onKickOffUser, this, &ZmVideoItem::onKickOffUser);
}

ZmVideoItem::~ZmVideoItem()
{
    // Deleting the child detaches it from this parent, so QWidget's own clean-up does not delete
    // it again.
    delete m_content;
}

// Hiding a parent does not hide a child that is a window, so both need the call.
void ZmVideoItem::hideItem()
{
    hide();
    m_content->hide();
}

void ZmVideoItem::showItem()
{
    show();
    m_content->show();
    // Done again once both are shown, as the content may have been placed before the layout
    // settled.
    updateContentGeometry();
}

void ZmVideoItem::enableAudio(bool on)
{
    m_content->enableAudio(on);
}

void ZmVideoItem::enablePaint(bool on)
{
    m_content->enablePaint(on);
}

void ZmVideoItem::setPrize(int count)
{
    m_content->setPrize(count);
}

void ZmVideoItem::setPaintColor(const QString &color)
{
    m_content->setPaintColor(color);
}

void ZmVideoItem::setHandup(bool up)
{
    m_content->setHandup(up);
}

void ZmVideoItem::playPrizeAnimation()
{
    // One overlay in the classroom window, reused; it shrinks into this tile.
    QWidget *host = window();
    ZmPrizeWidget *prize = ZmPrizeWidget::forWindow(host);
    // The target is the tile's centre in the host's coordinates; a tile of 200 by 150 uses its
    // point (100, 75).
    prize->setTargetPoint(mapTo(host, QPoint(width() / 2, height() / 2)));
    prize->play();
    m_prize = prize;
}

void ZmVideoItem::updateContentGeometry()
{
    m_content->resize(size());
    // The content is positioned as a window, so the corner has to be converted to screen
    // coordinates.
    m_content->move(mapToGlobal(QPoint(0, 0)));
}

void ZmVideoItem::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateContentGeometry();
}

void ZmVideoItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateContentGeometry();
}

void ZmVideoItem::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateContentGeometry();
}
