#pragma once

#include <QImage>
#include <QVector>

// A few ARGB32 pictures of one size whose pixels are written again once
// nobody holds them any more: a new picture of the same size then costs no
// fresh (page-faulting) allocation. The pool's owner writes into the picture
// that `acquire` returns and hands out copies of it; copies share the pixels
// (QImage's implicit sharing), and a picture is taken again only when the pool
// holds the last reference, whichever thread let go of the others.
// Used by one thread at a time.
class ZmPicturePool
{
public:
    explicit ZmPicturePool(int capacity);

    // A picture of this size that nobody else shares, to be written in place;
    // valid until the next call. Null when no memory is left.
    QImage *acquire(int width, int height);

    int size() const { return m_pictures.size(); }

private:
    QVector<QImage> m_pictures;
    QImage m_spare; // beyond the capacity: a picture of its own each time
    int m_capacity;
};
