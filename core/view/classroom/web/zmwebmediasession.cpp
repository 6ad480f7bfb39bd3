#include "zmwebmediasession.h"

namespace {

// Outside a class session: never in a channel, nothing mixed.
class ZmNoClassSession : public ZmWebMediaSession
{
public:
    bool isInChannel() override { return false; }
    void startAudioMixing(const QString &file, bool) override { m_file = file; }
    void pauseAudioMixing() override {}
    void resumeAudioMixing() override {}
    void stopAudioMixing() override {}
    QString audioMixingFile() override { return m_file; }
    int audioMixingPosition() override { return 0; }

private:
    QString m_file;
};

ZmWebMediaSession *g_installed = nullptr;

} // namespace

ZmWebMediaSession::~ZmWebMediaSession() = default;

ZmWebMediaSession &ZmWebMediaSession::current()
{
    if (g_installed)
        return *g_installed;
    static ZmNoClassSession session;
    return session;
}

void ZmWebMediaSession::install(ZmWebMediaSession *session)
{
    g_installed = session;
}
