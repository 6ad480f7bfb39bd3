#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "http/zmhttpfilerequest.h"

// Shows a picture given by URL as the widget's border image. The picture is
// kept in the application's temporary folder, so that it is downloaded once;
// the default picture shows while the local copy is missing.
class ZmNetworkImagerViewer : public QWidget
{
public:
    explicit ZmNetworkImagerViewer(QWidget *parent = nullptr);
    ~ZmNetworkImagerViewer() override;

    void setDefaultImage(const QString &path);
    void setLocalImage(const QString &path);
    // Appended after the picture rule at the next refresh.
    void setImageStyle(const QString &css);
    void setUrl(const QString &url);
    QString url() const;

    // The local copy's path for a URL: the URL's last path segment in the
    // temporary folder, or a hash of the URL when that segment is no plain
    // file name.
    static QString localPathFor(const QString &url);

    QString localPath() const { return m_localPath; }
    // The download that the last setUrl started (null when none runs).
    ZmHttpFileRequest *lastDownload() const { return m_download; }

private:
    void refresh();

    QString m_defaultImage;
    QString m_url;
    QString m_localPath;
    QString m_extraStyle;
    QPointer<ZmHttpFileRequest> m_download;
};
