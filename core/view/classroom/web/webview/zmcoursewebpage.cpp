#include "zmcoursewebpage.h"

#include "qceflinkpolicy.h"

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
    return !qcefDivertClickedLink(url, type) && QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
