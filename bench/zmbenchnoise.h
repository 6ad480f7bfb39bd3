/*
 * A 64-bit xorshift generator whose single state word feeds all methods, so equal data needs the
 * same seed and the same order of calls.
 */
#pragma once

// Reproducible filler for the benchmarks' courseware packages: random bytes
// (pictures, media) and page-like text.

#include <QByteArray>

#include <cstdint>
#include <cstring>

class Noise
{
public:
    // Xorshift would stay at 0 forever, so the lowest bit is set; seeds 2 and 3 therefore give the
    // same sequence.
    explicit Noise(uint64_t seed) : m_state(seed | 1) {}
    uint64_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    QByteArray bytes(int size)
    {
        QByteArray out(size, Qt::Uninitialized);
        int i = 0;
        for (; i + 8 <= size; i += 8) {
            const uint64_t v = next();
            memcpy(out.data() + i, &v, 8);
        }
        for (; i < size; ++i)
            out[i] = char(next());
        return out;
    }
    QByteArray text(int size)
    {
        static const char *const words[] = {"<div class=\"page\">", "</div>", "<span>", "</span>", "lesson",
                                            "courseware", "function", "var", "return", "slide", "audio",
                                            "animation", "{", "}", ";", "\n", "play()", "stop()", "teacher"};
        QByteArray out;
        // The last word may overshoot by up to 18 bytes, which the spare 32 cover.
        out.reserve(size + 32);
        while (out.size() < size) {
            out += words[next() % (sizeof(words) / sizeof(words[0]))];
            out += ' ';
        }
        out.truncate(size);
        return out;
    }
    // Both ends are included: range(5, 8) adds 0..3 to 5. `hi` must not be below `lo`.
    int range(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }

private:
    uint64_t m_state;
};
