#pragma once

#include "QtAV/VideoRenderer.h"

#include <QWidget>

namespace QtAV {

// A QWidget renderer: black background, the picture scaled into the widget
// with its aspect ratio kept.
class WidgetRenderer : public QWidget, public VideoRenderer
{
    Q_OBJECT
public:
    explicit WidgetRenderer(QWidget *parent = nullptr);

    VideoRendererId id() const override;
    QWidget *widget() override;

protected:
    void onImageChanged() override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace QtAV
