#include "zmpicturepool.h"

#include <atomic>

ZmPicturePool::ZmPicturePool(int capacity)
    : m_capacity(capacity)
{
}

QImage *ZmPicturePool::acquire(int width, int height)
{
    const QSize size(width, height);
    for (int i = 0; i < m_pictures.size();) {
        QImage &picture = m_pictures[i];
        if (!picture.isDetached()) {
            ++i;
            continue;
        }
        if (picture.size() != size) {
            m_pictures.removeAt(i); // another file or stream: its pictures go
            continue;
        }
        // The last other holder let go on its own thread: see its writes first.
        std::atomic_thread_fence(std::memory_order_acquire);
        return &picture;
    }
    QImage fresh(size, QImage::Format_ARGB32);
    if (fresh.isNull())
        return nullptr;
    if (m_pictures.size() < m_capacity) {
        m_pictures.append(fresh);
        return &m_pictures.last();
    }
    m_spare = fresh;
    return &m_spare;
}
