/*
 * Defines the client interface's virtual destructor in one translation unit.
 */
#include "ikaliveimagoraclient.h"

IKaLiveImAgoraClient::~IKaLiveImAgoraClient() = default;
