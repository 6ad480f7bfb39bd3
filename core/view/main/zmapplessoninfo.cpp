/*
 * Reads material ids and supplies the lesson clock, whose two functions can each be left empty to
 * fall back on the configured server time or the computer's date.
 */
#include "zmapplessoninfo.h"

int ZmAppLessonInfo::parseCourseware(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    bool ok = false;
    // "[12]" gives 12; "[12,13]" leaves "12,13", which fails and gives 0.
    const int id = digits.toInt(&ok, 10);
    return ok ? id : 0;
}

ZmLessonClock ZmLessonClock::system()
{
    ZmLessonClock clock;
    clock.serverNow = [] { return ZmAppConfig::instance().nowTime(); };
    clock.localToday = [] { return QDate::currentDate(); };
    return clock;
}

qint64 ZmLessonClock::now() const
{
    return serverNow ? serverNow() : ZmAppConfig::instance().nowTime();
}

QDate ZmLessonClock::today() const
{
    return localToday ? localToday() : QDate::currentDate();
}
