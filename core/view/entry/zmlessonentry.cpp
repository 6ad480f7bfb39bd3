/*
 * Runs a lesson entry as a chain of asynchronous steps, each started by the answer to the one
 * before: lesson detail, material download if needed, channel key, signalling sign-in, classroom
 * window. m_lessonId doubles as the state: it is nonzero while an entry is under way, and replies
 * or material changes that find it zero are dropped. m_detail, m_materialId and m_channelKey hold
 * the results until joinClass() builds the class record in ZmAppConfig from them. fail() ends a
 * broken attempt, and a "close" room event ends an open classroom.
 */
#include "zmlessonentry.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "view/classroom/room/qclassroomwidget.h"
#include "view/classroom/zmroomevents.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/zmloginwidget.h"
#include "view/zmmessagebox.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>

Q_LOGGING_CATEGORY(lcEntry, "zm.entry")

namespace {

QString option(const char *key)
{
    return ZmAppConfig::instance().startupOption(QString::fromLatin1(key));
}

QJsonObject replyData(const QString &reply)
{
    // Text that is no JSON, a missing "data" or one of another type all end as an empty object, so
    // callers need only one check.
    return QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("data")).toObject();
}

// The lesson's courseware field: the material ids as JSON text, "[1]".
int firstMaterialId(const QJsonValue &courseware)
{
    const QJsonArray ids = QJsonDocument::fromJson(courseware.toString().toUtf8()).array();
    // "[12,15]" gives 12; an empty text or "[]" gives 0, which means no courseware. An id written
    // as a JSON string also gives 0, because toInt() does not convert strings.
    return ids.isEmpty() ? 0 : ids.first().toInt();
}

} // namespace

ZmLessonEntry::ZmLessonEntry(QObject *parent) : QObject(parent)
{
    RmEventDispatcher::instance().registEvent(ZmRoomEvents::roomEvent(), &ZmLessonEntry::onRoomEvent, this);
}

ZmLessonEntry::~ZmLessonEntry()
{
    RmEventDispatcher::instance().removeEvent(ZmRoomEvents::roomEvent(), &ZmLessonEntry::onRoomEvent, this);
    delete m_classRoom;
}

void ZmLessonEntry::signIn(ZmLoginWidget *login)
{
    QPointer<ZmLoginWidget> window(login);
    // The QPointer covers a login window that is gone before the timer fires, and passing this as
    // context cancels the call if the entry object is destroyed first.
    QTimer::singleShot(0, this, [window] {
        if (!window)
            return;
        auto *account = window->findChild<QLineEdit *>(QStringLiteral("loginAccountText"));
        auto *password = window->findChild<QLineEdit *>(QStringLiteral("loginPasswordText"));
        auto *button = window->findChild<QPushButton *>(QStringLiteral("btnLogin"));
        if (!account || !password || !button)
            return;
        account->setText(option("lessonEntryAccount"));
        password->setText(option("lessonEntryPassword"));
        button->click();
    });
}

void ZmLessonEntry::enter(QWidget *mainWindow)
{
    // One entry at a time: m_lessonId blocks a second call while the steps run, m_classRoom while
    // the classroom is open. The account data read below must already be there, so this comes
    // after the sign-in.
    if (m_lessonId != 0 || m_classRoom)
        return;
    m_mainWindow = mainWindow;
    m_lessonId = option("lessonEntryId").toInt();
    m_detail = QJsonObject();
    m_channelKey.clear();

    const ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    QString appId = option("liveAppId");
    if (appId.isEmpty())
        appId = QStringLiteral("zemiko");
    ZmAgoraLiveManager::instance().init(appId, user.agoraToken,
                                        {user.name, QStringLiteral("WIN32"), QString::number(user.uid),
                                         QSysInfo::prettyProductName(), QString(), QStringLiteral("3.4.3")});

    qCInfo(lcEntry) << "entering lesson" << m_lessonId;
    ZmHttpRequest *request = apiCourseLessonDetail(m_lessonId);
    connect(request, &ZmHttpRequest::onSuccess, this, &ZmLessonEntry::onDetailReply);
    connect(request, &ZmHttpRequest::onFail, this, [this] { fail(QStringLiteral("request lesson info failed !")); });
}

