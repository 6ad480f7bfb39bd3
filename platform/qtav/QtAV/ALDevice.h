#pragma once

#include <QString>

namespace QtAV {

// The process-wide OpenAL device and context, shared by every sound output of
// the program (the player library and the local player). The first user
// opens the default device and makes a context current; the last one to
// leave closes both.
class ALDevice
{
public:
    enum Result { Ok, OpenFailed, ContextFailed };

    // Counts one more user, opening the device first when none is open. On
    // ContextFailed, *errorCode and *errorText describe the device's error.
    static Result acquire(int *errorCode = nullptr, QString *errorText = nullptr);
    // Counts one user less; the last one closes the device.
    static void release();
    // Number of current users (for diagnostics and tests).
    static int users();
};

} // namespace QtAV
