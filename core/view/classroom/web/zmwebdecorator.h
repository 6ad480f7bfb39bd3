#pragma once

#include "zmwebdecoratormodel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QVector>

class ZmWebItem;
class ZmWebViewBase;

// Lays the native media overlays of a courseware package over its web view
// for the page and step being shown and, on the teacher's client in a live
// channel, takes over the page's own videos and sounds: the page element is
// silenced and the sound is mixed into the lesson through the class session,
// whose position is reported every 333 ms while it plays. No parent: its
// owner deletes it. GUI thread only.
class ZmWebDecorator : public QObject
{
    Q_OBJECT
public:
    // Overlay items at most on the view at once (each gif or video has a
    // window of its own): a page that lists more shows the first ones.
    static constexpr int MaxItems = 64;
    // Bytes that the pictures of one page and step take at most once
    // decoded (at the size shown): the pictures past it stay empty.
    static constexpr qint64 MaxPictureBytesPerPage = 64 * 1024 * 1024;

    explicit ZmWebDecorator(ZmWebViewBase *view);
    ~ZmWebDecorator() override;

    // `url`: the local path of the courseware's template.html.
    void load(const QString &url);
    void showPage(int page, int frame);
    void clearItems();
    void updateItemPositions();
    void playVideo(const QString &name, int x, int y, int w, int h, bool play);
    // The teacher's audio position on a pupil's client: {"webKey", "position", "x", "y", "w", "h"}.
    void syncAudioPosition(const QVariantMap &info);
    void setMediaPlay(const QString &content, bool play);
    bool hasVideo(int page, int frame) const;

    // The script that rewinds, mutes and pauses the page element `name`.
    static QString silenceScript(const QString &name);
    // Whether `name` may name a page element whose file is looked up in the
    // courseware folder: letters, digits, "_", "-" and "." only, not "." or "..".
    static bool isPlainElementId(const QString &name);

    // State, for the owner and for inspection.
    const ZmWebDecoratorModel &model() const { return m_model; }
    QVector<ZmWebItem *> items() const;
    QString folder() const { return m_folder; }
    QString audioName() const { return m_audioName; }
    QString mixingState() const { return m_mixingState; }
    int audioPage() const { return m_audioPage; }
    bool isPolling() const { return m_timer.isActive(); }
    int pollInterval() const { return m_timer.interval(); }

signals:
    void onPlayMedia(QString media, QVariantMap data, bool isPlay);
    void onAudioPosition(QString key, QString suffix, qlonglong position, int x, int y, int w, int h);

public slots:
    void onVideoPlay(QString name, double x, double y, double w, double h);
    void onAudioPlay(QString name);
    void onTimer();
    void onAgoraLiveMixAudioState(const QString &state);

private:
    ZmWebItem *findItem(const QString &id) const;
    void addItem(ZmWebItem *item, const ZmWebItemInfo &info);
    // The file "<folder>/data/pres/<name><suffix>", or empty (logged) when
    // `name` is not a plain element id or the file is not inside the folder.
    QString presFile(const QString &name, const QString &suffix) const;
    bool takesOverPageMedia() const;

    QPointer<ZmWebViewBase> m_view;
    ZmWebDecoratorModel m_model;
    int m_shownPage = 0;
    int m_shownFrame = 0;
    QVector<QPointer<ZmWebItem>> m_items;
    QString m_folder;
    QTimer m_timer;
    QString m_audioName;
    QString m_mixingState;
    int m_audioPage = 0;
    int m_requestedPage = 0;
    int m_requestedFrame = 0;
};
