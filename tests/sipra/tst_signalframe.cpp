// The signalling client's own wire code: the JSON texts it writes and reads,
// and its WebSocket framing and handshake, fed well-formed and hostile input.
#include "zmtestmain.h"

#include "signalframe.h"
#include "signalsocket.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

using signalframe::Event;
using signalframe::EventReader;
using signalsocket::FrameReader;

namespace {

// Copies the bytes out by their length, since a slice carries no terminator that could be relied
// on. Malformed UTF-8 would come out as U+FFFD, so a comparison against proper text then fails.
QString sliceText(const signalframe::Slice &s)
{
    return QString::fromUtf8(s.data, int(s.size));
}

// A frame as a server sends it: unmasked.
QByteArray serverFrame(int firstByte, const QByteArray &payload, int lengthForm = 0)
{
    // firstByte is the whole first byte of the frame, final bit and opcode together: 0x81 is a
    // complete text message, 0x01 the first fragment of one, 0x80 its last continuation. Nothing
    // is checked here, so the tests can build illegal frames with it too.
    QByteArray f;
    f.append(char(firstByte));
    const quint64 n = quint64(payload.size());
    // Zero picks the shortest form, the only one the protocol allows: 5 bytes take 7 bits, 126
    // take 16, 65536 take 64. Passing 16 or 64 forces a longer form than needed, which the reader
    // has to refuse.
    if (lengthForm == 0)
        lengthForm = n < 126 ? 7 : n < 65536 ? 16 : 64;
    if (lengthForm == 7) {
        f.append(char(n));
    } else if (lengthForm == 16) {
        // The length follows in network byte order: 200 is written as 126, 0x00, 0xC8.
        f.append(char(126)).append(char(n >> 8)).append(char(n & 0xFF));
    } else {
        f.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.append(char((n >> shift) & 0xFF));
    }
    return f + payload;
}

// The payload of a frame as a client sent it, unmasked; empty on any fault
// of its form (not final, not masked, wrong length).
QByteArray unmaskClientFrame(const QByteArray &f, int *opcode = nullptr)
{
    // Two head bytes and the four-byte key are the least a masked frame can have. On this early
    // return *opcode stays untouched, which is why callers start it at -1: an empty result with -1
    // means a bad head, not an empty payload.
    if (f.size() < 6 || !(f[0] & 0x80) || !(f[1] & 0x80))
        return QByteArray();
    if (opcode)
        *opcode = f[0] & 0x0F;
    // The top bit of the second byte is the mask flag, so only the low seven bits are length. The
    // values 126 and 127 mean that the real length follows in two or eight bytes.
    quint64 n = quint8(f[1]) & 0x7F;
    int at = 2;
    if (n == 126) {
        n = quint64(quint8(f[2])) << 8 | quint8(f[3]);
        at = 4;
    } else if (n == 127) {
        n = 0;
        for (int i = 2; i < 10; ++i)
            n = n << 8 | quint8(f[i]);
        at = 10;
    }
    const QByteArray key = f.mid(at, 4);
    at += 4;
    // The frame must end exactly where its length says. Bytes left over count as wrong too, so a
    // caller that passes all it received also proves that it holds one frame and nothing more.
    if (quint64(f.size() - at) != n)
        return QByteArray();
    QByteArray out = f.mid(at);
    // XOR with the repeating key is its own inverse, so the same step masks and unmasks. The key
    // index starts at the first payload byte, not at the start of the frame.
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ key[i % 4]);
    return out;
}

QByteArray acceptFor(const QByteArray &key)
{
    // The answer RFC 6455 asks of a server: the key as sent, still in Base64, joined to the fixed
    // GUID, hashed, and the raw digest (not its hex form) encoded in Base64.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

} // namespace

// Qt Test calls each private slot as a test. One with a twin ending in _data runs once for each
// row of the twin, and QFETCH looks columns up by name and type, so the two functions must agree
// on both. Qt sockets need the event loop, which the QTRY macros keep running while they wait.
class TestSignalFrame : public QObject
{
    Q_OBJECT

private slots:
    // --- UTF-8 and the strings the client writes ---------------------------

