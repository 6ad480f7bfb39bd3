#include "zmlessonstage.h"

// Builds that link the lesson side in (the tests) call it directly.
const ZmLessonStageApi *ZmLessonStage::api()
{
    return zmLessonStageApi();
}
