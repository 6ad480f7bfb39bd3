#pragma once

#include <QString>

// The calls into the class session that the courseware overlays make: the
// live channel state and the audio mixing of page sound into the lesson.
// The default forwards to the class session; tests install their own.
class ZmWebMediaSession
{
public:
    virtual ~ZmWebMediaSession();

    virtual bool isInChannel() = 0;
    virtual void startAudioMixing(const QString &file, bool flag) = 0;
    virtual void pauseAudioMixing() = 0;
    virtual void resumeAudioMixing() = 0;
    virtual void stopAudioMixing() = 0;
    virtual QString audioMixingFile() = 0;
    virtual int audioMixingPosition() = 0;

    // The session in use: the installed one, else the class session.
    static ZmWebMediaSession &current();
    // Installs a replacement (not owned); null restores the class session.
    static void install(ZmWebMediaSession *session);
};
