#pragma once

#include <QObject>
#include <QString>

class QCefWebView;

// The object that a page of QCefWebView sees on its web channel as
// "QtCourseWebViewHandler". Only these five calls are offered to the page;
// each goes to QCefWebView::pageCall as texts.
class QCefWebBridge : public QObject
{
    Q_OBJECT
public:
    explicit QCefWebBridge(QCefWebView *view);

public slots:
    void onPageInfo(QString strPage, QString strFrame);
    void onPptInfo(QString strWidth, QString strHeight, QString strTotalPage);
    void onPlayMedia(QString name, QString mediaType, QString isPaused);
    void onVideoPlay(QString name, double x, double y, double w, double h);
    void onAudioPlay(QString name);

private:
    QCefWebView *m_view;
};
