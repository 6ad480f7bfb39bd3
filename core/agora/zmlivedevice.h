#pragma once

#include <QMetaType>
#include <QString>

// One audio or video device of the live engine.
struct ZmLiveDevice
{
    enum Kind { Speaker = 0, Microphone = 1, Camera = 2 };

    int kind = Speaker;
    QString name;
    QString id;
    bool selected = false; // the device in use
};

Q_DECLARE_METATYPE(ZmLiveDevice)
