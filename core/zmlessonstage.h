#pragma once

class QDialog;

// The lesson side of the program: the main window with the road into a
// lesson, the classroom, the live engines and the media libraries behind it. The program loads it
// from a module beside its own file the first time it is needed, so that the
// login window comes up without those libraries; the tests link it in.
struct ZmLessonStageApi
{
    // Creates the main window (a ZmMainWidget) without parent, not shown.
    QDialog *(*createMainWindow)();
};

// The name of the one function that the module exports.
#define ZM_LESSON_STAGE_ENTRY "zmLessonStageApi"

extern "C" const ZmLessonStageApi *zmLessonStageApi();

namespace ZmLessonStage {
// The lesson side, loaded on the first call; null (and a logged reason) when
// it cannot be loaded. GUI thread only.
const ZmLessonStageApi *api();
} // namespace ZmLessonStage
