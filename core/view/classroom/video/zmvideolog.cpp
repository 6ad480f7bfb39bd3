#include "zmvideolog.h"

Q_LOGGING_CATEGORY(lcVideo, "zm.video")
