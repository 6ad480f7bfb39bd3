#include "zmwebdecoratormodel.h"

#include "zmweblog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcZmWebDecorator, "zm.courseware.overlay")

QString zmWebLogText(const QString &text, int limit)
{
    QString out;
    const QString kept = text.left(limit);
    out.reserve(kept.size());
    for (const QChar c : kept) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > limit)
        out += QStringLiteral("...");
    return out;
}

namespace {

// A whole JSON number in the range of int; anything else reads as 0.
int wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

// An overlay's file is named by the package: a ".." step would let it lead
// out of the courseware folder (a picture shown, or a sound mixed into the
// lesson, from anywhere on the computer).
bool leavesFolder(const QString &data)
{
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    const QStringList steps = data.split(separator);
    return steps.contains(QStringLiteral(".."));
}

} // namespace

// The overlay's file in the courseware folder: the package's path joined
// with one separator (a path given without its leading "/" must not reach a
// sibling folder whose name starts with this one's), kept only when it stays
// inside the folder, also where links lead. Empty when it does not.
QString ZmWebDecoratorModel::overlayPath(const QString &folder, const QString &data)
{
    if (folder.isEmpty() || leavesFolder(data))
        return QString();
    QString relative = data;
    while (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        relative.remove(0, 1);
    if (relative.contains(QChar(0)))
        return QString();
    const QString root = QDir::cleanPath(folder);
    if (relative.isEmpty())
        return root; // no file named: the folder itself, which shows nothing
    const QString path = root + QLatin1Char('/') + relative;
    if (!QDir::cleanPath(path).startsWith(root + QLatin1Char('/')))
        return QString();
    const QFileInfo file(path);
    if (file.exists() || file.isSymLink()) {
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        const QString canonical = file.canonicalFilePath();
        if (canonicalRoot.isEmpty() || !canonical.startsWith(canonicalRoot + QLatin1Char('/')))
            return QString();
    }
    return path;
}

void ZmWebDecoratorModel::load(const QString &url)
{
    m_url = url;
    m_records.clear();
    if (url.isEmpty()) {
        // No page: no folder (an empty path is not the current folder).
        m_folder.clear();
        m_pluginsFolder.clear();
        m_indexPath.clear();
        return;
    }
    m_folder = QFileInfo(url).absolutePath();
    m_pluginsFolder = m_folder + QStringLiteral("/plugins");
    m_indexPath = m_pluginsFolder + QStringLiteral("/index.json");

    const QString text = readTextFromFile(m_indexPath);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    m_records.clear();
    qCInfo(lcZmWebDecorator).noquote() << QStringLiteral("load json frome file : ") + zmWebLogText(m_indexPath);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcZmWebDecorator).noquote() << "json parse error !";
        qCWarning(lcZmWebDecorator).noquote() << zmWebLogText(m_indexPath);
        qCWarning(lcZmWebDecorator).noquote() << zmWebLogText(text);
        return;
    }
    const QJsonArray pages = doc.object().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &pageValue : pages) {
        const QJsonObject pageObject = pageValue.toObject();
        const int page = wholeNumber(pageObject.value(QStringLiteral("page")));
        const int frame = wholeNumber(pageObject.value(QStringLiteral("frame")));
        const QJsonArray overlays = pageObject.value(QStringLiteral("data")).toArray();
        for (const QJsonValue &overlayValue : overlays) {
            const QJsonObject overlay = overlayValue.toObject();
            ZmWebItemInfo info;
            info.page = page;
            info.frame = frame;
            info.x = wholeNumber(overlay.value(QStringLiteral("x")));
            info.y = wholeNumber(overlay.value(QStringLiteral("y")));
            info.w = wholeNumber(overlay.value(QStringLiteral("w")));
            info.h = wholeNumber(overlay.value(QStringLiteral("h")));
            info.id = overlay.value(QStringLiteral("id")).toString();
            info.data = overlay.value(QStringLiteral("data")).toString();
            info.path = overlayPath(m_folder, info.data);
            if (info.path.isEmpty()) {
                qCWarning(lcZmWebDecorator).noquote() << QStringLiteral("ignored overlay path: ") + zmWebLogText(info.data, 128);
                continue;
            }
            info.type = wholeNumber(overlay.value(QStringLiteral("type")));
            m_records.append(info);
        }
    }
}

QString ZmWebDecoratorModel::readTextFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > kMaxIndexBytes) {
        qCInfo(lcZmWebDecorator).noquote() << "read file error !";
        return QString();
    }
    return QString::fromLocal8Bit(file.read(kMaxIndexBytes));
}

QVector<ZmWebItemInfo> ZmWebDecoratorModel::items(int page, int frame) const
{
    QVector<ZmWebItemInfo> found;
    for (const ZmWebItemInfo &info : m_records) {
        if (info.page == page && info.frame == frame)
            found.append(info);
    }
    return found;
}
