#pragma once

// Writes a whole buffer to a descriptor with write(2) alone, so that it can
// be used while a crash is being reported. Gives up on the first real error.

#include <cerrno>
#include <cstddef>

#include <unistd.h>

inline void zmCrashWriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}
