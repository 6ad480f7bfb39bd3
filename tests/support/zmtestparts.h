#pragma once

#include <QObject>

namespace ZmTest {

// A part of a window, found among its descendants by its object name; the
// test stops when there is none (a renamed part in a form).
template<typename T>
T *part(QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no part named %s", name);
    return found;
}

} // namespace ZmTest
