#pragma once

#include "media_global.h"

#ifdef __cplusplus
extern "C" {
#endif

// Whether the file at `path` (UTF-8) looks like an MP4 recording that plays:
// its top-level boxes are well formed and hold "moov" and "mdat", or (a
// fragmented recording, possibly cut short by an interrupted recorder) they
// begin with "moov" and at least one whole fragment ("moof" then "mdat").
// Returns 1 when it does, else 0 (also for a missing or unreadable file).
MEDIA_EXPORT int libmedia_is_playable_record(const char *path);

#ifdef __cplusplus
}
#endif
