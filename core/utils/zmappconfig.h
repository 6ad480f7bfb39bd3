#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

class ZmHttpRequest;

// Update offer of the login reply ("verDet").
struct ZmAppUpdateInfo
{
    QString externalLink;
    QString versionDesc;
    QString versionName;
    int updateStatus = 0;
};

// One user: the signed-in user or a member of the current class.
struct ZmAppUserInfo
{
    int type = -1;             // 0 teacher, 1 student, 3 supervisor, -1 none
    QString name;
    QString profilePictureUrl;
    QString agoraToken;        // signalling sign-in token (signed-in user only)
    QString infoJson;          // raw student information reply (students only)
    int id = 0;                // id on the server
    int uid = 0;               // id * 8 + type: the key of every member look-up
    int age = 0;
    bool online = false;       // present in the live channel
};

// The class being entered or attended.
struct ZmClassRoomInfo
{
    QString roomId;            // lesson id as decimal text
    QString lessonName;
    QString channelKey;
    qint64 startTime = 0;      // ms since the epoch
    qint64 endTime = 0;
    QVector<ZmAppUserInfo> members; // teacher first, then the students
    int materialId = 0;
    bool handUp = false;
    bool isExperience = false;
    QVector<int> paintEnaList; // uids allowed to draw
    QVector<int> micDisList;   // uids whose microphone is off
    QMap<int, int> prize;      // reward count by uid
};

Q_DECLARE_METATYPE(ZmAppUserInfo)
Q_DECLARE_METATYPE(ZmClassRoomInfo)

// State of the running session. GUI thread only.
class ZmAppConfig : public QObject
{
    Q_OBJECT
public:
    explicit ZmAppConfig(QObject *parent = nullptr);
    ~ZmAppConfig() override;

    // The process-wide session state, made on first use and never destroyed.
    static ZmAppConfig &instance();

    ZmAppUserInfo &userInfo();
    void setUserInfo(const ZmAppUserInfo &info);

    ZmAppUpdateInfo &updateInfo();
    void setUpdateInfo(const ZmAppUpdateInfo &info);

    ZmClassRoomInfo &classInfo();
    void setClassInfo(const ZmClassRoomInfo &info);

    QVector<ZmAppUserInfo> &classMembers();
    ZmAppUserInfo teacherInfo() const;
    ZmAppUserInfo memberInfo(int uid) const;
    void updateMemberInfo(const ZmAppUserInfo &info);

    // The start-up options file (JSON object beside the program). It carries
    // keys, passwords and addresses: never log its values.
    void setStartupOptions(const QJsonObject &options);
    QJsonObject startupOptions() const;
    // The option as text (numbers and booleans converted); empty when absent.
    QString startupOption(const QString &key) const;

    // Server clock: the server's present time in ms since the epoch, 0 until
    // the first server-time reply (the first call asks for it).
    qint64 nowTime();

signals:
    void onNowTimeChanged();

private:
    void onRequestNowTimeSuccess(const QString &response);
    void onRequestNowTimeFail(int errType, int errCode, const QString &err);

    ZmAppUpdateInfo m_updateInfo;
    ZmAppUserInfo m_userInfo;
    // server clock
    qint64 m_serverTimeMs = 0;                   // server time at synchronisation; 0: not synchronised
    qint64 m_localTimeMs = 0;                    // local time at synchronisation
    ZmHttpRequest *m_nowTimeRequest = nullptr;   // pending request (deletes itself)
    ZmClassRoomInfo m_classInfo;
    QJsonObject m_startupOptions;
};
