#include "zmnetworkimagerviewer.h"

#include "http/zmhttpapi.h"
#include "http/zmhttpfilerequest.h"
#include "utils/zmcommon.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Longer names are hashed: file systems allow 255 bytes.
const int kMaxNameLength = 128;

// A name that can be a file directly in the temporary folder and can stand
// in a style sheet's url() without quoting.
bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > kMaxNameLength)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c == QLatin1Char(')') || c == QLatin1Char(';') || c == QLatin1Char('"') || c == QLatin1Char('\''))
            return false;
    }
    return true;
}

} // namespace

ZmNetworkImagerViewer::ZmNetworkImagerViewer(QWidget *parent) : QWidget(parent)
{
}

ZmNetworkImagerViewer::~ZmNetworkImagerViewer() = default;

void ZmNetworkImagerViewer::setDefaultImage(const QString &path)
{
    m_defaultImage = path;
    refresh();
}

void ZmNetworkImagerViewer::setLocalImage(const QString &path)
{
    m_localPath = path;
    refresh();
}

void ZmNetworkImagerViewer::setImageStyle(const QString &css)
{
    m_extraStyle = css;
}

QString ZmNetworkImagerViewer::url() const
{
    return m_url;
}

QString ZmNetworkImagerViewer::localPathFor(const QString &url)
{
    const QString temp = getTempPath();
    QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    if (!isPlainName(name))
        name = getMd5Hex(url);
    const QString path = QDir::cleanPath(temp + QLatin1Char('/') + name);
    // Kept inside the temporary folder in every case.
    if (QFileInfo(path).absolutePath() != QFileInfo(temp + QLatin1String("/x")).absolutePath())
        return temp + QLatin1Char('/') + getMd5Hex(url);
    return path;
}

void ZmNetworkImagerViewer::setUrl(const QString &url)
{
    m_url = url;
    if (url.isEmpty())
        return;
    m_localPath = localPathFor(url);
    if (QFileInfo::exists(m_localPath)) {
        refresh();
        return;
    }
    ZmHttpFileRequest *request = apiDownload(url, m_localPath, 0);
    m_download = request;
    if (request)
        connect(request, &ZmHttpFileRequest::onSuccess, this, &ZmNetworkImagerViewer::refresh);
}

void ZmNetworkImagerViewer::refresh()
{
    const QString path = (!m_localPath.isEmpty() && QFileInfo::exists(m_localPath)) ? m_localPath : m_defaultImage;
    setStyleSheet(QStringLiteral("border-image : url(%1);%2").arg(path, m_extraStyle));
}
