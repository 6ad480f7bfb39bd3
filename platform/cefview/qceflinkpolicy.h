#pragma once

// A courseware page is local content: a clicked link never replaces it; a
// web address goes to the system browser, anything else goes nowhere.
#include <QDesktopServices>
#include <QUrl>
#include <QWebEnginePage>

// Whether the navigation is a clicked link, which this has dealt with: the
// page then refuses it.
inline bool qcefDivertClickedLink(const QUrl &url, QWebEnginePage::NavigationType type)
{
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
    return true;
}
