#include "zmlessonstage.h"

#include "view/main/zmmainwidget.h"

#include <QtAV/QtAV_Global.h>

namespace {

QDialog *createMainWindow()
{
    return new ZmMainWidget;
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
    static const ZmLessonStageApi api{&createMainWindow};
    return &api;
}
