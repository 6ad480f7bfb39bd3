/*
 * Shows one picture from a server address or a local file. Setting either source clears the other
 * and calls request, which asks the loader for the picture at the widget's size in device pixels.
 * The result comes back to onPicture, and the previous picture stays on view until then. A resize
 * queues another request, and painting falls back to the default picture while there is no other.
 */
#include "zmnetworkimagerviewer.h"

#include "utils/zmappconfig.h"
#include "zmpictureloader.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>

namespace {
const char kAvatarEditEvent[] = "EVT_AVATAR_EDIT";
// Decoded at this size while the widget has none of its own yet.
const QSize kUnlaidSize(256, 256);
} // namespace

ZmNetworkImagerViewer::ZmNetworkImagerViewer(QWidget *parent, ZmPictureLoader *loader)
    : QWidget(parent), m_loader(loader ? loader : ZmPictureLoader::instance())
{
}

ZmNetworkImagerViewer::~ZmNetworkImagerViewer()
{
    // The event registration names this object, so it has to be removed before the object goes.
    setFollowsSignedInUser(false);
}

void ZmNetworkImagerViewer::setDefaultImage(const QString &path)
{
    m_defaultImage = path;
    m_default = path.isEmpty() ? QPixmap() : QPixmap(path);
    update();
}

void ZmNetworkImagerViewer::setCornerRadius(int radius)
{
    m_radius = qMax(0, radius);
    update();
}

void ZmNetworkImagerViewer::setLocalImage(const QString &path)
{
    m_url.clear();
    m_localPath = path;
    request();
}

void ZmNetworkImagerViewer::setUrl(const QString &address)
{
    const QString url = ZmPictureLoader::resolve(address);
    // An address whose picture is already shown needs no work. Without a picture the same address
    // is requested again, so a failed load can be retried by calling setUrl once more.
    if (url == m_url && m_localPath.isEmpty() && (hasPicture() || url.isEmpty()))
        return;
    m_url = url;
    m_localPath.clear();
    request();
}

void ZmNetworkImagerViewer::setFollowsSignedInUser(bool on)
{
    // Keeps registrations and removals paired: turning it on twice registers once.
    if (on == m_following)
        return;
    m_following = on;
    auto &bus = RmEventDispatcher::instance();
    if (on) {
        bus.registEvent(QString::fromLatin1(kAvatarEditEvent), &ZmNetworkImagerViewer::onAvatarEdit, this);
        setUrl(ZmAppConfig::instance().userInfo().profilePictureUrl);
    } else {
        bus.removeEvent(QString::fromLatin1(kAvatarEditEvent), &ZmNetworkImagerViewer::onAvatarEdit, this);
    }
}

void ZmNetworkImagerViewer::onAvatarEdit(const QString &, const RmAny &)
{
    setUrl(ZmAppConfig::instance().userInfo().profilePictureUrl);
}

QSize ZmNetworkImagerViewer::targetSize() const
{
    const QSize own = size();
    if (own.width() < 8 || own.height() < 8)
        return kUnlaidSize;
    // A 40 x 40 widget at a pixel ratio of 2 asks for 80 x 80, which keeps the picture sharp.
    return own * devicePixelRatioF();
}

void ZmNetworkImagerViewer::request()
{
    // Loads may finish out of order. If request 4 starts while 3 is under way, the result of 3
    // carries a number that no longer matches and is dropped.
    const int generation = ++m_generation;
    m_requestedSize = targetSize();
    auto done = [this, generation](const QImage &image) { onPicture(generation, image); };
    if (!m_localPath.isEmpty())
        m_loader->loadFile(m_localPath, m_requestedSize, this, done);
    else if (!m_url.isEmpty())
        m_loader->load(m_url, m_requestedSize, this, done);
    else
        onPicture(generation, QImage());
}

void ZmNetworkImagerViewer::onPicture(int generation, const QImage &image)
{
    if (generation != m_generation)
        return; // for an address or a size given before
    const bool had = hasPicture();
    m_picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    update();
    // Nothing is emitted when there was no picture before and none came, since the default stays
    // on view.
    if (had || hasPicture())
        emit pictureChanged();
}

void ZmNetworkImagerViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((m_url.isEmpty() && m_localPath.isEmpty()) || targetSize() == m_requestedSize || m_reloadQueued)
        return;
    // Once per turn of the event loop, whatever the layout does meanwhile.
    m_reloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_reloadQueued = false;
        // Checked again because by now the size may be back at the requested one, or the source
        // may have been cleared.
        if (targetSize() != m_requestedSize && (!m_url.isEmpty() || !m_localPath.isEmpty()))
            request();
    });
}

void ZmNetworkImagerViewer::paintEvent(QPaintEvent *)
{
    const QPixmap &shown = hasPicture() ? m_picture : m_default;
    if (shown.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.setClipPath(clip);
    }
    painter.drawPixmap(rect(), shown);
}
