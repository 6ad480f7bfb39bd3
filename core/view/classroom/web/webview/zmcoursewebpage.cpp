#include "zmcoursewebpage.h"

#include <QDesktopServices>
#include <QWebEngineSettings>

ZmCourseWebPage::ZmCourseWebPage(QObject *parent) : QWebEnginePage(parent)
{
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Pupils' pages play and pause media at the teacher's command, not by a click of their own.
    settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
}

bool ZmCourseWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
