#pragma once

#include "utils/zmappconfig.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QClassRoomWidget;
class QWidget;
class RmAny;
class ZmLoginWidget;

// A short road into one lesson, for trying the classroom before the main
// window's lesson lists exist: the start-up options "lessonEntryAccount" and
// "lessonEntryPassword" are typed into the login window and sent, and after
// the sign-in the lesson "lessonEntryId" (its teacher-lesson id) is entered
// the way the main window enters a lesson: lesson detail, courseware, channel
// key, class record, signalling sign-in, live channel, classroom window. When
// the classroom ends, the main window is shown again. GUI thread only.
class ZmLessonEntry : public QObject
{
public:
    explicit ZmLessonEntry(QObject *parent = nullptr);
    ~ZmLessonEntry() override;

    // True when the start-up options name a lesson to enter.
    static bool isConfigured()
    {
        return ZmAppConfig::instance().startupOption(QStringLiteral("lessonEntryId")).toInt() > 0;
    }

    // Types the account and the password into the login window and presses
    // its button once the window's event loop runs.
    void signIn(ZmLoginWidget *login);
    // Enters the lesson; the main window is hidden while the classroom is open.
    void enter(QWidget *mainWindow);

    QClassRoomWidget *classRoom() const { return m_classRoom; }

private:
    void fail(const QString &text);
    void onDetailReply(const QString &reply);
    void onMaterialChanged(int materialId);
    void requestChannelKey();
    void onChannelKeyReply(const QString &reply);
    void joinClass();
    // Ends the watch on the signalling sign-in that joinClass() started.
    void stopWatchingImJoin();
    void onImJoinSuccess();
    void onImJoinFailed();
    void onRoomEvent(const QString &name, const RmAny &data);

    QPointer<QWidget> m_mainWindow;
    QClassRoomWidget *m_classRoom = nullptr;
    int m_lessonId = 0;
    int m_materialId = 0;
    QJsonObject m_detail; // the lesson detail reply's data
    QString m_channelKey;
};
