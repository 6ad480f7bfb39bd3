/*
 * Defines only the constructor and destructor; moc supplies the signal bodies.
 */
#include "kaliveimobject.h"

KaLiveImObject::KaLiveImObject(QObject *parent) : QObject(parent) {}

KaLiveImObject::~KaLiveImObject() = default;
