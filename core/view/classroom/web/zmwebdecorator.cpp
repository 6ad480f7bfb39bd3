/*
 * Turns the records of the shown page and step into overlays over the web view, and replaces the
 * page's own media with overlays and mixed sound while the teacher is in a channel. showPage()
 * remembers the requested page, under which media started later is filed. A media signal from the
 * view silences the page element by script before the replacement starts. The mixing state
 * reported back runs the timer, whose ticks move the matching overlay to the sound's position and
 * report it.
 */
#include "zmwebdecorator.h"

#include "agora/zmagoralivenotify.h"
#include "utils/zmappconfig.h"
#include "view/classroom/web/webview/zmwebviewbase.h"
#include "zmweblog.h"
#include "zmwebitem.h"
#include "zmwebmediasession.h"
#include "zmwebvideoitem.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

bool isTeacher()
{
    return ZmAppConfig::instance().userInfo().type == 0;
}

// Pixels to ten-thousandths of `extent`, truncated; a zero extent gives 0.
// The pixels come from the page: a value that is not a number gives 0 and one
// beyond the range of int is held at its end (converting it is undefined).
int tenThousandths(double pixels, int extent)
{
    if (extent == 0)
        return 0;
    // 320 pixels of a width of 1280 give 2500, a figure that does not depend on the size of the
    // view.
    const double value = pixels / extent * 10000.0;
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

ZmWebDecorator::ZmWebDecorator(ZmWebViewBase *view)
    : m_view(view)
{
    m_timer.setInterval(333);
    if (view) {
        connect(view, &ZmWebViewBase::onVideoPlay, this, &ZmWebDecorator::onVideoPlay);
        connect(view, &ZmWebViewBase::onAudioPlay, this, &ZmWebDecorator::onAudioPlay);
    }
    connect(&m_timer, &QTimer::timeout, this, &ZmWebDecorator::onTimer);
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveMixAudioState, this,
            &ZmWebDecorator::onAgoraLiveMixAudioState);
}

ZmWebDecorator::~ZmWebDecorator() = default;

QString ZmWebDecorator::silenceScript(const QString &name)
{
    // One arg() call fills all three places. The name goes in unescaped, so it must have passed
    // isPlainElementId(); the media slots check that through presFile() first.
    return QStringLiteral("document.getElementById(\"%1\").currentTime = 0;"
                          "document.getElementById(\"%1\").volume = 0;"
                          "document.getElementById(\"%1\").pause();")
        .arg(name);
}

bool ZmWebDecorator::isPlainElementId(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    // Both dot names would match the pattern, so they are compared separately.
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.match(name).hasMatch();
}

void ZmWebDecorator::load(const QString &url)
{
    // An empty path names no folder (not the current one).
    m_folder = url.isEmpty() ? QString() : QFileInfo(url).absolutePath().remove(QStringLiteral("/plugins"));
    // For "/c/12/plugins/template.html" the folder is "/c/12".
    qCInfo(lcZmWebDecorator).noquote() << QStringLiteral("dec url : ") + zmWebLogText(m_folder);
    m_model.load(url);
}

QVector<ZmWebItem *> ZmWebDecorator::items() const
{
    // Entries of deleted items stay in m_items as null until clearItems(), so count overlays with
    // items().size(), not with m_items.
    QVector<ZmWebItem *> alive;
    for (const QPointer<ZmWebItem> &item : m_items) {
        if (item)
            alive.append(item);
    }
    return alive;
}

void ZmWebDecorator::addItem(ZmWebItem *item, const ZmWebItemInfo &info)
{
    item->setItem(info);
    item->show();
    connect(item, &ZmWebItem::onPlayMedia, this, &ZmWebDecorator::onPlayMedia);
    m_items.append(item);
}

