#include "zmagoralivenotify.h"

#include "zmagoralivemanager.h"
#include "zmagoralivemessagehandler.h"

ZmAgoraLiveNotify &ZmAgoraLiveNotify::instance()
{
    static ZmAgoraLiveNotify hub;
    return hub;
}

ZmAgoraLiveNotify::ZmAgoraLiveNotify() = default;

ZmAgoraLiveNotify::~ZmAgoraLiveNotify() = default;

void ZmAgoraLiveNotify::addMessageHandler(ZmAgoraLiveMessageHandler *handler)
{
    if (handler && !m_handlers.contains(handler))
        m_handlers.append(handler);
}

void ZmAgoraLiveNotify::removeMessageHandler(ZmAgoraLiveMessageHandler *handler)
{
    const int index = m_handlers.indexOf(handler);
    if (index < 0)
        return;
    m_handlers.remove(index);
    // A walk that has not passed the removed handler yet keeps its place; one
    // at or past it steps back by one so that the next handler is not skipped.
    for (int *walk : qAsConst(m_walks)) {
        if (index <= *walk)
            --*walk;
    }
}

void ZmAgoraLiveNotify::dispatchMessage(const QString &type, const QVariantMap &content, int sender,
                                        int userId)
{
    dispatchMessage(type, content, sender, userId, SenderClaimed);
}

void ZmAgoraLiveNotify::dispatchMessage(const QString &type, const QVariantMap &content, int sender,
                                        int userId, SenderTrust trust)
{
    const bool outerVouched = m_senderVouched;
    int index = 0;
    m_walks.append(&index);
    // The count is read anew before each step: handlers may register or
    // unregister (themselves or others) while they handle the message.
    for (; index < m_handlers.size(); ++index) {
        ZmAgoraLiveMessageHandler *handler = m_handlers.at(index);
        if (!handler->accepts(type))
            continue;
        const bool needsVouched = handler->requiresVouchedSender(type, content);
        if (trust == SenderClaimed && needsVouched)
            continue;
        if (trust == SenderVouchedLate && !needsVouched)
            continue; // had the claimed copy already
        m_senderVouched = trust != SenderClaimed;
        handler->handle(type, content, sender, userId);
    }
    m_walks.removeOne(&index);
    m_senderVouched = outerVouched;
}

bool ZmAgoraLiveNotify::isSenderVouched() const
{
    return m_senderVouched;
}

void ZmAgoraLiveNotify::sendMessage(const QString &type, const QString &contentJson, int userId)
{
    ZmAgoraLiveManager::instance().sendMessage(type, contentJson, userId);
}
