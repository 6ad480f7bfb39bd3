/*
 * Keeps the session's state in one process-wide object and finds members by linear search. The
 * setters replace whole records, whereas the non-const getters return references into the object,
 * so a caller can edit the state in place.
 */
#include "zmappconfig.h"

#include <QJsonValue>
#include <QVariant>

ZmAppConfig::ZmAppConfig(QObject *parent)
    : QObject(parent)
{
}

ZmAppConfig::~ZmAppConfig() = default;

ZmAppConfig &ZmAppConfig::instance()
{
    // Deliberately leaked: the process ends without destroying it.
    static ZmAppConfig *config = new ZmAppConfig;
    return *config;
}

ZmAppUserInfo &ZmAppConfig::userInfo()
{
    return m_userInfo;
}

void ZmAppConfig::setUserInfo(const ZmAppUserInfo &info)
{
    m_userInfo = info;
}

ZmAppUpdateInfo &ZmAppConfig::updateInfo()
{
    return m_updateInfo;
}

void ZmAppConfig::setUpdateInfo(const ZmAppUpdateInfo &info)
{
    m_updateInfo = info;
}

ZmClassRoomInfo &ZmAppConfig::classInfo()
{
    return m_classInfo;
}

void ZmAppConfig::setClassInfo(const ZmClassRoomInfo &info)
{
    m_classInfo = info;
}

QVector<ZmAppUserInfo> &ZmAppConfig::classMembers()
{
    // The list is part of m_classInfo, so setClassInfo() replaces it too; references to single
    // members do not survive that.
    return m_classInfo.members;
}

ZmAppUserInfo ZmAppConfig::teacherInfo() const
{
    for (const ZmAppUserInfo &member : m_classInfo.members) {
        if (member.type == 0)
            return member;
    }
    // Without a teacher the caller gets a default record, recognisable by type -1.
    return ZmAppUserInfo();
}

ZmAppUserInfo ZmAppConfig::memberInfo(int uid) const
{
    for (const ZmAppUserInfo &member : m_classInfo.members) {
        // The first match wins. By the uid rule, a student (type 1) with id 5 is found under 5 * 8
        // + 1 = 41.
        if (member.uid == uid)
            return member;
    }
    return ZmAppUserInfo();
}

void ZmAppConfig::updateMemberInfo(const ZmAppUserInfo &info)
{
    for (ZmAppUserInfo &member : m_classInfo.members) {
        // An unknown uid changes nothing: the record is not appended.
        if (member.uid == info.uid) {
            member = info;
            return;
        }
    }
}

void ZmAppConfig::setStartupOptions(const QJsonObject &options)
{
    m_startupOptions = options;
}

QJsonObject ZmAppConfig::startupOptions() const
{
    return m_startupOptions;
}

QString ZmAppConfig::startupOption(const QString &key) const
{
    const QJsonValue value = m_startupOptions.value(key);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        // 8080 becomes "8080" and true becomes "true"; null, arrays and objects fall to the
        // default and give an empty string.
        return value.toVariant().toString();
    default:
        return QString();
    }
}

// Its meta-object is compiled here, with the class, so that what uses only
// the configuration links nothing else of this library.
#include "moc_zmappconfig.cpp"
