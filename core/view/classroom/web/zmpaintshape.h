#pragma once

#include <QColor>
#include <QMetaType>
#include <QPoint>
#include <QString>
#include <QVector>

// One shape drawn over a courseware page: a pen stroke or a short text.
struct ZmPaintShape
{
    int type = 0;           // 0 pen stroke, 1 text
    QColor color;
    QVector<QPoint> points; // stroke: sampled positions in canvas pixels; text: the baseline start
    QString text;           // text shapes only
    int width = 0;          // pen width of a stroke in pixels; not used by text
    int page = 0;           // courseware page the shape was drawn on
};

Q_DECLARE_METATYPE(ZmPaintShape)

// Registers ZmPaintShape under its own name, so that it can travel in
// queued signals. Safe to call more than once.
void zmRegisterPaintShape();
