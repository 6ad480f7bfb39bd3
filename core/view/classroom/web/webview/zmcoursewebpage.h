#pragma once

#include <QWebEnginePage>

// The page of a courseware view. Courseware is local content from an
// unpacked archive: it may not reach remote addresses from its file:// page,
// and a clicked link never replaces it (web addresses open in the system
// browser, anything else goes nowhere).
class ZmCourseWebPage : public QWebEnginePage
{
public:
    explicit ZmCourseWebPage(QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};