void ZmLessonEntry::fail(const QString &text)
{
    qCWarning(lcEntry).noquote() << "lesson entry failed:" << text;
    // Cleared before the message is shown, so the attempt is already over by then and enter()
    // accepts a new one.
    m_lessonId = 0;
    ZmMessageBox::ask(text);
}

void ZmLessonEntry::onDetailReply(const QString &reply)
{
    if (m_lessonId == 0)
        return;
    const QJsonObject data = replyData(reply);
    if (data.isEmpty()) {
        fail(QStringLiteral("request lesson info failed !"));
        return;
    }
    m_detail = data;
    m_materialId = firstMaterialId(data.value(QStringLiteral("lesson")).toObject().value(QStringLiteral("courseware")));
    ZmMaterialManager *materials = ZmMaterialManager::instance();
    // Without courseware, or with it ready, the chain goes straight on to the channel key.
    // Otherwise it pauses here and onMaterialChanged() resumes it; the unique connection keeps one
    // change from being handled twice.
    if (m_materialId > 0 && materials->getMaterialInfo(m_materialId).status != ZmMaterialInfo::Ready) {
        connect(materials, &ZmMaterialManager::onMaterialInfoChanged, this, &ZmLessonEntry::onMaterialChanged,
                Qt::UniqueConnection);
        materials->downloadNow(m_materialId);
        return;
    }
    requestChannelKey();
}

void ZmLessonEntry::onMaterialChanged(int materialId)
{
    if (m_lessonId == 0 || materialId != m_materialId)
        return;
    const int status = ZmMaterialManager::instance()->getMaterialInfo(materialId).status;
    if (status == ZmMaterialInfo::Ready) {
        // Disconnected before going on, since a further change signal for the ready material would
        // request a second channel key. Statuses other than ready and the two failures leave the
        // watch in place.
        disconnect(ZmMaterialManager::instance(), &ZmMaterialManager::onMaterialInfoChanged, this,
                   &ZmLessonEntry::onMaterialChanged);
        requestChannelKey();
    } else if (status == ZmMaterialInfo::InfoFailed || status == ZmMaterialInfo::Failed) {
        disconnect(ZmMaterialManager::instance(), &ZmMaterialManager::onMaterialInfoChanged, this,
                   &ZmLessonEntry::onMaterialChanged);
        fail(QStringLiteral("PPT download failed"));
    }
}

void ZmLessonEntry::requestChannelKey()
{
    ZmHttpRequest *request = apiCourseLessonAgoraEnter(m_lessonId, ZmAppConfig::instance().userInfo().uid);
    connect(request, &ZmHttpRequest::onSuccess, this, &ZmLessonEntry::onChannelKeyReply);
    connect(request, &ZmHttpRequest::onFail, this,
            [this] { fail(QStringLiteral("request agora channelkey failed !")); });
}

void ZmLessonEntry::onChannelKeyReply(const QString &reply)
{
    if (m_lessonId == 0)
        return;
    m_channelKey = replyData(reply).value(QStringLiteral("channelKey")).toString();
    if (m_channelKey.isEmpty()) {
        fail(QStringLiteral("request agora token failed !"));
        return;
    }
    joinClass();
}

