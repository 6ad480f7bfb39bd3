/*
 * Places media overlays over their parent widget and shows pictures and animated gifs in them. The
 * base turns a record's ten-thousandths into a pixel rectangle and keeps a top-level window, where
 * an item has one, on the item's place. A picture goes from setItem to a decoder thread and comes
 * back to the GUI thread through a queued call, where a generation number drops results for
 * earlier records. A gif plays in its own window and gets its geometry once the movie first
 * reports a size.
 */
#include "zmwebitem.h"

#include "utils/zmcommon.h"

#include "zmweblog.h"

#include <QCache>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

ZmWebItem::ZmWebItem(QWidget *parent)
    : QWidget(parent)
{
}

// Overrides call this first, because their placement and later resizes read m_info.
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

// Works in fractions of the parent and truncates to whole pixels: over 1280 x 720, x 2500 gives
// 320 and w 5000 gives 640.
QRect ZmWebItem::placement(const ZmWebItemInfo &info, const QSize &parentSize)
{
    // The numbers come from the package's overlay list or from a peer. An
    // overlay is at most the page's size and starts at most one page size
    // away from it; without that bound a huge number made an own window
    // (picture of a gif or video) far larger than the screen.
    const auto position = [](int value) { return qBound(-10000, value, 10000); };
    // A negative extent becomes 0, so the rectangle is empty and callers can test it with
    // isEmpty().
    const auto extent = [](int value) { return qBound(0, value, 10000); };
    const float width = static_cast<float>(parentSize.width());
    const float height = static_cast<float>(parentSize.height());
    return QRect(static_cast<int>(width * (position(info.x) / 10000.0f)),
                 static_cast<int>(height * (position(info.y) / 10000.0f)),
                 static_cast<int>(width * (extent(info.w) / 10000.0f)),
                 static_cast<int>(height * (extent(info.h) / 10000.0f)));
}

// A parent of 1920 x 1080 at ratio 1.5 counts as 1280 x 720, so x 2500 gives 320 rather than 480.
QRect ZmWebItem::scaledPlacement(const ZmWebItemInfo &info, const QSize &parentSize)
{
    const float ratio = getDevicePixelRatio();
    const QSize scaled(static_cast<int>(parentSize.width() / ratio), static_cast<int>(parentSize.height() / ratio));
    return placement(info, scaled);
}

// "content" carries the file as the list names it, not the full local path.
QVariantMap ZmWebItem::mediaMap(const ZmWebItemInfo &info)
{
    return {{QStringLiteral("webKey"), info.webKey}, {QStringLiteral("content"), info.data},
            {QStringLiteral("x"), info.x},           {QStringLiteral("y"), info.y},
            {QStringLiteral("w"), info.w},           {QStringLiteral("h"), info.h}};
}

// Without a parent this is QSize(), -1 by -1, from which placement makes no positive extent; a
// picture item then stops before decoding.
QSize ZmWebItem::parentSize() const
{
    return parentWidget() ? parentWidget()->size() : QSize();
}

void ZmWebItem::placeWindow() const
{
    if (m_window)
        m_window->move(mapToGlobal(QPoint(0, 0)));
}

