#pragma once

// Test mode of the recorder: every call of libmedia.h is recorded as text
// ("libmedia_start_record(/path/a.mp4,15,0)") and nothing is captured or
// written. Off by default.

#include "media_global.h"

#include <functional>
#include <string>
#include <vector>

MEDIA_EXPORT void libmedia_set_test_mode(bool on);
MEDIA_EXPORT std::vector<std::string> libmedia_test_calls();
MEDIA_EXPORT void libmedia_test_clear_calls();
// What libmedia_startup returns in test mode (default 1).
MEDIA_EXPORT void libmedia_test_set_startup_result(int result);
// Called with each recorded call as it happens (in the calling thread, with
// the library's lock held: the observer must not call the library).
MEDIA_EXPORT void libmedia_test_set_observer(std::function<void(const std::string &call)> observer);
