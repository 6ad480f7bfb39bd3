#include "zmlessonstage.h"

#include "view/entry/zmlessonentry.h"

#include <QtAV/QtAV_Global.h>

namespace {

QObject *createEntry(QObject *parent)
{
    return new ZmLessonEntry(parent);
}

void signIn(QObject *entry, ZmLoginWidget *login)
{
    static_cast<ZmLessonEntry *>(entry)->signIn(login);
}

void enter(QObject *entry, QWidget *mainWindow)
{
    static_cast<ZmLessonEntry *>(entry)->enter(mainWindow);
}

} // namespace

extern "C" Q_DECL_EXPORT const ZmLessonStageApi *zmLessonStageApi()
{
    // The media libraries' own log output stays off for the whole run; they
    // are used on this side only.
    static const bool quiet = [] {
        QtAV::setLogLevel(QtAV::LogOff);
        return true;
    }();
    Q_UNUSED(quiet)
    static const ZmLessonStageApi api{&createEntry, &signIn, &enter};
    return &api;
}