void ZmWebDecorator::showPage(int page, int frame)
{
    m_requestedPage = page;
    m_requestedFrame = frame;
    // A sound belongs to the page it was started on: another page stops the mixing, another step
    // of the same page lets it go on. 0 means that there is nothing to stop.
    if (page != m_audioPage && m_audioPage != 0) {
        m_audioName.clear();
        m_audioPage = 0;
        ZmWebMediaSession::current().stopAudioMixing();
    }
    // Asking for the same page and step again keeps overlays that are still alive, but builds them
    // anew when none is left.
    if (page != m_shownPage || frame != m_shownFrame)
        clearItems();
    else if (!items().isEmpty())
        return;
    m_shownPage = page;
    m_shownFrame = frame;
    const QVector<ZmWebItemInfo> records = m_model.items(page, frame);
    if (records.size() > MaxItems)
        qCWarning(lcZmWebDecorator).noquote()
            << QStringLiteral("page %1 step %2 lists %3 overlays; only the first %4 are shown")
                   .arg(page)
                   .arg(frame)
                   .arg(records.size())
                   .arg(MaxItems);
    qint64 pictureBytes = 0;
    bool overBudget = false;
    for (const ZmWebItemInfo &info : records) {
        // Counts overlays really made; a record of an unknown type makes none and takes no place.
        if (items().size() >= MaxItems)
            break;
        ZmWebItem *item = nullptr;
        if (info.type == 2) {
            item = new ZmWebGifItem(m_view);
        } else if (info.type == 1) {
            const qint64 bytes = ZmWebImageItem::decodedBytes(info, m_view ? m_view->size() : QSize());
            // A refused picture is not added to the sum, so a later, smaller one may still fit: of
            // 40, 30 and 20 MB, the first and third are decoded and the second stays empty.
            const bool decode = pictureBytes + bytes <= MaxPictureBytesPerPage;
            if (decode)
                pictureBytes += bytes;
            else if (!overBudget)
                qCWarning(lcZmWebDecorator).noquote()
                    << QStringLiteral("page %1 step %2: pictures past %3 MB not shown")
                           .arg(page)
                           .arg(frame)
                           .arg(MaxPictureBytesPerPage / (1024 * 1024));
            // Limits the warning to one per call, however many pictures are refused.
            overBudget = overBudget || !decode;
            item = new ZmWebImageItem(m_view, decode);
        } else if (info.type == 0) {
            item = new ZmWebVideoItem(m_view);
        }
        if (item)
            addItem(item, info);
    }
}

void ZmWebDecorator::clearItems()
{
    for (const QPointer<ZmWebItem> &item : qAsConst(m_items)) {
        // Deferred, so that an item whose own signal led here can finish its handler. It is no
        // longer found through m_items from now on.
        if (item)
            item->deleteLater();
    }
    m_items.clear();
}

void ZmWebDecorator::updateItemPositions()
{
    for (ZmWebItem *item : items())
        item->updatePosition();
}

ZmWebItem *ZmWebDecorator::findItem(const QString &id) const
{
    for (const QPointer<ZmWebItem> &item : m_items) {
        if (item && item->info().id == id)
            return item;
    }
    return nullptr;
}

QString ZmWebDecorator::presFile(const QString &name, const QString &suffix) const
{
    const QString path = m_folder + QStringLiteral("/data/pres/") + name + suffix;
    const QString root = QDir::cleanPath(m_folder);
    // Compared after cleanPath() has resolved any ".." parts. The added slash keeps a sibling such
    // as "/c/123" from passing as part of "/c/12".
    const bool inside = !m_folder.isEmpty() && QDir::cleanPath(path).startsWith(root + QLatin1Char('/'));
    if (!isPlainElementId(name) || !inside) {
        qCWarning(lcZmWebDecorator).noquote() << QStringLiteral("ignored media element id: ") + zmWebLogText(name, 128);
        return QString();
    }
    return path;
}

bool ZmWebDecorator::takesOverPageMedia() const
{
    return ZmWebMediaSession::current().isInChannel() && isTeacher();
}

void ZmWebDecorator::playVideo(const QString &name, int x, int y, int w, int h, bool play)
{
    // An overlay that already exists under this name is only played or paused; position and size
    // count just for a new one.
    ZmWebItem *item = findItem(name);
    if (!item) {
        const QString file = presFile(name, QStringLiteral(".mp4"));
        if (file.isEmpty())
            return;
        // Overlays made on demand share the limit with those listed for the page.
        if (items().size() >= MaxItems) {
            qCWarning(lcZmWebDecorator).noquote() << QStringLiteral("no room for another overlay: ") + zmWebLogText(name, 128);
            return;
        }
        ZmWebItemInfo info;
        info.id = name;
        info.webKey = name;
        info.data = QStringLiteral("/data/pres/") + name + QStringLiteral(".mp4");
        info.path = file;
        info.x = x;
        info.y = y;
        info.w = w;
        info.h = h;
        info.page = m_requestedPage;
        info.frame = m_requestedFrame;
        info.type = 0;
        item = new ZmWebVideoItem(m_view);
        addItem(item, info);
        if (isTeacher())
            emit onPlayMedia(info.data, ZmWebItem::mediaMap(info), true);
    }
    item->setPlay(play);
}

