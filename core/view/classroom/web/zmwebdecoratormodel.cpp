#include "zmwebdecoratormodel.h"

#include "zmweblog.h"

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

void ZmWebDecoratorModel::load(const QString &url)
{
    m_url = url;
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
            if (leavesFolder(info.data)) {
                qCWarning(lcZmWebDecorator).noquote() << QStringLiteral("ignored overlay path: ") + zmWebLogText(info.data, 128);
                continue;
            }
            info.type = wholeNumber(overlay.value(QStringLiteral("type")));
            info.path = m_folder + info.data;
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
