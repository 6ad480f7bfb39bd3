#include "zmagoralivemanager.h"

ZmAgoraLiveManager &ZmAgoraLiveManager::instance()
{
    static ZmAgoraLiveManager manager;
    return manager;
}

ZmAgoraLiveManager::ZmAgoraLiveManager() = default;

ZmAgoraLiveManager::~ZmAgoraLiveManager() = default;

void ZmAgoraLiveManager::sendMessage(const QString &type, const QString &contentJson, int userId)
{
    // Not signed in to the signalling channel yet: the message is lost.
    Q_UNUSED(type)
    Q_UNUSED(contentJson)
    Q_UNUSED(userId)
}
