#pragma once

#include <QString>

// Names of the classroom's bus events.
namespace ZmRoomEvents {
// RmAnyContent<bool>: the classroom window was minimised (true) or restored (false).
inline QString roomSizeChanged() { return QStringLiteral("EVT_ROOMSIZE_CHANGED"); }
// RmAnyContent<QVariantMap> {"sender", "color"}: the drawing colour of a participant.
inline QString rcvColor() { return QStringLiteral("EVT_RCV_COLOR"); }
// RmAnyContent<bool>: the own hand was raised (true) or lowered.
inline QString showHandup() { return QStringLiteral("EVT_SHOW_HANDUP"); }
// RmAnyContent<QString>: JSON text {"action", "id", "info"}: the classroom ends.
inline QString roomEvent() { return QStringLiteral("EVT_ROOM_EVENT"); }
} // namespace ZmRoomEvents
