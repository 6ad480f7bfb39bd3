/*
 * Runs downloads and API requests against answers that are wrong, cut off or oversized, and checks
 * both the reported outcome and what is left on disk. Faults queued on the school's server spoil
 * answers to files it serves; where the exact bytes of an answer matter, a raw HTTPS server sends
 * them as written, using the school's certificate. A request fills a ZmOutcome through its
 * watchers, and the test waits for the request's deletion before it reads the result. Tests
 * prepare or inspect the partial file (".temp") and the size record (".ini") beside the target.
 * initTestCase must have run first, since the tests share the content and the server it sets up.
 */
#include "zmlogcapture.h"
#include "zmtestmain.h"
#include "zmtestschool.h"

#include "http/zmhttpmanager.h"
#include "zmrawhttpsserver.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

// Answers that a broken or hostile server may give: none of them may corrupt
// a download, reach outside the target's folder, or leak into the log.

class TestZmHttpBadReplies : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;
    // Holds the targets and their side files; QTemporaryDir deletes the folder when the test
    // object goes.
    QTemporaryDir m_dir;
    QByteArray m_content; // served as bad/big.bin, 1 200 000 bytes
    // Number of the last target handed out; target() raises it before use, so the first folder is
    // t1.
    int m_n = 0;

    // The path in the URL, which is also what a fault must name to hit the request. servedFile()
    // gives the same file's place on disk, so the two have to stay in step.
    QString servedPath(const QString &name) const { return QStringLiteral("/files/bad/") + name; }
    QString fileUrl(const QString &name = QStringLiteral("big.bin")) const
    {
        return m_school.school->httpsBaseUrl() + servedPath(name);
    }
    // Each call names another folder, so leftovers of one test or data row cannot pass for
    // another's partial file. Call it once per test and keep the result: a second call would give
    // t2 where t1 was meant.
    QString target() { return m_dir.path() + QStringLiteral("/t%1/lesson.zip").arg(++m_n); }

    QString servedFile(const QString &name) const
    {
        return m_school.school->dataDir() + QStringLiteral("/files/bad/") + name;
    }

    void addFault(DevSchoolFault f) { m_school.faults().add(f); }

    // Starts a download and blocks until its request is deleted or waitMs has passed. A test that
    // has to act while the transfer runs, or that wants progress, starts the request itself
    // instead.
    ZmOutcome download(const QString &url, const QString &path, int waitMs = 60000)
    {
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(url, path, 0);
        zmWatch(request, &out);
        zmWaitDeleted(out, waitMs);
        return out;
    }

    // The path is relative to the API's base, while a fault needs the full one:
    // "serve/nowtime.json" here is "/api/serve/nowtime.json" there.
    ZmOutcome apiCall(const QString &path)
    {
        ZmOutcome out;
        zmWatch(apiGet(apiUrl(path)), &out);
        zmWaitDeleted(out);
        return out;
    }

    // The reply body limit of the API requests made from now on.
    static void setMaxBody(qint64 bytes)
    {
        // Changes a copy of the current options and sets it back whole, so the other options,
        // those of the downloads included, keep their values.
        ZmHttpManager::Options options = ZmHttpManager::instance()->options();
        options.api.maxBodyBytes = bytes;
        ZmHttpManager::instance()->setOptions(options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Must come before the served files are written: their place is derived from the running
        // school's data folder.
        QVERIFY(m_school.start());
        ZmTestStallClock::install();
        // Tests with smaller files take the first bytes of this one, so a prefix of any of them is
        // a prefix of this content too.
        m_content = zmPatternBytes(1200000, 13, 509);
        QVERIFY(zmWriteFile(servedFile(QStringLiteral("big.bin")), m_content));
        QVERIFY(zmWriteFile(servedFile(QStringLiteral("empty.bin")), QByteArray()));
    }

    // Qt Test runs this after each test function and each data row, failed ones included. Without
    // it, an unspent fault or the small body limit of apiReplyIsBounded() would reach the tests
    // that follow.
    void cleanup()
    {
        m_school.faults().clear();
        setMaxBody(ZmHttpRequest::kMaxBodyBytes);
    }

    // Only the body of a 200/206 answer reaches the partial file: an error
    // page neither starts one nor extends one, and the resume stays exact.
    void errorPageNeverReachesPartialFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("onDisk");
        QTest::newRow("404, nothing on disk") << 404 << 0;
        QTest::newRow("500, nothing on disk") << 500 << 0;
        // The resume asks for the bytes from 400000 on, a third of the way into the file.
        QTest::newRow("500 to a resume") << 500 << 400000;
        QTest::newRow("404 to a resume") << 404 << 400000;
    }
    void errorPageNeverReachesPartialFile()
    {
        QFETCH(int, status);
        QFETCH(int, onDisk);
        const QString path = target();
        const QString temp = path + QStringLiteral(".temp");
        if (onDisk)
            QVERIFY(zmWriteFile(temp, m_content.left(onDisk)));
        DevSchoolFault f = zmFault(DevSchoolFault::Status, servedPath(QStringLiteral("big.bin")));
        f.status = status;
        // The page is 12 + 5000 + 14 = 5026 bytes. Appended to the partial file of 400000 bytes it
        // would make 405026, which the size check after the download would show.
        f.body = QByteArray("<html><body>") + QByteArray(5000, 'E') + "</body></html>";
        addFault(f);

        const ZmOutcome failed = download(fileUrl(), path);
        QCOMPARE(failed.fails, 1);
        QCOMPARE(failed.errType, 1);
        // A missing partial file counts as 0 bytes, so with nothing on disk before, both no file
        // and an empty one pass.
        QCOMPARE(QFileInfo(temp).isFile() ? QFileInfo(temp).size() : 0, qint64(onDisk));
        QVERIFY(!QFile::exists(path));

        // The second attempt has to get the real file, so it counts on the fault having been spent
        // on the first. It continues from the bytes the error page left untouched.
        const ZmOutcome resumed = download(fileUrl(), path);
        QCOMPARE(resumed.successes, 1);
        QVERIFY(zmReadFile(path) == m_content);
    }

    // Answers whose body is not the rest of the file - a part that ends
    // before the file does, a part not named or named elsewhere, a size other
    // than the recorded one, an encoded body, more than the part named, a
    // length beyond any file - never complete the download, and never leave
    // anything but the start of the file on disk for the next attempt.
    void answerThatIsNotTheRest_data()
    {
        QTest::addColumn<int>("onDisk");                // bytes of the file in the partial file
        QTest::addColumn<QByteArray>("recordedSize");   // the size record of the first answer
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("completes");
        // The file all rows speak of. Ends of a range are inclusive, so "bytes 1000-4999/5000"
        // names 4000 bytes, the rest after the 1000 on disk.
        const QByteArray file = m_content.left(5000);
        // Content-Length is taken from the body given, so in rows built with this the length fits
        // and the fault, if there is one, lies in the range.
        const auto part = [](const QByteArray &range, const QByteArray &body) {
            return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range + "\r\nContent-Length: "
                   + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        // Sends the body as one chunk with its size in hex (4000 bytes give "fa0"), then the empty
        // chunk that ends it. No length is announced unless a row puts one into fields, where each
        // field must bring its own line end.
        const auto chunked = [](const QByteArray &status, const QByteArray &fields, const QByteArray &body) {
            return "HTTP/1.1 " + status + "\r\n" + fields + "Transfer-Encoding: chunked\r\n\r\n"
                   + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
        };
        QTest::newRow("the rest") << 1000 << QByteArray() << part("bytes 1000-4999/5000", file.mid(1000)) << true;
        QTest::newRow("a part that ends early")
            << 1000 << QByteArray() << part("bytes 1000-1999/5000", file.mid(1000, 1000)) << false;
        QTest::newRow("a part that ends early, from the start")
            << 0 << QByteArray() << part("bytes 0-999/5000", file.left(1000)) << false;
        // Only the closing of the connection ends this body, so just the range tells that 10 bytes
        // came where 4000 were named.
        QTest::newRow("closed before the part's end")
            << 1000 << QByteArray()
            << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\nConnection: close\r\n\r\n"
                   + file.mid(1000, 10)
            << false;
        // The body is the whole file, though the request asked for the bytes from 1000 on; without
        // a range, a 206 does not say where its body belongs.
        QTest::newRow("no part named")
            << 1000 << QByteArray()
            << "HTTP/1.1 206 Partial Content\r\nContent-Length: 5000\r\n\r\n" + file << false;
        QTest::newRow("a part named without the size")
            << 1000 << QByteArray() << part("bytes 0-4999", file) << false;
        // Appending this would give 6000 bytes, with the first 1000 of them twice.
        QTest::newRow("a part elsewhere") << 1000 << QByteArray() << part("bytes 0-4999/5000", file) << false;
        QTest::newRow("the rest, the unit in capitals")
            << 1000 << QByteArray() << part("BYTES 1000-4999/5000", file.mid(1000)) << true;
        QTest::newRow("the rest, of a size not told")
            << 1000 << QByteArray() << part("bytes 1000-4999/*", file.mid(1000)) << true;
        // Leading zeros leave the numbers at 1000, 4999 and 5000, so this form is accepted; the
        // row with too many digits below shows where that ends.
        QTest::newRow("the rest, numbers with leading zeros")
            << 1000 << QByteArray() << part("bytes 01000-004999/0005000", file.mid(1000)) << true;
        // A lenient number parser would read "+5000" as 5000 and let this pass; the field's
        // numbers may hold digits only. The same goes for the start in the next row.
        QTest::newRow("a size with a sign")
            << 1000 << QByteArray() << part("bytes 1000-4999/+5000", file.mid(1000)) << false;
        QTest::newRow("a start with a sign")
            << 1000 << QByteArray() << part("bytes +1000-4999/5000", file.mid(1000)) << false;
        QTest::newRow("a size followed by more")
            << 1000 << QByteArray() << part("bytes 1000-4999/5000/5000", file.mid(1000)) << false;
        QTest::newRow("two spaces after the unit")
            << 1000 << QByteArray() << part("bytes  1000-4999/5000", file.mid(1000)) << false;
        QTest::newRow("another unit") << 1000 << QByteArray() << part("bits 1000-4999/5000", file.mid(1000)) << false;
        QTest::newRow("no end of the part") << 1000 << QByteArray() << part("bytes 1000-/5000", file.mid(1000)) << false;
        // The value is still 5000; it is the number of digits that makes the answer unacceptable.
        QTest::newRow("a size of more digits than any file")
            << 1000 << QByteArray() << part("bytes 1000-4999/0000000000000005000", file.mid(1000)) << false;
        // The range is right for a file of 5000 bytes, so only the recorded 6000 shows that this
        // is another file. The body is filler, so any byte of it kept would fail the prefix check.
        QTest::newRow("a size other than the recorded one")
            << 1000 << QByteArray("6000") << part("bytes 1000-4999/5000", QByteArray(4000, 'n')) << false;
        // The three bytes are the start of a gzip stream, and 3 + 3997 makes the announced 4000.
        // The length thus fits, and the encoding is what rules the body out: encoded bytes are not
        // the file's bytes.
        QTest::newRow("an encoded body")
            << 1000 << QByteArray()
            << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4000\r\n\r\n\x1f\x8b\x08"
                   + QByteArray(3997, 'z')
            << false;
        // Four times the 1000 bytes the range names. Chunked, so that no Content-Length gives the
        // excess away beforehand.
        QTest::newRow("more than the part named")
            << 1000 << QByteArray()
            << chunked("206 Partial Content", "Content-Range: bytes 1000-1999/5000\r\n", QByteArray(4000, 'x')) << false;
        // The length is the largest signed 64-bit number: adding the 1000 bytes already on disk to
        // it would overflow.
        QTest::newRow("a length beyond any file")
            << 1000 << QByteArray()
            << chunked("206 Partial Content",
                       "Content-Range: bytes 1000-4999/5000\r\nContent-Length: 9223372036854775807\r\n",
                       file.mid(1000, 100))
            << false;
    }
    void answerThatIsNotTheRest()
    {
        QFETCH(int, onDisk);
        QFETCH(QByteArray, recordedSize);
        QFETCH(QByteArray, answer);
        QFETCH(bool, completes);
        const QByteArray file = m_content.left(5000);
        ZmRawHttpsServer server;
        const QString tls = m_school.school->dataDir() + QStringLiteral("/tls/");
        // Every request gets the same answer, whatever it asks for, so the client alone has to
        // notice the mismatch. The lambda holds its own copy of the answer.
        QVERIFY(server.start(tls + QStringLiteral("server.pem"), tls + QStringLiteral("server.key"),
                             [answer](int, const QByteArray &) { return answer; }));
        const QString path = target();
        const QString temp = path + QStringLiteral(".temp");
        if (onDisk)
            QVERIFY(zmWriteFile(temp, file.left(onDisk)));
        // The key is the target's name without its suffix, in the group "download". The inner
        // scope matters: QSettings writes its file at the latest when destroyed, so the record is
        // on disk before the download starts.
        if (!recordedSize.isEmpty()) {
            QSettings record(path + QStringLiteral(".ini"), QSettings::IniFormat);
            record.setValue(QStringLiteral("download/lesson"), QString::fromLatin1(recordedSize));
        }

        const ZmOutcome out = download(server.url(QStringLiteral("/lesson.zip")), path);
        // One request per attempt: a refused answer ends the download and is not asked for again
        // within it.
        QCOMPARE(server.requests().size(), 1);
        // The range is sent even with nothing on disk, then as "bytes=0-"; with 1000 bytes there
        // it is "bytes=1000-".
        QCOMPARE(server.requestHeader(0, "range"), "bytes=" + QByteArray::number(onDisk) + "-");
        QCOMPARE(out.outcomes(), 1);
        if (completes) {
            QCOMPARE(out.successes, 1);
            QVERIFY(zmReadFile(path) == file);
            return;
        }
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.errType, int(ZmHttpFileRequest::NetworkError));
        QVERIFY(!QFile::exists(path));
        // Bytes that came from a refused answer may stay if they continue the file correctly, as
        // in the parts that end early. An empty partial file passes too, since every array starts
        // with an empty one.
        QVERIFY(file.startsWith(zmReadFile(temp)));
    }

    // The partial file is removed (by the user, say) while an answer of no
    // announced length is coming: what was written went with it, so the
    // answer's end does not make a file of what is left.
    void partialFileRemovedDuringTheAnswer()
    {
        const QByteArray file = m_content.left(200000);
        ZmRawHttpsServer server;
        const QString tls = m_school.school->dataDir() + QStringLiteral("/tls/");
        // Without a Content-Length the end of the connection is the end of the body, so the client
        // has no announced size to compare with what it holds.
        const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        QVERIFY(server.start(tls + QStringLiteral("server.pem"), tls + QStringLiteral("server.key"),
                             [&](int, const QByteArray &) { return head + file; }));
        // The hold counts the bytes of the whole answer, so the head is added to let exactly
        // 100000 bytes of the body through, half the file.
        server.holdAfter(head.size() + 100000);
        const QString path = target();
        const QString temp = path + QStringLiteral(".temp");
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(server.url(QStringLiteral("/lesson.zip")), path, 0);
        zmWatch(request, &out);
        // Removing the file earlier could miss it or catch only some of the first half; now
        // everything sent so far is on disk, and the other half is still held.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(temp).size() == 100000; }, 60000));
        QVERIFY(QFile::remove(temp));
        server.release();
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.fails, 1);
        // A file error, not a network error: the answer itself was complete.
        QCOMPARE(out.errType, int(ZmHttpFileRequest::FileError));
        QVERIFY(!QFile::exists(path));

        // Takes the hold off for the second attempt, which finds no partial file and so needs the
        // whole answer.
        server.holdAfter(-1);
        const ZmOutcome again = download(server.url(QStringLiteral("/lesson.zip")), path);
        QCOMPARE(again.successes, 1);
        QVERIFY(zmReadFile(path) == file);
    }

    // A local file (or any other scheme) is never fetched, neither as the
    // address given nor as a redirect target.
    void onlyHttpAndHttps_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("address");
        const QString secret = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("secret.txt"))).toString();
        QTest::newRow("file address") << false << secret;
        QTest::newRow("redirect to a file") << true << secret;
        QTest::newRow("redirect to data") << true << QStringLiteral("data:,not%20from%20the%20server");
    }
    void onlyHttpAndHttps()
    {
        QFETCH(bool, redirect);
        QFETCH(QString, address);
        // The file has to exist: otherwise a failure could come from its absence and prove nothing
        // about the scheme.
        QVERIFY(zmWriteFile(m_dir.filePath(QStringLiteral("secret.txt")), "local secret"));
        QString url = address;
        if (redirect) {
            // No moved.bin is served; the fault alone answers for that path, with the address as
            // its redirect target.
            DevSchoolFault f = zmFault(DevSchoolFault::Redirect, servedPath(QStringLiteral("moved.bin")));
            f.location = address;
            addFault(f);
            url = fileUrl(QStringLiteral("moved.bin"));
        }
        const QString path = target();
        const ZmOutcome out = download(url, path);
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.errType, 1);
        // Qt's code for a scheme that is not supported, the same whether the address was given
        // directly or came by redirect.
        QCOMPARE(out.errCode, int(QNetworkReply::ProtocolUnknownError));
        QVERIFY(!QFile::exists(path));
        // Shows that nothing of the local file or of the data address was written on the way to
        // the failure.
        QVERIFY(zmReadFile(path + QStringLiteral(".temp")).isEmpty());
    }

    // The file changed on the server between two attempts: the resume names
    // the version it continues (If-Range), gets the whole new file and never
    // splices the two.
    void changedFileIsNotSpliced()
    {
        const QString served = servedFile(QStringLiteral("changing.bin"));
        QVERIFY(zmWriteFile(served, m_content));
        QFile(served).setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
        const QString path = target();
        DevSchoolFault cut = zmFault(DevSchoolFault::CutShort, servedPath(QStringLiteral("changing.bin")));
        cut.afterBytes = 500000;
        addFault(cut);
        const ZmOutcome first = download(fileUrl(QStringLiteral("changing.bin")), path);
        QCOMPARE(first.fails, 1);
        // Measured instead of taken as 500000, because not everything the server sent need have
        // reached the disk. The second attempt's range is checked against this number.
        const qint64 partial = QFileInfo(path + QStringLiteral(".temp")).size();
        QVERIFY(partial > 0);

        QByteArray changed = m_content;
        // Reversing keeps the size at 1 200 000 bytes, so neither the recorded size nor the length
        // of the range can reveal the change.
        std::reverse(changed.begin(), changed.end());
        QVERIFY(zmWriteFile(served, changed));
        QFile(served).setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);

        const ZmOutcome second = download(fileUrl(QStringLiteral("changing.bin")), path);
        QCOMPARE(second.successes, 1);
        // The list holds the first attempt's request as well, so the resume is the last one.
        const DevSchoolRequest last = m_school.state().requests(servedPath(QStringLiteral("changing.bin"))).last();
        QCOMPARE(last.headers.value(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(partial));
        QVERIFY(!last.headers.value(QStringLiteral("if-range")).isEmpty());
        QVERIFY(zmReadFile(path) == changed);
        // The record belongs to an unfinished download; left behind, it would describe a file that
        // is already complete.
        QVERIFY(!QFile::exists(path + QStringLiteral(".ini")));
    }

    // 416 to a range that starts at the file's end: the file is complete, the
    // empty file included.
    void rangeAtTheEndCompletes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("onDisk");
        // An empty file has no byte 0, so even "bytes=0-" starts at its end. In the other row the
        // range starts at 1200000, one past the last byte.
        QTest::newRow("empty file") << QStringLiteral("empty.bin") << 0;
        QTest::newRow("partial file already whole") << QStringLiteral("big.bin") << int(m_content.size());
    }
    void rangeAtTheEndCompletes()
    {
        QFETCH(QString, name);
        QFETCH(int, onDisk);
        const QString path = target();
        if (onDisk)
            QVERIFY(zmWriteFile(path + QStringLiteral(".temp"), m_content.left(onDisk)));
        const ZmOutcome out = download(fileUrl(name), path);
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.outcomes(), 1);
        QVERIFY(QFileInfo(path).isFile());
        // One check serves both rows: left(0) is the empty file and left(1200000) the whole
        // content.
        QVERIFY(zmReadFile(path) == m_content.left(onDisk));
        QVERIFY(!QFile::exists(path + QStringLiteral(".temp")));
    }

    // The size a part names is the file's: progress is measured against it,
    // and a part of a size not told leaves progress unknown (0).
    void progressAgainstTheNamedSize_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<float>("lastProgress");
        // The 1000 bytes on disk count as well: 1000 + 4000 of 5000 gives 1.0. Measured against
        // the part alone, the result would not be the file's progress.
        QTest::newRow("size named") << QByteArray("bytes 1000-4999/5000") << 1.0f;
        QTest::newRow("size not told") << QByteArray("bytes 1000-4999/*") << 0.0f;
    }
    void progressAgainstTheNamedSize()
    {
        QFETCH(QByteArray, range);
        QFETCH(float, lastProgress);
        const QByteArray file = m_content.left(5000);
        // Without a length: only the range can tell the size.
        const QByteArray body = file.mid(1000);
        const QByteArray answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range
            + "\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body
            + "\r\n0\r\n\r\n";
        ZmRawHttpsServer server;
        const QString tls = m_school.school->dataDir() + QStringLiteral("/tls/");
        QVERIFY(server.start(tls + QStringLiteral("server.pem"), tls + QStringLiteral("server.key"),
                             [answer](int, const QByteArray &) { return answer; }));
        const QString path = target();
        QVERIFY(zmWriteFile(path + QStringLiteral(".temp"), file.left(1000)));
        ZmOutcome out;
        // Started here and not through download(), which does not watch progress.
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(server.url(QStringLiteral("/lesson.zip")), path, 0);
        zmWatch(request, &out);
        zmWatchProgress(request, &out);
        zmWaitDeleted(out);
        QCOMPARE(out.successes, 1);
        QVERIFY(zmReadFile(path) == file);
        // Checked first because last() must not be called on an empty list.
        QVERIFY(!out.progress.isEmpty());
        QCOMPARE(out.progress.last(), lastProgress);
    }

    // A 416 answer completes the partial file only when the size it names is
    // exactly what the partial file holds; else the file starts over.
    void rangeNotSatisfiable_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<bool>("completes");
        QTest::newRow("the size held") << QByteArray("bytes */5000") << true;
        // One byte less than the partial file holds: a partial file longer than the file is not a
        // complete one either.
        QTest::newRow("another size") << QByteArray("bytes */4999") << false;
        // Like "5000x" in the next row, this would pass as 5000 with a parser that accepts signs
        // or stops at the first odd character.
        QTest::newRow("a size with a sign") << QByteArray("bytes */+5000") << false;
        QTest::newRow("a size followed by more") << QByteArray("bytes */5000x") << false;
        // Too large for 64 bits, so it must be refused and not wrap round or be cut to some other
        // size.
        QTest::newRow("a size beyond any number") << QByteArray("bytes */99999999999999999999") << false;
        QTest::newRow("no size") << QByteArray("bytes */") << false;
        // The size after the slash does match, but a 416 names it after "*"; the form with a part
        // belongs to a 206.
        QTest::newRow("a part, not a size") << QByteArray("bytes 0-4999/5000") << false;
    }
    void rangeNotSatisfiable()
    {
        QFETCH(QByteArray, range);
        QFETCH(bool, completes);
        const QByteArray file = m_content.left(5000);
        const QByteArray answer =
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: " + range + "\r\nContent-Length: 0\r\n\r\n";
        ZmRawHttpsServer server;
        const QString tls = m_school.school->dataDir() + QStringLiteral("/tls/");
        QVERIFY(server.start(tls + QStringLiteral("server.pem"), tls + QStringLiteral("server.key"),
                             [answer](int, const QByteArray &) { return answer; }));
        const QString path = target();
        const QString temp = path + QStringLiteral(".temp");
        // The partial file holds all 5000 bytes in each row, so only the size in the answer
        // decides between completing and failing.
        QVERIFY(zmWriteFile(temp, file));
        const ZmOutcome out = download(server.url(QStringLiteral("/lesson.zip")), path);
        QCOMPARE(out.outcomes(), 1);
        if (completes) {
            QCOMPARE(out.successes, 1);
            QVERIFY(zmReadFile(path) == file);
            return;
        }
        // Starting over takes a new attempt: this one ends as a failure, and the removed partial
        // file makes the next one begin at byte 0.
        QCOMPARE(out.fails, 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(temp));
    }

    // A target that is a folder cannot be written: a failure, and the data
    // stays in the partial file.
    void folderAsTargetFails()
    {
        const QString path = target();
        // Creates a folder under the target's own name. The transfer can still run in full, as the
        // partial file lies beside it; the failure comes when the finished data should take the
        // target's place.
        QVERIFY(QDir().mkpath(path));
        const ZmOutcome out = download(fileUrl(), path);
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.errType, 5);
        QCOMPARE(out.err, QStringLiteral("file parse error !"));
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(zmReadFile(path + QStringLiteral(".temp")) == m_content);
    }

    // A body that trickles in (a byte at a time) is a stall as well.
    void trickleIsAStall()
    {
        DevSchoolFault f = zmFault(DevSchoolFault::Trickle, servedPath(QStringLiteral("big.bin")));
        // The first 2000 bytes come at once, the others at 10 ms each. The remaining 1 198 000
        // would take over three hours, so the test cannot end by the download completing.
        f.afterBytes = 2000;
        f.trickleMs = 10;
        addFault(f);
        const QString path = target();
        ZmOutcome out;
        // Not through download(), since the test itself has to move the stall clock while the
        // request is open.
        zmWatch(ZmHttpManager::instance()->download(fileUrl(), path, 0), &out);
        // Once the answer has come, each window of the stall clock brings a
        // few bytes at most: fewer than a stall check accepts.
        QTRY_VERIFY(QFile::exists(path + QStringLiteral(".ini")));
        // Moves the installed clock on until the request ends, so the stall window does not have
        // to pass in real time.
        QVERIFY(ZmTestStallClock::passUntilDeleted(out));
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.errType, 3);
        QCOMPARE(out.err, QStringLiteral("download file out of time !"));
        QVERIFY(QFileInfo(path + QStringLiteral(".temp")).size() >= 2000); // kept for the next attempt
    }

    // An API reply is held in memory only up to a limit.
    void apiReplyIsBounded()
    {
        // Has to be set before the request is made; cleanup() puts the usual limit back.
        setMaxBody(4096);
        DevSchoolFault f = zmFault(DevSchoolFault::Body, QStringLiteral("/api/serve/nowtime.json"));
        // Valid JSON of 100024 bytes with the status of a success, so its size is the one thing
        // that can make the call fail.
        f.body = "{\"status\":\"1\",\"data\":\"" + QByteArray(100000, 'x') + "\"}";
        addFault(f);
        const ZmOutcome big = apiCall(QStringLiteral("serve/nowtime.json"));
        QCOMPARE(big.fails, 1);
        QCOMPARE(big.outcomes(), 1);
        QCOMPARE(big.errType, 0);

        // The same answer with 3024 bytes, below the 4096 allowed: shows that the limit, not the
        // form of the reply, ended the first call.
        f.body = "{\"status\":\"1\",\"data\":\"" + QByteArray(3000, 'x') + "\"}";
        addFault(f);
        const ZmOutcome normal = apiCall(QStringLiteral("serve/nowtime.json"));
        QCOMPARE(normal.successes, 1);
    }

    // A body that is not JSON may carry anything (a token, say): the log
    // names its size and type, never its text.
    void notJsonBodyIsNotLogged()
    {
        const QByteArray body = "Auth-Token: tok-5e3c7a9b1d plain text";
        DevSchoolFault f = zmFault(DevSchoolFault::Body, QStringLiteral("/api/serve/nowtime.json"));
        f.body = body;
        addFault(f);
        // Capturing starts before the call, so whatever the request logs about its reply is seen.
        ZmLogCapture log;
        const ZmOutcome out = apiCall(QStringLiteral("serve/nowtime.json"));
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.errType, 0);
        QVERIFY(log.containing(QStringLiteral("tok-5e3c7a9b1d")).isEmpty());
        const QStringList lines = log.containing(QStringLiteral("request json fail"));
        QCOMPARE(lines.size(), 1);
        // The one line about the failure must give the body's size, 37 bytes here, so the log
        // stays useful without the text.
        QVERIFY(lines.first().contains(QString::number(body.size())));
    }
};

// The moc output is included after the class because Q_OBJECT is used in a source file, not in a
// header; without it the meta-object code would be missing at link time.
ZM_TEST_GUILESS_MAIN(TestZmHttpBadReplies)
#include "tst_zmhttpbadreplies.moc"
