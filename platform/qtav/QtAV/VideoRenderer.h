#pragma once

#include <QImage>

class QWidget;

namespace QtAV {

class AVPlayer;

typedef int VideoRendererId;
constexpr VideoRendererId VideoRendererId_Widget = 1;

// Where a player draws its pictures. Pictures arrive on the player's thread
// (the GUI thread) through receive().
class VideoRenderer
{
public:
    // A renderer of the given kind, owned by the caller; null for an
    // unknown kind.
    static VideoRenderer *create(VideoRendererId id);

    virtual ~VideoRenderer();

    virtual VideoRendererId id() const = 0;
    // The widget that shows the pictures, for the caller's layouts.
    virtual QWidget *widget() = 0;

    // Takes the next picture; a null image clears the display.
    void receive(const QImage &image);
    // The picture shown now (null when cleared).
    QImage currentImage() const;
    // Pictures received since construction.
    qint64 frameCount() const;

protected:
    VideoRenderer() = default;
    // Called after each receive(); a widget renderer repaints.
    virtual void onImageChanged() {}

private:
    friend class AVPlayer;
    AVPlayer *m_player = nullptr;
    QImage m_image;
    qint64 m_frames = 0;
};

} // namespace QtAV