// Qt::Window makes this top-level although it has a parent: the item still deletes it, but Qt does
// not move it along, hence placeWindow.
QWidget *ZmWebItem::makeWindow()
{
    m_window = new QWidget(this, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    return m_window;
}

// Qt reports only moves relative to the parent here; when the enclosing dialog moves,
// updatePosition has to be called.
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

ZmWebImageItem::ZmWebImageItem(QWidget *parent, bool decode)
    : ZmWebItem(parent)
    , m_label(new QLabel(this))
    , m_decode(decode)
{
}

namespace {

// Pictures are decoded on two threads of their own: a page of many large
// pictures keeps the GUI thread free and holds at most two full-size
// decodes in memory at once.
QThreadPool &pictureDecoders()
{
    // The pool belongs to the application object, whose end deletes it; the pool's destructor
    // waits for running decodes.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// Pictures decoded lately, by file and size: overlays that show one file at
// one size decode it once.
struct DecodedPictures
{
    // Guards the cache, which both decoder threads use. QCache owns its images and may delete one
    // on any insert, so a hit must be copied while the lock is held.
    QMutex mutex;
    // The limit is 32 MiB: a 1024 x 768 picture at 4 bytes a pixel costs 3072, so ten of them fit.
    QCache<QString, QImage> images{32 * 1024}; // cost in KiB
};

DecodedPictures &decodedPictures()
{
    static DecodedPictures cache;
    return cache;
}

QImage decodeScaled(const QString &path, const QSize &size)
{
    const QFileInfo file(path);
    // The modification time is part of the key, so a file replaced under the same path is decoded
    // anew.
    const QString key = QStringLiteral("%1|%2|%3x%4")
                            .arg(path)
                            .arg(file.lastModified().toMSecsSinceEpoch())
                            .arg(size.width())
                            .arg(size.height());
    {
        // Held for the lookup only, so that two decodes can run side by side. Two threads missing
        // on the same key both decode, and the later insert replaces the earlier.
        QMutexLocker lock(&decodedPictures().mutex);
        if (const QImage *hit = decodedPictures().images.object(key))
            return *hit;
    }
    QImageReader reader(path);
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (!image.isNull() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // A failed read is not cached, so the next request tries the file again.
    if (!image.isNull()) {
        QMutexLocker lock(&decodedPictures().mutex);
        decodedPictures().images.insert(key, new QImage(image), int(qMax<qint64>(1, image.sizeInBytes() / 1024)));
    }
    return image;
}

} // namespace

// Uses the same placement as setItem: w and h of 5000 over 1280 x 720 give 640 x 360 x 4 = 921600
// bytes. Widening to qint64 comes before the product, which keeps it from overflowing int.
qint64 ZmWebImageItem::decodedBytes(const ZmWebItemInfo &info, const QSize &parentSize)
{
    const QSize size = placement(info, parentSize).size();
    return size.isEmpty() ? 0 : qint64(size.width()) * size.height() * 4;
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
            // Low byte first: 0x80 0x02 reads as 640. The quint8 cast keeps bytes above 127 from
            // turning negative.
            const auto le16 = [&head](int at) { return int(quint8(head.at(at))) | int(quint8(head.at(at + 1))) << 8; };
            // Takes the larger of both sizes each way, so a small first frame cannot hide a large
            // screen.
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
    // Counted up before the early return below, so even a record that shows nothing cancels a
    // decode still under way.
    const int generation = ++m_generation;
    m_picture = QPixmap();
    m_label->setPixmap(m_picture);
    const QRect place = placement(m_info, parentSize());
    setGeometry(place);
    if (!m_decode || place.isEmpty() || !pictureFits(info.path))
        return;
    const QString path = info.path;
    const QSize size = place.size();
    // The item may be deleted while its picture is decoded. The worker only carries this pointer
    // along; it is tested on the GUI thread, where the item lives.
    QPointer<ZmWebImageItem> self(this);
    pictureDecoders().start([self, path, size, generation] {
        QImage image = decodeScaled(path, size);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, image = std::move(image), generation] {
                if (self)
                    self->showPicture(image, generation);
            },
            Qt::QueuedConnection);
    });
}

// After a failed decode the image is null: the label stays empty, yet decoded() is still emitted.
void ZmWebImageItem::showPicture(const QImage &image, int generation)
{
    if (generation != m_generation)
        return; // a decode for an earlier record
    m_picture = QPixmap::fromImage(image);
    if (!m_picture.isNull())
        m_label->setPixmap(m_picture.size() == size() ? m_picture
                                                       : m_picture.scaled(size(), Qt::IgnoreAspectRatio,
                                                                          Qt::FastTransformation));
    emit decoded();
}

void ZmWebImageItem::resizeEvent(QResizeEvent *event)
{
    ZmWebItem::resizeEvent(event);
    m_label->resize(size());
    // Scales from the kept picture, not from the label's last pixmap, so repeated resizes do not
    // add up losses; the file is not decoded again.
    if (!m_picture.isNull())
        m_label->setPixmap(m_picture.size() == size() ? m_picture
                                                       : m_picture.scaled(size(), Qt::IgnoreAspectRatio,
                                                                          Qt::FastTransformation));
}

// ---- animated gif

ZmWebGifItem::ZmWebGifItem(QWidget *parent)
    : ZmWebItem(parent)
{
    // Movie and label are children of the window, which is a child of the item, so all go with it.
    m_window = makeWindow();
    m_movie = new QMovie(m_window);
    m_label = new QLabel(m_window);
    connect(m_movie, &QMovie::resized, this, &ZmWebGifItem::onMovieResized);
}

// Does not set the item's geometry: that waits for the movie's first resized signal, and the
// resize it causes then reaches window, label and movie.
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
    // Only the first reported size places the item. Setting a scaled size can make the movie
    // report again, and that must not start another round.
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
