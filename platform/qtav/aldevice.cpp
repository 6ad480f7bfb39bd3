/*
 * Shares one OpenAL device and context through a user count. The first acquire opens them, and the
 * release that brings the count to 0 closes them. A mutex guards all of this state, and each
 * successful acquire needs one release.
 */
#include "QtAV/ALDevice.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <QMutex>
#include <QMutexLocker>

namespace QtAV {

namespace {
QMutex g_mutex;
ALCdevice *g_device = nullptr;
ALCcontext *g_context = nullptr;
int g_users = 0;
} // namespace

ALDevice::Result ALDevice::acquire(int *errorCode, QString *errorText)
{
    QMutexLocker lock(&g_mutex);
    if (!g_device) {
        ALCdevice *device = alcOpenDevice(nullptr);
        if (!device)
            return OpenFailed;
        ALCcontext *context = alcCreateContext(device, nullptr);
        if (context)
            alcMakeContextCurrent(context);
        // Read before the clean-up, as reading clears the code and later calls may set another.
        const ALCenum err = alcGetError(device);
        if (!context || err != ALC_NO_ERROR) {
            if (errorCode)
                *errorCode = int(err);
            if (errorText)
                *errorText = QString::fromUtf8(alcGetString(device, err));
            if (context) {
                alcMakeContextCurrent(nullptr);
                alcDestroyContext(context);
            }
            alcCloseDevice(device);
            return ContextFailed;
        }
        g_device = device;
        g_context = context;
    }
    ++g_users;
    return Ok;
}

void ALDevice::release()
{
    QMutexLocker lock(&g_mutex);
    if (g_users <= 0)
        return;
    if (--g_users == 0) {
        // The order matters: a context must not be current when destroyed, and a device cannot
        // close while it has contexts.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_context);
        alcCloseDevice(g_device);
        g_context = nullptr;
        g_device = nullptr;
    }
}

int ALDevice::users()
{
    QMutexLocker lock(&g_mutex);
    return g_users;
}

} // namespace QtAV
