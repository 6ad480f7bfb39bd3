#pragma once

#include <QMetaType>
#include <QString>

// One media overlay of a courseware page. Positions and sizes are in
// ten-thousandths of the web view: x and w of its width, y and h of its height.
struct ZmWebItemInfo
{
    int page = 0;
    int frame = 0; // step within the page
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    QString id;     // element id in the page; the key items are found by
    QString path;   // full file path: the courseware folder followed by data
    QString data;   // the file as the overlay list gives it, starting with "/"
    QString webKey; // empty for listed overlays; the element id for page videos
    int type = 0;   // 0 video, 1 image, 2 animated gif
};

Q_DECLARE_METATYPE(ZmWebItemInfo)