void ZmLessonEntry::joinClass()
{
    const QJsonObject &data = m_detail;
    const QJsonObject lesson = data.value(QStringLiteral("lesson")).toObject();
    ZmClassRoomInfo room;
    room.roomId = QString::number(m_lessonId);
    room.lessonName = lesson.value(QStringLiteral("englishName")).toString();
    // Read as a double because toInt() returns 0 for values beyond the 32-bit range, while a
    // double holds whole numbers exactly up to 2^53.
    room.startTime = qint64(lesson.value(QStringLiteral("startTime")).toDouble());
    room.endTime = qint64(lesson.value(QStringLiteral("endTime")).toDouble());
    room.channelKey = m_channelKey;
    room.materialId = m_materialId;
    room.isExperience = data.value(QStringLiteral("type")).toString() == QLatin1String("experience");
    const QJsonObject teacherJson = data.value(QStringLiteral("teacher")).toObject();
    ZmAppUserInfo teacher;
    teacher.type = 0;
    teacher.id = teacherJson.value(QStringLiteral("id")).toInt();
    // The uid is the id times 8 plus the type, so a teacher and a student with the same id stay
    // apart: id 12 gives 96 for the teacher and 97 for the student.
    teacher.uid = teacher.id * 8;
    teacher.name = teacherJson.value(QStringLiteral("firstName")).toString();
    room.members.append(teacher);
    for (const QJsonValue &v : data.value(QStringLiteral("studentList")).toArray()) {
        const QJsonObject s = v.toObject();
        ZmAppUserInfo student;
        student.type = 1;
        student.id = s.value(QStringLiteral("id")).toInt();
        student.uid = student.id * 8 + 1;
        student.name = s.value(QStringLiteral("englishName")).toString();
        room.members.append(student);
    }
    // Stored before the sign-in starts, because onImJoinSuccess() reads the room id and channel
    // key back from here.
    ZmAppConfig::instance().setClassInfo(room);

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    // Connected before the sign-in call so that even an immediate answer is caught.
    connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, this, &ZmLessonEntry::onImJoinSuccess);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed, this, &ZmLessonEntry::onImJoinFailed);
    ZmAgoraLiveManager::instance().loginSignalChannel(room.roomId, room.channelKey);
}

void ZmLessonEntry::stopWatchingImJoin()
{
    // Both signals are dropped whichever one came; if they stayed connected, a later sign-in
    // success would open another classroom window.
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    disconnect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess, this, &ZmLessonEntry::onImJoinSuccess);
    disconnect(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed, this, &ZmLessonEntry::onImJoinFailed);
}

void ZmLessonEntry::onImJoinSuccess()
{
    stopWatchingImJoin();
    m_lessonId = 0;

    const ZmClassRoomInfo room = ZmAppConfig::instance().classInfo();
    const ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    ZmAgoraLiveManager::instance().joinVideoChannel(room.roomId, room.channelKey);
    // Users who are neither teacher (0) nor student (1) join with their own audio and video muted.
    if (user.type != 0 && user.type != 1) {
        ZmAgoraLiveManager::instance().muteAudio(true, user.uid);
        ZmAgoraLiveManager::instance().muteVideo(true, user.uid);
    }
    int screen = 0;
    if (m_mainWindow) {
        // The screen is looked up while the main window is still visible, so the classroom opens
        // on the same one. screenNumber() can return -1, which qMax() below turns into screen 0.
        screen = QApplication::desktop()->screenNumber(m_mainWindow);
        m_mainWindow->hide();
    }
    m_classRoom = new QClassRoomWidget;
    m_classRoom->showOnScreen(qMax(0, screen));
}

void ZmLessonEntry::onImJoinFailed()
{
    stopWatchingImJoin();
    fail(QStringLiteral("Can't enter classroom now , suggest re-login ! "));
}

void ZmLessonEntry::onRoomEvent(const QString &name, const RmAny &data)
{
    Q_UNUSED(name)
    const QJsonObject event = QJsonDocument::fromJson(data.value<QString>().toUtf8()).object();
    // Text that cannot be parsed yields an empty action and is ignored like any other action than
    // "close".
    if (event.value(QStringLiteral("action")).toString() != QLatin1String("close"))
        return;
    delete m_classRoom;
    // Reset so that enter() accepts the next lesson and the destructor does not delete the window
    // twice.
    m_classRoom = nullptr;
    if (m_mainWindow)
        m_mainWindow->show();
    const QString info = event.value(QStringLiteral("info")).toString();
    if (!info.isEmpty())
        ZmMessageBox::ask(info);
}