void ZmWebDecorator::syncAudioPosition(const QVariantMap &info)
{
    const QString key = info.value(QStringLiteral("webKey")).toString();
    if (!findItem(key)) {
        playVideo(key, info.value(QStringLiteral("x")).toInt(), info.value(QStringLiteral("y")).toInt(),
                  info.value(QStringLiteral("w")).toInt(), info.value(QStringLiteral("h")).toInt(), true);
    }
    // Looked up again because playVideo() may have just made the overlay, or refused to when the
    // name was not accepted or there was no room.
    if (ZmWebItem *item = findItem(key))
        item->seekTo(static_cast<qint64>(info.value(QStringLiteral("position")).toInt()));
}

void ZmWebDecorator::setMediaPlay(const QString &content, bool play)
{
    for (ZmWebItem *item : items()) {
        // Matched by the record's data path, such as "/data/pres/v1.mp4", not by its id; only the
        // first match is changed.
        if (item->info().data == content) {
            item->setPlay(play);
            return;
        }
    }
}

bool ZmWebDecorator::hasVideo(int page, int frame) const
{
    // Asks the model, so the page need not be on show, and overlays added by playVideo() do not
    // count.
    const QVector<ZmWebItemInfo> records = m_model.items(page, frame);
    return std::any_of(records.cbegin(), records.cend(), [](const ZmWebItemInfo &info) { return info.type == 0; });
}

void ZmWebDecorator::onAudioPlay(QString name)
{
    if (!takesOverPageMedia())
        return;
    const QString file = presFile(name, QStringLiteral(".mp3"));
    if (file.isEmpty())
        return;
    // Otherwise the page's own sound would be heard along with the mixed one.
    if (m_view)
        m_view->runJs(silenceScript(name));
    ZmWebMediaSession &session = ZmWebMediaSession::current();
    // The same sound again switches between pause and resume. Another name, or any other state,
    // starts from the beginning. The state is set at once, so a second signal arriving before the
    // session's report already sees it.
    if (name == m_audioName && m_mixingState == QLatin1String("playing")) {
        m_mixingState = QStringLiteral("paused");
        session.pauseAudioMixing();
    } else if (name == m_audioName && m_mixingState == QLatin1String("paused")) {
        m_mixingState = QStringLiteral("playing");
        session.resumeAudioMixing();
    } else {
        m_audioName = name;
        m_mixingState = QStringLiteral("playing");
        m_audioPage = m_requestedPage;
        session.startAudioMixing(file, false);
    }
}

void ZmWebDecorator::onVideoPlay(QString name, double x, double y, double w, double h)
{
    // A repeated signal for the current name is ignored; the name is freed when showPage() leaves
    // its page.
    if (!takesOverPageMedia() || name == m_audioName)
        return;
    // Only the check matters here, as playVideo() builds the path itself; it must come before the
    // name is put into the script.
    if (presFile(name, QStringLiteral(".mp4")).isEmpty())
        return;
    if (m_view)
        m_view->runJs(silenceScript(name));
    // Videos and sounds share these three fields, so starting one replaces the other as the
    // current medium.
    m_audioName = name;
    m_mixingState = QStringLiteral("playing");
    m_audioPage = m_requestedPage;
    const int width = m_view ? m_view->width() : 0;
    const int height = m_view ? m_view->height() : 0;
    playVideo(name, tenThousandths(x, width), tenThousandths(y, height), tenThousandths(w, width),
              tenThousandths(h, height), true);
}

void ZmWebDecorator::onTimer()
{
    ZmWebMediaSession &session = ZmWebMediaSession::current();
    // The file "/c/12/data/pres/v1.mp4" gives the key "v1", the id under which playVideo() adds
    // its overlay. A sound without such an overlay is not reported.
    const QString key = QFileInfo(session.audioMixingFile()).baseName();
    const qint64 position = session.audioMixingPosition();
    ZmWebItem *item = findItem(key);
    if (!item)
        return;
    item->seekTo(position);
    const ZmWebItemInfo &info = item->info();
    emit onAudioPosition(key, info.data, position, info.x, info.y, info.w, info.h);
}

void ZmWebDecorator::onAgoraLiveMixAudioState(const QString &state)
{
    qCDebug(lcZmWebDecorator).noquote() << QStringLiteral("mix audio state ") + zmWebLogText(state, 64);
    // The reported state replaces the one the media slots set in advance. Any state but "playing"
    // stops the polling.
    m_mixingState = state;
    if (state == QLatin1String("playing"))
        m_timer.start();
    else
        m_timer.stop();
}
