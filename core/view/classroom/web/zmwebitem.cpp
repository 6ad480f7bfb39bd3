#include "zmwebitem.h"

#include "utils/zmcommon.h"

#include "zmweblog.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>

ZmWebItem::ZmWebItem(QWidget *parent)
    : QWidget(parent)
{
}

void ZmWebItem::setItem(const ZmWebItemInfo &info)
{
    m_info = info;
}

void ZmWebItem::seekTo(qint64)
{
}

void ZmWebItem::setPlay(bool)
{
}

void ZmWebItem::updatePosition()
{
    placeWindow();
}

QRect ZmWebItem::placement(const ZmWebItemInfo &info, const QSize &parentSize)
{
    // The numbers come from the package's overlay list or from a peer. An
    // overlay is at most the page's size and starts at most one page size
    // away from it; without that bound a huge number made an own window
    // (picture of a gif or video) far larger than the screen.
    const auto position = [](int value) { return qBound(-10000, value, 10000); };
    const auto extent = [](int value) { return qBound(0, value, 10000); };
    const float width = static_cast<float>(parentSize.width());
    const float height = static_cast<float>(parentSize.height());
    return QRect(static_cast<int>(width * (position(info.x) / 10000.0f)),
                 static_cast<int>(height * (position(info.y) / 10000.0f)),
                 static_cast<int>(width * (extent(info.w) / 10000.0f)),
                 static_cast<int>(height * (extent(info.h) / 10000.0f)));
}

QRect ZmWebItem::scaledPlacement(const ZmWebItemInfo &info, const QSize &parentSize)
{
    const float ratio = getDevicePixelRatio();
    const QSize scaled(static_cast<int>(parentSize.width() / ratio), static_cast<int>(parentSize.height() / ratio));
    return placement(info, scaled);
}

QVariantMap ZmWebItem::mediaMap(const ZmWebItemInfo &info)
{
    return {{QStringLiteral("webKey"), info.webKey}, {QStringLiteral("content"), info.data},
            {QStringLiteral("x"), info.x},           {QStringLiteral("y"), info.y},
            {QStringLiteral("w"), info.w},           {QStringLiteral("h"), info.h}};
}

QSize ZmWebItem::parentSize() const
{
    return parentWidget() ? parentWidget()->size() : QSize();
}

void ZmWebItem::placeWindow() const
{
    if (m_window)
        m_window->move(mapToGlobal(QPoint(0, 0)));
}

QWidget *ZmWebItem::makeWindow()
{
    m_window = new QWidget(this, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    return m_window;
}

void ZmWebItem::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeWindow();
}

void ZmWebItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_window)
        m_window->resize(size());
    placeWindow();
}

// ---- picture

ZmWebImageItem::ZmWebImageItem(QWidget *parent)
    : ZmWebItem(parent)
    , m_label(new QLabel(this))
{
}

bool ZmWebItem::pictureFits(const QString &path)
{
    // The size comes from the file's header: nothing is decoded yet.
    QImageReader reader(path);
    QSize size = reader.size();
    // A gif's frames are drawn on its logical screen, whose size its header
    // gives apart from the frames'.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(10);
        if (head.size() == 10 && head.startsWith("GIF8")) {
            const auto le16 = [&head](int at) { return int(quint8(head.at(at))) | int(quint8(head.at(at + 1))) << 8; };
            size = size.isValid() ? size.expandedTo(QSize(le16(6), le16(8))) : QSize(le16(6), le16(8));
        }
    }
    if (size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= MaxPictureSide
        && size.height() <= MaxPictureSide)
        return true;
    qCWarning(lcZmWebDecorator).noquote()
        << QStringLiteral("overlay picture refused (%1 x %2): ").arg(size.width()).arg(size.height())
               + zmWebLogText(path, 256);
    return false;
}

void ZmWebImageItem::setItem(const ZmWebItemInfo &info)
{
    ZmWebItem::setItem(info);
    m_picture = QPixmap();
    if (pictureFits(info.path)) {
        QImageReader reader(info.path);
        m_picture = QPixmap::fromImage(reader.read());
    }
    m_label->setPixmap(m_picture);
    setGeometry(placement(m_info, parentSize()));
}

void ZmWebImageItem::resizeEvent(QResizeEvent *event)
{
    ZmWebItem::resizeEvent(event);
    m_label->resize(size());
    if (!m_picture.isNull())
        m_label->setPixmap(m_picture.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// ---- animated gif

ZmWebGifItem::ZmWebGifItem(QWidget *parent)
    : ZmWebItem(parent)
{
    m_window = makeWindow();
    m_movie = new QMovie(m_window);
    m_label = new QLabel(m_window);
    connect(m_movie, &QMovie::resized, this, &ZmWebGifItem::onMovieResized);
}

void ZmWebGifItem::setItem(const ZmWebItemInfo &info)
{
    ZmWebItem::setItem(info);
    if (pictureFits(info.path)) {
        m_movie->setFileName(info.path);
        m_movie->start();
    }
    m_label->setMovie(m_movie);
    m_label->resize(size());
    m_window->resize(size());
    m_movie->setScaledSize(size());
    placeWindow();
    m_window->show();
}

void ZmWebGifItem::onMovieResized(const QSize &size)
{
    if (m_movieWidth != 0 || m_movieHeight != 0)
        return;
    m_movieWidth = size.width();
    m_movieHeight = size.height();
    setGeometry(scaledPlacement(m_info, parentSize()));
    placeWindow();
}

void ZmWebGifItem::resizeEvent(QResizeEvent *event)
{
    ZmWebItem::resizeEvent(event);
    m_label->resize(size());
    m_movie->setScaledSize(size());
}
