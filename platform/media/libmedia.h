#pragma once

// The screen and audio recorder: records one window, found by its title, and
// one audio input into an MP4 file (H.264 video, AAC sound).
//
// One recording at a time per process. Every function may be called from any
// thread; the recording itself runs on threads of the library.
//
// The file is written as a fragmented MP4 (one fragment per second of video),
// so a file whose recording ended without libmedia_stop_record (a crash of the
// process) still plays up to its last complete fragment; a stop writes the
// index at the end and closes the file.

#include "media_global.h"

#ifdef __cplusplus
extern "C" {
#endif

// Checks that the encoders exist. Returns 1 when recording is possible, else 0.
MEDIA_EXPORT int libmedia_startup(void);

// The audio input by name (Latin-1 text). The library's own inputs
// "Tone microphone" (a 440 Hz tone) and "Silent microphone" are always there;
// other names are looked up among the capture devices of the system (first
// an exact match, then a device whose name contains the text); when none
// matches, the system's default capture device is used, and silence when
// there is none. An empty name or null selects the default. Returns 1.
MEDIA_EXPORT int libmedia_set_audioin(const char *name);

// The title (UTF-8) of the window to record. Returns 1.
MEDIA_EXPORT int libmedia_set_record_window_titile(const char *title);

// Starts a recording into `path` (UTF-8) at `fps` pictures a second (1..60;
// others become 15). `flags`: 0 records the titled window; LIBMEDIA_FLAG_SCREEN
// records the whole screen; LIBMEDIA_FLAG_NO_AUDIO leaves the sound out.
// The picture size is the window's size at the start (even numbers); later
// sizes are scaled into it. While the window cannot be found (no X display,
// no such title) the pictures are black. Returns 1 when the recording runs;
// 0 when one runs already (it goes on unchanged) or the file cannot be
// written.
MEDIA_EXPORT int libmedia_start_record(const char *path, int fps, int flags);

// Stops the running recording. `wait` non-zero: returns when the file is
// complete and closed; 0: returns at once and the file is completed in the
// background (a later start waits for it). Returns 1 when a recording was
// stopped, 0 when none ran.
MEDIA_EXPORT int libmedia_stop_record(int wait);

#define LIBMEDIA_FLAG_SCREEN 1
#define LIBMEDIA_FLAG_NO_AUDIO 2

// Figures of the running or last recording.
typedef struct LibMediaStats
{
    int running;              // 1 while a recording runs
    int width, height;        // picture size of the file
    long long framesWritten;  // picture times in the file (fps a second of recording)
    long long framesDropped;  // picture times filled with the previous picture because capture or encoding was late
    long long framesBlack;    // pictures written black (window not found)
    long long audioSamples;   // sound samples encoded (48000 a second, mono)
    int failed;               // 1 when writing the file failed; the recording then ended
    long long framesEncoded;  // pictures encoded: those that differ from the one before, and a key
                              // picture a second; at the other times the picture before stays on
} LibMediaStats;

MEDIA_EXPORT void libmedia_get_stats(LibMediaStats *stats);

#ifdef __cplusplus
}
#endif