    void utf8Validity_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        // Forty bytes are five whole words of eight, so in the row that uses this the bad byte
        // comes right after a run that can be scanned by words alone.
        const QByteArray longAscii(40, 'a');
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ascii") << QByteArray("plain text") << true;
        QTest::newRow("two, three and four bytes") << QByteArray("\xC3\xA9 \xE4\xB8\x8A \xF0\x9F\x98\x80") << true;
        // F4 8F BF BF is U+10FFFF, the last code point there is. One step further, F4 90 80 80,
        // would be U+110000 and is among the refused rows.
        QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        // Overlong forms spell a character in more bytes than it needs: C0 80 would be a zero
        // byte, E0 80 AF and F0 80 80 AF a slash. Accepting them would give one character several
        // spellings.
        QTest::newRow("overlong two") << QByteArray("\xC0\x80") << false;
        QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << false;
        QTest::newRow("overlong four") << QByteArray("\xF0\x80\x80\xAF") << false;
        // ED A0 80 would decode to U+D800, half of a UTF-16 pair, which UTF-8 may not carry.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("lead F5") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("cut short at the end") << QByteArray("ab\xE4\xB8") << false;
        QTest::newRow("cut short by ascii") << QByteArray("\xE4\xB8x") << false;
        QTest::newRow("bad byte after a long ascii run") << longAscii + "\xFF" + longAscii << false;
        // Seven letters come first, so the bad byte is the last one of the first eight-byte word.
        QTest::newRow("bad byte inside an ascii word") << QByteArray("abcdefg\xFFhijklmnop") << false;
    }

    void utf8Validity()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(signalframe::isValidUtf8(bytes.constData(), size_t(bytes.size())), valid);
    }

    void jsonStringsReadBackAsWritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("hello") << QStringLiteral("hello");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("quote and backslash") << QByteArray("a \"b\" \\c\\") << QStringLiteral("a \"b\" \\c\\");
        // The length is given explicitly, as in the zero byte row below, where the text would
        // otherwise end at the zero.
        QTest::newRow("controls") << QByteArray("\b\f\n\r\t\x01\x1f\x7f", 8)
                                  << QString::fromLatin1("\b\f\n\r\t\x01\x1f\x7f", 8);
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QString::fromLatin1("a\0b", 3);
        QTest::newRow("beyond ascii") << QByteArray("上课了 ✓ 😀") << QString::fromUtf8("上课了 ✓ 😀");
        QTest::newRow("json inside") << QByteArray("{\"type\":\"chat\",\"text\":\"x\\\"y\"}")
                                     << QStringLiteral("{\"type\":\"chat\",\"text\":\"x\\\"y\"}");
        // Malformed input is replaced, never passed on: the frame must stay
        // well-formed UTF-8.
        QTest::newRow("invalid byte") << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb");
        // Each stray byte gives its own U+FFFD: two for the cut E4 B8, three for the surrogate
        // bytes in the next row. Replacing a whole bad sequence by one mark would fail here.
        QTest::newRow("cut sequence") << QByteArray("a\xE4\xB8") << QStringLiteral("a\uFFFD\uFFFD");
        QTest::newRow("surrogate bytes") << QByteArray("\xED\xA0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    }

    void jsonStringsReadBackAsWritten()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QByteArray out;
        signalframe::appendJsonString(out, text.constData(), size_t(text.size()));
        // Checked on the raw output, before parsing, because a JSON parser might repair or refuse
        // bad bytes by rules of its own.
        QVERIFY(signalframe::isValidUtf8(out.constData(), size_t(out.size())));
        QJsonParseError error;
        // The output already has its quotes. It is wrapped in an array because a QJsonDocument
        // holds only an array or an object at the top.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + out + "]", &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.array().at(0).toString(), expected);

        // And our own reader gives the same bytes back.
        const QByteArray frame = "{\"text\":" + out + "}";
        // The slices in the event may point into the frame, so the frame is a named variable that
        // outlives every use of them.
        EventReader reader;
        Event e;
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        QCOMPARE(sliceText(e.text), expected);
    }

    // Long runs are scanned eight bytes at a time: a character that needs a
    // second look is found wherever it sits in such a word.
    void specialCharactersAtEveryPosition()
    {
        // The zero byte needs its length given, since a plain literal would make an empty array.
        // The two-byte letter is valid as it stands, while 0xFF is never valid UTF-8.
        const QList<QByteArray> specials{"\"", "\\", "\n", QByteArray("\0", 1), "\x1f", "\xC3\xA9", "\xFF"};
        // One reader serves all rounds, so it must also read a good frame right after it has
        // refused one.
        EventReader reader;
        for (const QByteArray &special : specials) {
            // Positions 0 to 23 take the special character through each offset of an eight-byte
            // word three times. At least one 'b' always follows it, so it is never the last
            // character of the string.
            for (int at = 0; at < 24; ++at) {
                const QByteArray text = QByteArray(at, 'a') + special + QByteArray(24 - at, 'b');
                QByteArray out;
                signalframe::appendJsonString(out, text.constData(), size_t(text.size()));
                // Qt's own decoder turns the 0xFF into U+FFFD, which is what the writer is
                // expected to put in its place.
                const QString expected = QString::fromUtf8(text.constData(), text.size());
                QCOMPARE(QJsonDocument::fromJson("[" + out + "]").array().at(0).toString(), expected);
                const QByteArray frame = "{\"text\":" + out + "}";
                Event e;
                QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
                QCOMPARE(sliceText(e.text), expected);
                // Unescaped, the same character breaks the frame (a lone
                // backslash before 'b' is an escape of its own).
                if (special != "\\" && special != "\xC3\xA9") {
                    const QByteArray raw = "{\"text\":\"" + text + "\"}";
                    QVERIFY(!reader.read(raw.constData(), size_t(raw.size()), e));
                }
            }
        }
    }

    void requestsAreJsonObjectsOfStrings()
    {
        const QByteArray text = QByteArray("line\n\"quoted\" 😀");
        // An empty value is still written, as "id":"", rather than left out, and the name given to
        // the constructor becomes the value of "op".
        const QByteArray frame = signalframe::Request("channelMessage")
                                     .add("channel", QByteArray("lesson-1"))
                                     .add("id", QByteArray())
                                     .add("text", text)
                                     .finish();
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(frame, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Comparing objects ignores the order of the names but not a missing or an additional one.
        QCOMPARE(o, QJsonObject({{"op", "channelMessage"}, {"channel", "lesson-1"}, {"id", ""},
                                 {"text", QString::fromUtf8(text)}}));
    }

    // --- events the client reads --------------------------------------------

    void plainStringsAreSlicesOfTheFrame()
    {
        const QByteArray frame =
            "{\"channel\":\"lesson-1\",\"ev\":\"channelMessage\",\"from\":\"8401\",\"text\":\"h\xC3\xA9llo\"}";
        EventReader reader;
        Event e;
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        QVERIFY(e.ev == "channelMessage");
        QCOMPARE(sliceText(e.channel), QStringLiteral("lesson-1"));
        QCOMPARE(sliceText(e.from), QStringLiteral("8401"));
        QCOMPARE(sliceText(e.text), QString::fromUtf8("héllo"));
        // A string without escapes is not copied: its slice points into the frame itself. The
        // frame must therefore stay alive and unchanged for as long as the event is used.
        QVERIFY(e.text.data > frame.constData() && e.text.data < frame.constData() + frame.size());
        // A field that the frame does not name is told apart from an empty one by its present
        // flag.
        QVERIFY(!e.id.present);
        QVERIFY(!e.attrs.present);
    }

    void escapedStringsAreUnescaped_data()
    {
        QTest::addColumn<QByteArray>("escaped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short escapes") << QByteArray("\\\"\\\\\\/\\b\\f\\n\\r\\t") << QStringLiteral("\"\\/\b\f\n\r\t");
        // The expected text needs its length because it contains a zero: 2 bytes for é, 3 for 上, 1
        // for the zero and 1 for x make 7. Hex digits are accepted in either case.
        QTest::newRow("unicode escapes") << QByteArray("\\u00e9\\u4E0A\\u0000x") << QString::fromUtf8("é上\0x", 7);
        // The two halves join into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        QTest::newRow("surrogate pair") << QByteArray("\\ud83d\\ude00") << QString::fromUtf8("😀");
        QTest::newRow("lone high surrogate") << QByteArray("\\ud83dx") << QStringLiteral("\uFFFDx");
        // Only the high half is replaced. The escape after it is decoded in its own right and
        // gives the A, so looking ahead for a low half must not swallow it.
        QTest::newRow("high then non-low") << QByteArray("\\ud83d\\u0041") << QStringLiteral("\uFFFDA");
        QTest::newRow("lone low surrogate") << QByteArray("\\ude00") << QStringLiteral("\uFFFD");
        QTest::newRow("raw after escape") << QByteArray("a\\nb\xE4\xB8\x8A") << QString::fromUtf8("a\nb上");
    }

    void escapedStringsAreUnescaped()
    {
        QFETCH(QByteArray, escaped);
        QFETCH(QString, expected);
        // Two escaped strings: the first must survive the second's unescaping.
        const QByteArray frame = "{\"from\":\"" + escaped + "\",\"text\":\"" + escaped + "\\t\"}";
        EventReader reader;
        Event e;
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        // Looked at only after the whole frame has been read, so the text has been unescaped by
        // now. The additional tab in the text also shows if the two fields were mixed up.
        QCOMPARE(sliceText(e.from), expected);
        QCOMPARE(sliceText(e.text), expected + "\t");
    }

    void valuesOfEveryKind()
    {
        // The data holds a brace inside a string, which must not close the object, and whitespace
        // stands around the whole frame and before a colon. "ev2" comes last so that a match on
        // the start of a name would overwrite ev. In displayName the first character is a JSON
        // escape and the second is raw UTF-8.
        const QByteArray frame = " {\"ev\" : \"attrs\", \"account\":\"8502\", \"data\":{\"a\":[1,2.5e3,-0.5,true,false,null,"
                                 "{\"x\":\"}\"}]}, \"attrs\":{\"displayName\":\"\\u5b66\u751f\",\"n\":[]},"
                                 "\"code\":7, \"uid\":-3, \"online\":true, \"ev2\":\"x\"} \r\n";
        EventReader reader;
        Event e;
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        QVERIFY(e.ev == "attrs");
        QCOMPARE(sliceText(e.account), QStringLiteral("8502"));
        QCOMPARE(e.code, 7LL);
        QCOMPARE(e.uid, -3LL);
        QVERIFY(e.online);
        // The slice for attrs is the raw JSON text of the object, its escapes untouched, so it has
        // to go through a parser of its own.
        const QJsonObject attrs = QJsonDocument::fromJson(QByteArray(e.attrs.data, int(e.attrs.size))).object();
        QCOMPARE(attrs, QJsonObject({{"displayName", QString::fromUtf8("学生")}, {"n", QJsonArray()}}));
    }

    void oddValuesOfKnownFields_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<long long>("code");
        QTest::addColumn<bool>("textPresent");
        QTest::addColumn<bool>("attrsPresent");
        // These frames are well-formed JSON and must be read. A known field whose value is of the
        // wrong kind simply counts as not given: code stays 0 and the present flags stay false.
        QTest::newRow("fraction") << QByteArray("{\"code\":1.5,\"text\":1,\"attrs\":null}") << 0LL << false << false;
        // What matters is the value, not the spelling: 1e2 is the whole number 100. An array does
        // not do for attrs, which has to be an object.
        QTest::newRow("whole in exponent form") << QByteArray("{\"code\":1e2,\"text\":[],\"attrs\":[]}") << 100LL << false
                                                << false;
        // The value would fit the long long it is stored in, yet it is dropped to 0, not clamped
        // or cut down to its low bits.
        QTest::newRow("beyond an int") << QByteArray("{\"code\":99999999999,\"attrs\":\"x\"}") << 0LL << false << false;
        // Digits in a string are not converted to a number. An empty text is still a present one.
        QTest::newRow("string code") << QByteArray("{\"code\":\"5\",\"text\":\"\"}") << 0LL << true << false;
        // The last value counts even when its kind is wrong: the object given for text clears the
        // "a" read before it, while code goes from 1 to 2.
        QTest::newRow("last of a name given twice")
            << QByteArray("{\"code\":1,\"text\":\"a\",\"code\":2,\"text\":{}}") << 2LL << false << false;
    }

    void oddValuesOfKnownFields()
    {
        QFETCH(QByteArray, frame);
        QFETCH(long long, code);
        QFETCH(bool, textPresent);
        QFETCH(bool, attrsPresent);
        EventReader reader;
        Event e;
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        QCOMPARE(e.code, code);
        QCOMPARE(e.text.present, textPresent);
        QCOMPARE(e.attrs.present, attrsPresent);
    }

    void hostileFramesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[\"ev\",\"x\"]");
        QTest::newRow("string at the top") << QByteArray("\"ev\"");
        QTest::newRow("trailing text") << QByteArray("{\"ev\":\"sent\"}x");
        QTest::newRow("two objects") << QByteArray("{}{}");
        QTest::newRow("trailing comma") << QByteArray("{\"ev\":\"sent\",}");
        QTest::newRow("missing colon") << QByteArray("{\"ev\" \"sent\"}");
        QTest::newRow("unquoted name") << QByteArray("{ev:\"sent\"}");
        QTest::newRow("single quotes") << QByteArray("{'ev':'sent'}");
        QTest::newRow("raw newline in a string") << QByteArray("{\"text\":\"a\nb\"}");
        // The length of 14 covers the frame with its zero byte. Without it the literal would stop
        // at the zero and the row would test a truncated frame instead.
        QTest::newRow("raw zero in a string") << QByteArray("{\"text\":\"a\0b\"}", 14);
        QTest::newRow("unknown escape") << QByteArray("{\"text\":\"\\x41\"}");
        QTest::newRow("short unicode escape") << QByteArray("{\"text\":\"\\u41\"}");
        QTest::newRow("bad hex digit") << QByteArray("{\"text\":\"\\u00g1\"}");
        QTest::newRow("escape at the end") << QByteArray("{\"text\":\"\\");
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"text\":\"a\xC0\xAF\"}");
        QTest::newRow("invalid UTF-8 in a name") << QByteArray("{\"\xFF\":1}");
        QTest::newRow("leading zero") << QByteArray("{\"code\":01}");
        QTest::newRow("bare minus") << QByteArray("{\"code\":-}");
        QTest::newRow("dot without digits") << QByteArray("{\"code\":1.}");
        QTest::newRow("exponent without digits") << QByteArray("{\"code\":1e}");
        QTest::newRow("misspelt literal") << QByteArray("{\"online\":tru}");
        QTest::newRow("unclosed array") << QByteArray("{\"data\":[1,2}");
        QTest::newRow("mismatched brackets") << QByteArray("{\"data\":[1}]");
        // Counted inside the outer object: kMaxDepth arrays there are still read, as
        // nestingUpToTheLimitIsRead shows, and one more is refused.
        const int deep = EventReader::kMaxDepth + 1;
        QTest::newRow("nested too deep") << "{\"data\":" + QByteArray(deep, '[') + QByteArray(deep, ']') + "}";
    }

    void hostileFramesAreRefused()
    {
        QFETCH(QByteArray, frame);
        EventReader reader;
        Event e;
        QVERIFY(!reader.read(frame.constData(), size_t(frame.size()), e));
    }

    void everyTruncationIsRefused()
    {
        const QByteArray frame = "{\"ev\":\"channelMessage\",\"channel\":\"c\",\"from\":\"\\u0041\",\"code\":-12.5e+1,"
                                 "\"online\":false,\"attrs\":{\"k\":[null,true]},\"text\":\"\xF0\x9F\x98\x80\\\"\"}";
        EventReader reader;
        Event e;
        // The whole frame has to be read first, or the refusals below would prove nothing about
        // the cuts.
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        // The frame ends with its closing brace and no whitespace, so each shorter prefix, from
        // the empty one up, is incomplete. Anything added after the brace would make the longest
        // cuts valid and break the test.
        for (int n = 0; n < frame.size(); ++n) {
            const QByteArray cut = frame.left(n);
            QVERIFY2(!reader.read(cut.constData(), size_t(cut.size()), e), cut.constData());
        }
    }

    void nestingUpToTheLimitIsRead()
    {
        const int depth = EventReader::kMaxDepth;
        // The event name comes after the deepest nesting, so the reader must have found its way
        // back to the top level to see it.
        const QByteArray frame = "{\"data\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + ",\"ev\":\"sent\"}";
        EventReader reader;
        Event e;
        QVERIFY(reader.read(frame.constData(), size_t(frame.size()), e));
        QVERIFY(e.ev == "sent");
    }

    // --- WebSocket frames -----------------------------------------------------

    void clientFramesAreMaskedWithTheRightLength_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("headSize");
        // The head is 2 bytes and a 4-byte key, with 2 or 8 more for the longer length forms: 6, 8
        // or 14. The sizes sit on both sides of each change of form.
        QTest::newRow("empty") << 0 << 6;
        QTest::newRow("125") << 125 << 6;
        QTest::newRow("126") << 126 << 8;
        QTest::newRow("65535") << 65535 << 8;
        QTest::newRow("65536") << 65536 << 14;
    }

    void clientFramesAreMaskedWithTheRightLength()
    {
        QFETCH(int, size);
        QFETCH(int, headSize);
        QByteArray payload(size, Qt::Uninitialized);
        // The bytes vary with their position, so a shifted payload does not compare equal.
        for (int i = 0; i < size; ++i)
            payload[i] = char(i * 7 + 3);
        QByteArray out("already there");
        // The buffer already holds 13 bytes, which must stay: frames are appended behind what is
        // waiting to be sent.
        signalsocket::appendClientFrame(out, signalsocket::Text, payload.constData(), size_t(size), 0xA1B2C3D4u);
        QVERIFY(out.startsWith("already there"));
        const QByteArray frame = out.mid(13);
        QCOMPARE(frame.size(), headSize + size);
        int opcode = -1;
        QCOMPARE(unmaskClientFrame(frame, &opcode), payload);
        QCOMPARE(opcode, int(signalsocket::Text));
        // An empty payload looks the same masked or not, so only the longer ones can show that
        // masking took place.
        if (size >= 8)
            QVERIFY(frame.mid(headSize) != payload);
    }

    void messagesArriveWhateverTheCuts()
    {
        // At 324 bytes this message needs the 16-bit length, so small pieces also cut through an
        // extended head.
        const QByteArray text = QByteArray("{\"ev\":\"sent\",\"id\":\"") + QByteArray(300, 'i') + "\xE4\xB8\x8A\"}";
        // The fragmented text splits the character E4 B8 8A between two frames, with a ping in
        // between. UTF-8 can therefore only be judged over the joined message, and the ping must
        // not disturb the half-built text.
        const QByteArray stream = serverFrame(0x81, "first") + serverFrame(0x81, text)
            + serverFrame(0x01, "frag\xE4") + serverFrame(0x89, "ping!") + serverFrame(0x80, "\xB8\x8A-end")
            + serverFrame(0x8A, "pong") + serverFrame(0x82, "binary is passed over")
            + serverFrame(0x88, QByteArray("\x03\xE8", 2) + "bye");
        // Results come in the order in which they are complete, so the ping is ahead of the text
        // it interrupts. The pong and the binary frame give no result at all.
        const QList<QByteArray> expected{"T:first", "T:" + text, "P:ping!", "T:frag\xE4\xB8\x8A-end",
                                         "C:" + QByteArray("\x03\xE8", 2) + "bye"};
        // Fed in pieces of every size from one byte up.
        for (int piece : {1, 2, 3, 7, 64, 4096}) {
            FrameReader reader(1 << 20);
            QList<QByteArray> got;
            for (int at = 0; at < stream.size(); at += piece) {
                reader.append(stream.constData() + at, qMin(piece, stream.size() - at));
                // One append may complete several frames: at 4096 the whole stream arrives at
                // once. next() gives one result per call, so it is called until it asks for more.
                for (;;) {
                    const FrameReader::Result r = reader.next();
                    if (r == FrameReader::NeedMore)
                        break;
                    QVERIFY(r != FrameReader::Failed);
                    const char tag = r == FrameReader::TextMessage ? 'T' : r == FrameReader::PingFrame ? 'P' : 'C';
                    // The payload is copied before next() is called again. The parentheses matter:
                    // tag + ":" on its own would be pointer arithmetic on the literal, not a
                    // joined string.
                    got << tag + (":" + QByteArray(reader.payload(), int(reader.payloadSize())));
                }
            }
            QCOMPARE(got, expected);
            QCOMPARE(reader.buffered(), 0);
        }
    }

    void longLengthForms()
    {
        // 70000 is above 65535 and takes the 64-bit form, while the 200 bytes before it take the
        // 16-bit one.
        const QByteArray big(70000, 'b');
        FrameReader reader(1 << 20);
        const QByteArray stream = serverFrame(0x81, QByteArray(200, 'm')) + serverFrame(0x81, big);
        reader.append(stream.constData(), stream.size());
        QCOMPARE(reader.next(), FrameReader::TextMessage);
        QCOMPARE(reader.payloadSize(), 200);
        QCOMPARE(reader.next(), FrameReader::TextMessage);
        QCOMPARE(QByteArray(reader.payload(), int(reader.payloadSize())), big);
        QCOMPARE(reader.next(), FrameReader::NeedMore);
    }

    void hostileStreamsFail_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("code");
        // Held as an int because the column is one: a test row wants the exact type of its column,
        // which is also why the other codes are cast.
        const int protocol = signalsocket::CloseProtocolError;
        // The literal is split after \x04 because the letters that follow are hex digits and would
        // be read as part of the escape.
        QByteArray masked("\x81\x85\x01\x02\x03\x04" "abcde", 11);
        QTest::newRow("masked by the server") << masked << protocol;
        QTest::newRow("reserved bits") << serverFrame(0xC1, "x") << protocol;
        QTest::newRow("unknown data opcode") << serverFrame(0x83, "x") << protocol;
        QTest::newRow("unknown control opcode") << serverFrame(0x8B, "x") << protocol;
        // Control frames may carry at most 125 bytes, so 126 is the first size that is too long.
        QTest::newRow("control frame too long") << serverFrame(0x89, QByteArray(126, 'p')) << protocol;
        QTest::newRow("fragmented control frame") << serverFrame(0x09, "p") << protocol;
        QTest::newRow("continuation without a start") << serverFrame(0x80, "x") << protocol;
        QTest::newRow("new message inside a fragmented one") << serverFrame(0x01, "a") + serverFrame(0x81, "b")
                                                             << protocol;
        QTest::newRow("16-bit length for a short frame") << serverFrame(0x81, "short", 16) << protocol;
        QTest::newRow("64-bit length for a short frame") << serverFrame(0x81, "short", 64) << protocol;
        QTest::newRow("64-bit length with the top bit") << QByteArray("\x81\x7F\x80\0\0\0\0\0\0\x01", 10) << protocol;
        // A close frame is either empty or starts with a two-byte code, so a single byte cannot be
        // right.
        QTest::newRow("close with one byte") << serverFrame(0x88, "\x03") << protocol;
        QTest::newRow("invalid UTF-8 text") << serverFrame(0x81, "ok \xC0\xAF") << int(signalsocket::CloseInvalidData);
        // E4 alone could still become a character. Only the x in the next fragment shows that it
        // does not.
        QTest::newRow("invalid UTF-8 across fragments") << serverFrame(0x01, "\xE4") + serverFrame(0x80, "x")
                                                        << int(signalsocket::CloseInvalidData);
        QTest::newRow("invalid UTF-8 close reason") << serverFrame(0x88, "\x03\xE8\xFF")
                                                    << int(signalsocket::CloseInvalidData);
        // Too big is known from the header alone: nothing of it is waited for.
        QTest::newRow("message over the limit") << QByteArray("\x81\x7F\0\0\0\0\x40\0\0\0", 10)
                                                << int(signalsocket::CloseTooBig);
        // Neither part is over the limit of 1024, but 600 and the announced 500 (0x01F4) make
        // 1100. The second payload is never sent, so the sum has to be checked as soon as the head
        // is read.
        QTest::newRow("fragments over the limit") << serverFrame(0x01, QByteArray(600, 'a'))
                + QByteArray("\x80\x7E\x01\xF4", 4) << int(signalsocket::CloseTooBig);
    }

    void hostileStreamsFail()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, code);
        FrameReader reader(1024);
        reader.append(stream.constData(), stream.size());
        FrameReader::Result r;
        // NeedMore ends this loop as well and then fails the comparison below, so a reader that
        // merely waits for more input does not pass.
        while ((r = reader.next()) == FrameReader::TextMessage) {
        }
        QCOMPARE(r, FrameReader::Failed);
        QCOMPARE(reader.failCode(), code);
        // A failed stream stays failed.
        reader.append("\x81\x01x", 3);
        // The three bytes just appended are a correct text frame in themselves, yet the reader
        // must not pick up again after a failure.
        QCOMPARE(reader.next(), FrameReader::Failed);
    }

    // --- the opening handshake ---------------------------------------------------

    void upgradeRequestNamesTheResource()
    {
        const QByteArray request = signalsocket::upgradeRequest(QUrl("ws://127.0.0.1:4567/relay?x=1"), "a2V5");
        QVERIFY(request.startsWith("GET /relay?x=1 HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n"));
        QVERIFY(request.contains("\r\nSec-WebSocket-Key: a2V5\r\n"));
        QVERIFY(request.contains("\r\nSec-WebSocket-Version: 13\r\n"));
        QVERIFY(request.endsWith("\r\n\r\n"));
        // QUrl::host() returns an IPv6 address without its brackets, so they have to be put back
        // for the Host line. A port is named when the URL gives one, even 80, and left out when it
        // does not, as the next check shows.
        QVERIFY(signalsocket::upgradeRequest(QUrl("ws://[::1]:80"), "k").contains("Host: [::1]:80\r\n"));
        QVERIFY(signalsocket::upgradeRequest(QUrl("ws://localhost"), "k").startsWith("GET / HTTP/1.1\r\nHost: localhost\r\n"));
    }

    void upgradeReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        // The same key is spelled out again in upgradeReplies. The two must stay equal, or the
        // accepted rows would be refused.
        const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
        const QByteArray accept = acceptFor(key);
        const QByteArray good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
        QTest::newRow("accepted") << good << true;
        // The reason phrase may be missing, header names and tokens match in any case, space after
        // the colon is optional, and Connection may be a list with upgrade as one of its items.
        QTest::newRow("other spelling") << QByteArray("HTTP/1.1 101\r\nupgrade:WebSocket\r\nCONNECTION: keep-alive, upgrade\r\n"
                                                      "sec-websocket-accept:  " + accept + "\r\n\r\n") << true;
        QTest::newRow("not 101") << QByteArray(good).replace("101 Switching Protocols", "200 OK") << false;
        // The status has to match as a whole number, not by its first three digits.
        QTest::newRow("1010 is not 101") << QByteArray(good).replace("101 Switching", "1010 Switching") << false;
        QTest::newRow("wrong answer to the key") << QByteArray(good).replace(accept, acceptFor("other")) << false;
        QTest::newRow("no upgrade") << QByteArray(good).replace("Upgrade: websocket\r\n", "") << false;
        QTest::newRow("connection kept alive only") << QByteArray(good).replace("Connection: Upgrade", "Connection: keep-alive")
                                                    << false;
        // The client offers no extensions or sub-protocols, so a server that picks one would go on
        // in a form the client does not speak.
        QTest::newRow("extension not asked for")
            << QByteArray(good).replace("\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n") << false;
        QTest::newRow("sub-protocol not asked for")
            << QByteArray(good).replace("\r\n\r\n", "\r\nSec-WebSocket-Protocol: chat\r\n\r\n") << false;
        QTest::newRow("line without a colon") << QByteArray(good).replace("\r\n\r\n", "\r\nnonsense\r\n\r\n") << false;
    }

    void upgradeReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        // The head ends with its blank line. What follows, here the start of a frame, belongs to
        // the WebSocket stream and must not be counted. This holds for refused replies too, as
        // finding the end does not judge the content.
        QCOMPARE(signalsocket::replyHeadSize(reply + "\x81\x00"), reply.size());
        QCOMPARE(signalsocket::upgradeAccepted(reply, "dGhlIHNhbXBsZSBub25jZQ=="), accepted);
    }

    void replyHeadSizes()
    {
        // Zero means that the blank line has not come yet and reading should go on, -1 that the
        // head is too long. The last case is refused although it does end, so the limit does not
        // depend on how the bytes arrive.
        QCOMPARE(signalsocket::replyHeadSize("HTTP/1.1 101\r\nUpgrade: websocket\r\n"), 0);
        QCOMPARE(signalsocket::replyHeadSize(QByteArray(16 * 1024, 'h')), -1);
        QCOMPARE(signalsocket::replyHeadSize(QByteArray(16 * 1024, 'h') + "\r\n\r\n"), -1);
    }

    // --- the client against servers --------------------------------------------

    void textBothWaysWithAWebSocketServer()
    {
        QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QWebSocket *peer = nullptr;
        QStringList atServer;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            peer = server.nextPendingConnection();
            peer->setParent(&server);
            connect(peer, &QWebSocket::textMessageReceived, this, [&](const QString &t) { atServer << t; });
        });

        signalsocket::Client client;
        QList<QByteArray> atClient;
        client.setMessageHandler([&](const char *data, size_t size) { atClient << QByteArray(data, int(size)); });
        // The spies are set up before open(), so that no signal can slip by unseen.
        QSignalSpy connected(&client, &signalsocket::Client::connected);
        QSignalSpy closed(&client, &signalsocket::Client::closed);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
        QTRY_COMPARE(connected.count(), 1);
        // The client may learn of the connection before the server's handler has run, so peer is
        // waited for separately before it is used.
        QTRY_VERIFY(peer);

        // Large enough for the 64-bit length form.
        const QByteArray big(100000, 'z');
        client.sendText(QByteArray("héllo 😀"));
        client.sendText(big);
        client.flush();
        QTRY_COMPARE(atServer.size(), 2);
        QCOMPARE(atServer.at(0), QString::fromUtf8("héllo 😀"));
        QCOMPARE(atServer.at(1).size(), big.size());

        peer->sendTextMessage(QString::fromUtf8("上课了"));
        // The spy has to exist before the event loop runs again, since the pong can only arrive
        // then.
        QSignalSpy pong(peer, &QWebSocket::pong);
        peer->ping("are you there");
        QTRY_COMPARE(atClient, QList<QByteArray>({QByteArray("上课了")}));
        QTRY_COMPARE(pong.count(), 1);
        // The second argument of the signal is the payload, after the elapsed time. A pong must
        // repeat the bytes of its ping.
        QCOMPARE(pong.at(0).at(1).toByteArray(), QByteArray("are you there"));

        // The server ends it: the client answers and reports the end once.
        peer->close();
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!client.isOpen());
        // The check above is satisfied the moment the count reaches 1, so a second signal coming a
        // little later would go unnoticed without this wait.
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);
    }

    void refusedOrBadHandshakeIsClosed_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // An empty reply stands for no server at all: the test closes the listener before the
        // client connects.
        QTest::newRow("refused") << QByteArray();
        QTest::newRow("http error") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        // Longer than the 16 KiB at which replyHeadSize gives up, and without a blank line.
        QTest::newRow("endless head") << QByteArray(20000, 'x');
        QTest::newRow("closed mid-head") << QByteArray("HTTP/1.1 101 Switching");
    }

    void refusedOrBadHandshakeIsClosed()
    {
        QFETCH(QByteArray, reply);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Read before the server may be closed, as a closed server no longer reports its port.
        const quint16 port = server.serverPort();
        if (reply.isEmpty())
            server.close();
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            // The reply is captured by value, since the handler runs later from the event loop.
            // disconnectFromHost() sends what is still waiting to be written before it closes, so
            // the client does get the reply.
            connect(s, &QTcpSocket::readyRead, s, [s, reply] {
                s->readAll();
                s->write(reply);
                s->disconnectFromHost();
            });
        });
        signalsocket::Client client;
        QSignalSpy connected(&client, &signalsocket::Client::connected);
        QSignalSpy closed(&client, &signalsocket::Client::closed);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(connected.count(), 0);
    }

    // A server that breaks the framing gets a close frame with the reason,
    // and the connection ends; nothing of the bad message is handed on.
    void protocolFaultEndsTheConnection()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray fromClient;
        QTcpSocket *peer = nullptr;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [&] {
                // The request may arrive in pieces, so it is gathered until its blank line is
                // there. Once answered it is cut off, and later bytes no longer start with "GET ":
                // from then on the handler only collects the frames the client sends.
                fromClient += peer->readAll();
                const int end = fromClient.indexOf("\r\n\r\n");
                if (end < 0 || !fromClient.startsWith("GET "))
                    return;
                // 19 is the length of the header name with its colon and space, so the key starts
                // right there. It has to be taken out before the request is removed from the
                // buffer.
                const int at = fromClient.indexOf("Sec-WebSocket-Key: ") + 19;
                const QByteArray key = fromClient.mid(at, fromClient.indexOf("\r\n", at) - at);
                fromClient = fromClient.mid(end + 4);
                peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " + acceptFor(key) + "\r\n\r\n");
                // Written straight after the reply, so the frames may reach the client in the same
                // read as the head and must not be lost with it. The second one holds invalid
                // UTF-8.
                peer->write(serverFrame(0x81, "good") + serverFrame(0x81, "bad \xFF"));
            });
        });
        signalsocket::Client client;
        QList<QByteArray> messages;
        client.setMessageHandler([&](const char *data, size_t size) { messages << QByteArray(data, int(size)); });
        QSignalSpy closed(&client, &signalsocket::Client::closed);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        QTRY_COMPARE(closed.count(), 1);
        // The good message ahead of the bad one is still delivered.
        QCOMPARE(messages, QList<QByteArray>({QByteArray("good")}));
        // The client can report its end before the server's socket has read the close frame, so
        // that is waited for too.
        QTRY_VERIFY(!fromClient.isEmpty());
        int opcode = -1;
        // 0x03EF is 3 * 256 + 239 = 1007. As unmaskClientFrame accepts exactly one frame, this
        // also shows that the client sent nothing besides the close.
        QCOMPARE(unmaskClientFrame(fromClient, &opcode), QByteArray("\x03\xEF", 2)); // 1007
        QCOMPARE(opcode, int(signalsocket::Close));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the generated .moc has to be included after it
// for its meta-object code to be compiled.
ZM_TEST_GUILESS_MAIN(TestSignalFrame)
#include "tst_signalframe.moc"
