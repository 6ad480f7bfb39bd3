#pragma once

#include "zmwebiteminfo.h"

#include <QPixmap>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QMovie;

// A native media overlay laid over the courseware web view (its parent) at
// the place its record gives in ten-thousandths of the view.
class ZmWebItem : public QWidget
{
    Q_OBJECT
public:
    explicit ZmWebItem(QWidget *parent = nullptr);

    const ZmWebItemInfo &info() const { return m_info; }
    // The frameless window of the item's own over its place (gif and video
    // items); null for a picture.
    QWidget *ownWindow() const { return m_window; }

    virtual void setItem(const ZmWebItemInfo &info);
    // Position in ms.
    virtual void seekTo(qint64 position);
    virtual void setPlay(bool play);
    // Follows a moved dialog: a window of the item's own moves to the
    // item's place on screen.
    virtual void updatePosition();

    // The item's place over a parent of that size.
    static QRect placement(const ZmWebItemInfo &info, const QSize &parentSize);
    // The same after dividing the parent's size by the device pixel ratio.
    static QRect scaledPlacement(const ZmWebItemInfo &info, const QSize &parentSize);
    // Largest width and height of an overlay picture (a picture or a gif).
    static constexpr int MaxPictureSide = 4096;
    // Whether the picture file declares a size of at most MaxPictureSide
    // both ways; read from its header before anything is decoded. A file
    // whose size cannot be read does not fit.
    static bool pictureFits(const QString &path);
    // "webKey", "content", "x", "y", "w", "h" of the record.
    static QVariantMap mediaMap(const ZmWebItemInfo &info);

signals:
    void onPlayMedia(QString media, QVariantMap webKey, bool isPlay);

protected:
    QSize parentSize() const;
    // Moves the item's own window to the item's top-left on screen.
    void placeWindow() const;
    // Makes the item's own window: frameless, top-level, without a context
    // menu. It takes the item's size and follows its place.
    QWidget *makeWindow();
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    ZmWebItemInfo m_info;
    QWidget *m_window = nullptr; // the item's own window, if it has one
};

// A picture. It is decoded at the size the item is shown at (never at the
// file's full size), off the GUI thread: the label shows it once decoded.
class ZmWebImageItem : public ZmWebItem
{
    Q_OBJECT
public:
    // `decode`: false leaves the item empty (its page's picture budget is
    // spent).
    explicit ZmWebImageItem(QWidget *parent = nullptr, bool decode = true);

    void setItem(const ZmWebItemInfo &info) override;
    QLabel *label() const { return m_label; }
    // The picture as decoded; null until then (or when not decoded).
    QPixmap picture() const { return m_picture; }

    // Bytes the picture of `info` takes once decoded over a parent of that size.
    static qint64 decodedBytes(const ZmWebItemInfo &info, const QSize &parentSize);

signals:
    void decoded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPicture(const QImage &image, int generation);

    QLabel *m_label = nullptr;
    QPixmap m_picture;
    bool m_decode = true;
    int m_generation = 0; // of the decode asked for last
};

// An animated gif, shown in a window of its own over the item's place.
class ZmWebGifItem : public ZmWebItem
{
    Q_OBJECT
public:
    explicit ZmWebGifItem(QWidget *parent = nullptr);

    void setItem(const ZmWebItemInfo &info) override;
    QMovie *movie() const { return m_movie; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onMovieResized(const QSize &size);

    QLabel *m_label = nullptr;
    QMovie *m_movie = nullptr;
    int m_movieWidth = 0;
    int m_movieHeight = 0;
};
