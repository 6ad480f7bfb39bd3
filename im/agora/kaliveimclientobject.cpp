/*
 * Defines only the constructor and destructor; moc supplies the signal bodies.
 */
#include "kaliveimclientobject.h"

KaLiveImClientObject::KaLiveImClientObject(QObject *parent) : QObject(parent) {}

KaLiveImClientObject::~KaLiveImClientObject() = default;
