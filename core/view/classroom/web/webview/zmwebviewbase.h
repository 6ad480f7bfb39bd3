#pragma once

#include <QString>
#include <QWidget>

// The courseware web view, whatever browser engine shows it. A lesson's
// courseware is an HTML presentation addressed by page (slide) and frame
// (animation step within the slide), both as the page numbers them.
class ZmWebViewBase : public QWidget
{
    Q_OBJECT
public:
    explicit ZmWebViewBase(QWidget *parent = nullptr);
    ~ZmWebViewBase() override;

public slots:
    // Remembers url (see getUrl) and loads it: "file:///" + the local path of template.html.
    virtual void loadUrl(const QString &url) = 0;
    virtual void reload() = 0;
    // "Presentation.Prev();"
    virtual void prev() = 0;
    // "Presentation.Next();"
    virtual void next() = 0;
    // "Presentation.JumpToAnim(<frame>,<page>,1);": the step first, the page second.
    virtual void jumpToAnim(int page, int frame) = 0;
    // Runs a script in the page without waiting for a result.
    virtual void runJs(const QString &js) = 0;
    virtual int getCurPage() = 0;
    virtual int getCurFrame() = 0;
    virtual int getTotalPage() = 0;
    virtual QString getUrl() = 0;

signals:
    void onPageInfo(int totalPage, int page, int frame);
    void onPptInfo(int width, int height);
    void onPlayMedia(QString name, bool isPlaying);
    void onVideoPlay(QString name, double x, double y, double w, double h);
    void onAudioPlay(QString name);

public:
    // The scripts that prev, next and jumpToAnim run.
    static QString prevScript();
    static QString nextScript();
    static QString jumpToAnimScript(int page, int frame);
    // The script that shows or hides the page's "bg_mask" element.
    static QString maskScript(bool shown);
};
