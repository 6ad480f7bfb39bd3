#pragma once

// The JSON texts of the relay's protocol, written and read as UTF-8 bytes.
//
// A request is written straight into the bytes that go on the wire, each
// string escaped once; an event is read in place: its strings are slices of
// the received frame, or (when they hold escapes) of the reader's own buffer.
// No text goes through UTF-16 or a JSON document on the way.

#include <QByteArray>

#include <cstddef>

namespace signalframe {

// Whether `data` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(const char *data, size_t size);

// Appends `text` (UTF-8) as a JSON string, quotes included. Quote, backslash
// and control characters are escaped; a malformed sequence becomes U+FFFD, so
// the result is always well-formed UTF-8.
void appendJsonString(QByteArray &out, const char *text, size_t size);

// A request: {"op":<op>,<name>:<string>,...}, every value a string.
class Request
{
public:
    explicit Request(const char *op, size_t expectedSize = 0);
    Request &add(const char *name, const char *value, size_t size);
    Request &add(const char *name, const QByteArray &value)
    {
        return add(name, value.constData(), size_t(value.size()));
    }
    QByteArray finish();

private:
    QByteArray m_text;
};

// A string of an event: exactly `size` bytes of UTF-8, not zero-terminated.
struct Slice
{
    const char *data = nullptr;
    unsigned int size = 0;
    bool present = false;

    bool operator==(const char *text) const;
};

// The fields of a relay event that the client reads. Fields of other names,
// and values of other types than those expected, are passed over.
struct Event
{
    Slice ev;
    Slice channel;
    Slice from;
    Slice text;
    Slice id;
    Slice account;
    Slice attrs; // the JSON text of "attrs" when it is an object
    long long code = 0;
    long long uid = 0;
    bool online = false;
};

class EventReader
{
public:
    // Nesting of arrays and objects deeper than this is refused.
    static const int kMaxDepth = 256;

    // Reads one frame, which must be a single well-formed JSON object in
    // well-formed UTF-8. False (and `out` unusable) otherwise. The slices stay
    // valid until the next call and while `frame` lives.
    bool read(const char *frame, size_t size, Event &out);

private:
    QByteArray m_unescaped;
};

} // namespace signalframe
