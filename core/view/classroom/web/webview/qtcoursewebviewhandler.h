#pragma once

#include <QObject>
#include <QString>

class ZmWebViewBase;

// The page's way back into QtCourseWebView: published on the page's web
// channel as "QtCourseWebViewHandler". Its five slots are all a page can
// call; each becomes a signal of the target view. Numbers that arrive as
// text are read as base-10 integers (anything else reads as 0).
class QtCourseWebViewHandler : public QObject
{
    Q_OBJECT
public:
    explicit QtCourseWebViewHandler(ZmWebViewBase *target);

    int totalPage() const { return m_totalPage; }
    int page() const { return m_page; }
    int frame() const { return m_frame; }

public slots:
    void onPageInfo(QString strPage, QString strFrame);
    void onPptInfo(QString strWidth, QString strHeight, QString strTotalPage);
    void onPlayMedia(QString name, QString mediaType, QString isPaused);
    // Emitted by the target 100 ms later (dropped when the target goes first).
    void onVideoPlay(QString name, double x, double y, double w, double h);
    void onAudioPlay(QString name);

private:
    ZmWebViewBase *m_target;
    int m_totalPage = 0;
    int m_page = 0;
    int m_frame = 0;
};
