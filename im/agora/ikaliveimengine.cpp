/*
 * Defines the engine interface's virtual destructor in one translation unit.
 */
#include "ikaliveimengine.h"

IKaLiveImEngine::~IKaLiveImEngine() = default;
