#pragma once

#include <QObject>
#include <QString>

// The class session: the one entry point through which the program runs a
// live lesson. GUI thread only.
class ZmAgoraLiveManager : public QObject
{
    Q_OBJECT
public:
    // The process-wide session, built on first use, destroyed at process exit.
    static ZmAgoraLiveManager &instance();

    // Sends a classroom message to `userId` (0: everybody).
    void sendMessage(const QString &type, const QString &contentJson, int userId);

private:
    ZmAgoraLiveManager();
    ~ZmAgoraLiveManager() override;
};
