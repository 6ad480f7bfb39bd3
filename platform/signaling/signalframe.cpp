/*
 * Builds JSON requests as UTF-8 bytes and reads received JSON frames without copying most of their
 * strings. Request appends to one byte array through appendJsonString, which escapes and repairs
 * text as it goes. EventReader::read first checks the whole frame as UTF-8 and sizes its buffer to
 * match, then runs a Parser over the frame, so the parser has only JSON syntax to check. The
 * parser keeps a read position in the frame and a write position in the buffer, and the slices it
 * hands out point into one or the other.
 */
#include "signalframe.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace signalframe {

namespace {

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), 0 when
// it is malformed or cut short.
size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    // The bound is tested before the byte is read, and the || chains below stop at the first
    // missing byte, so the later looks at p[1] stay inside the text.
    auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes and F5 upwards
    // would pass U+10FFFF. None of them fits a range tested here, so they reach the final return
    // of 0.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0) // overlong
            return 0;
        if (c == 0xED && p[1] >= 0xA0) // surrogate
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if (c == 0xF0 && p[1] < 0x90) // overlong
            return 0;
        if (c == 0xF4 && p[1] >= 0x90) // above U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

// Whether the 8 bytes at p are all ASCII.
inline bool asciiWord(const unsigned char *p)
{
    quint64 word;
    // Copied rather than read through a cast pointer, because p need not be aligned for a quint64.
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

// Whether any of the 8 bytes at p needs a second look in a JSON string: a
// quote, a backslash or a control character. (Bytes of 0x80 and above pass.)
inline bool plainWord(const unsigned char *p)
{
    const quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    quint64 w;
    std::memcpy(&w, p, sizeof w);
    // The XOR turns a byte equal to the quote into zero, so looking for a quote becomes looking
    // for a zero byte. The next line does the same for the backslash.
    const quint64 quote = w ^ (ones * '"');
    const quint64 backslash = w ^ (ones * '\\');
    // Subtracting sets a byte's top bit when the byte was below 0x20, or zero in the two XORed
    // words; the & ~ parts drop bytes whose top bit was set already. A borrow can wrongly mark a
    // neighbouring byte, but only when a lower byte is a real hit, so the answer for the whole
    // word stays exact.
    const quint64 special = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    // True means that none of the eight bytes is special and the caller may step over all of them.
    return (special & highs) == 0;
}

// Writes cp as one to four bytes and moves out past them. For example 0x20AC takes the three-byte
// branch and gives E2 82 AC. Surrogates are not checked for here; string() replaces them before
// calling.
void appendUtf8(char *&out, unsigned int cp)
{
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
}

const unsigned int kReplacement = 0xFFFD;

// Reads a JSON text in place. Strings without escapes are slices of the
// text; escaped ones are written, unescaped, to `out`, which has room for as
// many bytes as the text has (an unescaped string is never longer).
class Parser
{
public:
    Parser(const char *text, size_t size, char *out)
        : m_p(reinterpret_cast<const unsigned char *>(text))
        , m_end(m_p + size)
        , m_out(out)
    {
    }

    // Parses the whole text as one object. A member that appears twice overwrites the earlier
    // value, and anything but white space after the closing brace makes the read fail.
    bool event(Event &e)
    {
        space();
        if (!take('{'))
            return false;
        space();
        if (!take('}')) {
            for (;;) {
                Slice name;
                if (!memberName(name))
                    return false;
                if (!field(e, name))
                    return false;
                space();
                if (take('}'))
                    break;
                if (!take(','))
                    return false;
                space();
            }
        }
        space();
        return m_p == m_end;
    }

private:
    bool field(Event &e, const Slice &name)
    {
        Slice *text = name == "ev" ? &e.ev
            : name == "channel"    ? &e.channel
            : name == "from"       ? &e.from
            : name == "text"       ? &e.text
            : name == "id"         ? &e.id
            : name == "account"    ? &e.account
                                   : nullptr;
        if (text) {
            if (peek() == '"')
                return string(*text);
            *text = Slice();
            return skipValue(0);
        }
        if (name == "code" || name == "uid") {
            long long &number = name == "code" ? e.code : e.uid;
            number = 0;
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return integer(number);
            return skipValue(0);
        }
        if (name == "online") {
            // Only the first letter is looked at here; skipValue then insists on the full word, so
            // "tru" fails the frame instead of counting as true.
            e.online = peek() == 't';
            return skipValue(0);
        }
        if (name == "attrs") {
            const unsigned char *start = m_p;
            const bool object = peek() == '{';
            if (!skipValue(0))
                return false;
            // The slice covers the raw text from brace to brace with its escapes untouched, even
            // though skipValue has unescaped the strings inside it into the buffer on the way.
            e.attrs = object ? slice(start, m_p) : Slice();
            return true;
        }
        return skipValue(0);
    }

    static Slice slice(const unsigned char *from, const unsigned char *to)
    {
        Slice s;
        s.data = reinterpret_cast<const char *>(from);
        s.size = unsigned(to - from);
        // An empty string is present with size 0, which keeps it apart from a member that was
        // absent or of another type.
        s.present = true;
        return s;
    }

    // The end of the text gives -1, which equals no character, so callers can compare the result
    // without a bounds check of their own.
    int peek() const { return m_p == m_end ? -1 : *m_p; }

    bool take(char c)
    {
        if (m_p == m_end || *m_p != static_cast<unsigned char>(c))
            return false;
        ++m_p;
        return true;
    }

    void space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // An object member's name and its colon, with the space around them.
    bool memberName(Slice &name)
    {
        if (!string(name))
            return false;
        space();
        if (!take(':'))
            return false;
        space();
        return true;
    }

    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    bool skipValue(int depth)
    {
        switch (peek()) {
        case '"': {
            Slice ignored;
            return string(ignored);
        }
        case '{':
        case '[': {
            // Limits the recursion and with it the stack a frame can use. Members start at depth
            // 0, so a value may hold 256 nested containers, not counting the event's own object;
            // the next one is refused.
            if (depth >= EventReader::kMaxDepth)
                return false;
            const bool object = *m_p == '{';
            const char close = object ? '}' : ']';
            ++m_p;
            space();
            if (take(close))
                return true;
            for (;;) {
                if (object) {
                    Slice name;
                    if (!memberName(name))
                        return false;
                }
                if (!skipValue(depth + 1))
                    return false;
                space();
                if (take(close))
                    return true;
                // After a comma the loop demands another member or value, and neither memberName
                // nor skipValue accepts a closing bracket, so [1,] is refused.
                if (!take(','))
                    return false;
                space();
            }
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            const unsigned char *start, *end;
            return number(start, end);
        }
        }
    }

    bool digits()
    {
        const unsigned char *start = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != start;
    }

    // A JSON number; its text is [start, end).
    bool number(const unsigned char *&start, const unsigned char *&end)
    {
        start = m_p;
        take('-');
        if (take('0')) {
            // JSON allows no leading zeros: 0 and 0.5 pass, 01 does not.
            if (peek() >= '0' && peek() <= '9')
                return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        end = m_p;
        return true;
    }

    // A number that is a whole value within the range of an int, or 0.
    bool integer(long long &value)
    {
        const unsigned char *start, *end;
        if (!number(start, end))
            return false;
        value = 0;
        const size_t n = size_t(end - start);
        // Longer numbers are valid JSON but would not fit the local buffer, so they are consumed
        // and read as 0.
        if (n > 64)
            return true;
        char text[65];
        // strtod needs a terminating zero, which the frame does not have after the number.
        std::memcpy(text, start, n);
        text[n] = 0;
        const double d = std::strtod(text, nullptr);
        // 1e3 gives 1000, while 1.5 and 4e9 leave value at 0. The range test comes before the
        // cast, so an infinity from a huge exponent never reaches it.
        if (std::floor(d) == d && d >= double(std::numeric_limits<int>::min())
            && d <= double(std::numeric_limits<int>::max()))
            value = static_cast<long long>(d);
        return true;
    }

    static int hex(unsigned char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u".
    bool hex4(unsigned int &value)
    {
        if (m_end - m_p < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(m_p[i]);
            if (h < 0)
                return false;
            value = value << 4 | unsigned(h);
        }
        m_p += 4;
        return true;
    }

    // Reads a string in two stages. The scan up to the first quote or backslash copies nothing;
    // only when it stops at a backslash is the part already scanned copied to m_out and the rest
    // unescaped behind it. Raw control characters and a missing closing quote fail in both stages.
    bool string(Slice &out)
    {
        if (!take('"'))
            return false;
        const unsigned char *start = m_p;
        // The common case: no escape, a slice of the text.
        while (m_end - m_p >= 8 && plainWord(m_p))
            m_p += 8;
        while (m_p != m_end && *m_p != '"' && *m_p != '\\' && *m_p >= 0x20)
            ++m_p;
        if (m_p == m_end || *m_p < 0x20)
            return false;
        if (*m_p == '"') {
            out = slice(start, m_p);
            ++m_p;
            return true;
        }
        // m_out is not wound back after a string, so slices from earlier strings keep their bytes.
        // Skipped strings use up room too, but no string takes more than its own length in the
        // text.
        char *const first = m_out;
        std::memcpy(m_out, start, size_t(m_p - start));
        m_out += m_p - start;
        while (m_p != m_end) {
            const unsigned char c = *m_p++;
            if (c == '"') {
                out = slice(reinterpret_cast<const unsigned char *>(first),
                            reinterpret_cast<const unsigned char *>(m_out));
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                *m_out++ = char(c);
                continue;
            }
            if (m_p == m_end)
                return false;
            switch (*m_p++) {
            case '"': *m_out++ = '"'; break;
            case '\\': *m_out++ = '\\'; break;
            case '/': *m_out++ = '/'; break;
            case 'b': *m_out++ = '\b'; break;
            case 'f': *m_out++ = '\f'; break;
            case 'n': *m_out++ = '\n'; break;
            case 'r': *m_out++ = '\r'; break;
            case 't': *m_out++ = '\t'; break;
            case 'u': {
                unsigned int cp;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate counts only with its low half.
                    unsigned int low;
                    const unsigned char *mark = m_p;
                    // Both halves are needed for one character: D83D followed by DE00 gives
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u' && (m_p += 2, hex4(low))
                        && low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        m_p = mark;
                        cp = kReplacement;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = kReplacement;
                }
                appendUtf8(m_out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    const unsigned char *m_p;
    const unsigned char *const m_end;
    char *m_out;
};

} // namespace

bool isValidUtf8(const char *data, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *const end = p + size;
    while (p != end) {
        // Tried again at each position, so the fast path resumes as soon as eight ASCII bytes
        // follow a longer sequence.
        if (end - p >= 8 && asciiWord(p)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const size_t n = utf8SequenceLength(p, end);
        if (!n)
            return false;
        p += n;
    }
    return true;
}

void appendJsonString(QByteArray &out, const char *text, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const end = p + size;
    // Enough for text without escapes plus its two quotes; escapes make the array grow further.
    out.reserve(out.size() + int(size) + 2);
    out.append('"');
    while (p != end) {
        // A run that goes out as it is.
        const unsigned char *run = p;
        // Both tests are needed, since plainWord lets bytes of 0x80 and above through and those
        // must go to the UTF-8 check below.
        while (end - p >= 8 && asciiWord(p) && plainWord(p))
            p += 8;
        while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\')
            ++p;
        if (p != run)
            out.append(reinterpret_cast<const char *>(run), int(p - run));
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            const size_t n = utf8SequenceLength(p, end);
            if (n) {
                out.append(reinterpret_cast<const char *>(p), int(n));
                p += n;
            } else {
                // These are the UTF-8 bytes of U+FFFD. Only one input byte is dropped for each, so
                // E2 82 followed by A gives two replacements and then A.
                out.append("\xEF\xBF\xBD", 3);
                ++p;
            }
            continue;
        }
        ++p;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, 6);
        }
        }
    }
    out.append('"');
}

Request::Request(const char *op, size_t expectedSize)
{
    m_text.reserve(int(expectedSize) + 64);
    m_text.append("{\"op\":");
    appendJsonString(m_text, op, std::strlen(op));
}

Request &Request::add(const char *name, const char *value, size_t size)
{
    // The comma needs no condition because the constructor has already written the "op" member.
    // Names are not checked for repeats.
    m_text.append(',');
    appendJsonString(m_text, name, std::strlen(name));
    m_text.append(':');
    appendJsonString(m_text, value, size);
    return *this;
}

QByteArray Request::finish()
{
    m_text.append('}');
    // Moves the text out, so the Request is used up after this call.
    return std::move(m_text);
}

bool Slice::operator==(const char *text) const
{
    const size_t n = std::strlen(text);
    // The size is compared first because data has no terminating zero. An absent slice equals
    // nothing, not even "".
    return present && size == n && std::memcmp(data, text, n) == 0;
}

bool EventReader::read(const char *frame, size_t size, Event &out)
{
    out = Event();
    if (!isValidUtf8(frame, size))
        return false;
    // Room for every unescaped string, so the slices into it never move.
    if (m_unescaped.capacity() > (1 << 20) && size < (1 << 16))
        m_unescaped = QByteArray();
    m_unescaped.resize(int(size));
    Parser parser(frame, size, m_unescaped.data());
    return parser.event(out);
}

} // namespace signalframe
