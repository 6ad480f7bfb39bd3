/*
 * Routes the overlays' channel and audio mixing calls to the live manager, or to a replacement
 * while one is installed. Callers ask current() for the session, so a change takes effect at their
 * next lookup.
 */
#include "zmwebmediasession.h"

#include "agora/zmagoralivemanager.h"

namespace {

// The class session itself.
class ZmClassSessionMedia : public ZmWebMediaSession
{
public:
    bool isInChannel() override { return ZmAgoraLiveManager::instance().isInChannel(); }
    void startAudioMixing(const QString &file, bool flag) override
    {
        ZmAgoraLiveManager::instance().startAudioMixing(file, flag);
    }
    void pauseAudioMixing() override { ZmAgoraLiveManager::instance().pauseAudioMixing(); }
    void resumeAudioMixing() override { ZmAgoraLiveManager::instance().resumeAudioMixing(); }
    void stopAudioMixing() override { ZmAgoraLiveManager::instance().stopAudioMixing(); }
    QString audioMixingFile() override { return ZmAgoraLiveManager::instance().audioMixingFile(); }
    int audioMixingPosition() override { return ZmAgoraLiveManager::instance().audioMixingPosition(); }
};

ZmWebMediaSession *g_installed = nullptr;

} // namespace

ZmWebMediaSession::~ZmWebMediaSession() = default;

ZmWebMediaSession &ZmWebMediaSession::current()
{
    if (g_installed)
        return *g_installed;
    // Built on first need. It keeps no state of its own, so switching to a replacement and back
    // loses nothing.
    static ZmClassSessionMedia session;
    return session;
}

void ZmWebMediaSession::install(ZmWebMediaSession *session)
{
    // The caller must keep the object alive until another one or null is installed.
    g_installed = session;
}
