// Records a window (or the screen) with the recorder library for a given time:
//   zm_media_record --out FILE [--title TITLE] [--seconds N] [--fps N]
//                   [--audio NAME] [--screen] [--no-audio]
// Prints the figures of the recording as one line of "key=value" pairs.
// With --seconds 0 it records until it is killed (a file left behind by a
// killed recorder must still play).
#include "libmedia.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    std::string out, title, audio;
    int seconds = 5, fps = 15, flags = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--out" && hasValue)
            out = argv[++i];
        else if (a == "--title" && hasValue)
            title = argv[++i];
        else if (a == "--audio" && hasValue)
            audio = argv[++i];
        else if (a == "--seconds" && hasValue)
            seconds = atoi(argv[++i]);
        else if (a == "--fps" && hasValue)
            fps = atoi(argv[++i]);
        else if (a == "--screen")
            flags |= LIBMEDIA_FLAG_SCREEN;
        else if (a == "--no-audio")
            flags |= LIBMEDIA_FLAG_NO_AUDIO;
        else {
            fprintf(stderr, "unknown argument: %s\n", a.c_str());
            return 2;
        }
    }
    if (out.empty() || !libmedia_startup())
        return 2;
    libmedia_set_audioin(audio.c_str());
    libmedia_set_record_window_titile(title.c_str());
    if (!libmedia_start_record(out.c_str(), fps, flags))
        return 1;
    printf("started\n");
    fflush(stdout);
    if (seconds <= 0) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    libmedia_stop_record(1);
    LibMediaStats st{};
    libmedia_get_stats(&st);
    printf("width=%d height=%d frames=%lld encoded=%lld dropped=%lld black=%lld samples=%lld failed=%d\n", st.width,
           st.height, st.framesWritten, st.framesEncoded, st.framesDropped, st.framesBlack, st.audioSamples, st.failed);
    return st.failed ? 1 : 0;
}
