// Audio transcoding: the queue of conversions with the ffmpeg tool, and the
// in-process mp3 muxer.
#include "mediatestutil.h"
#include "zmtestmain.h"

#include "view/main/material/zmaudiomuxer.h"
#include "view/main/material/zmaudiotransmanager.h"
#include "view/main/material/zmaudiotransthread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>

namespace {

// Checks two ways of turning the sound of a media file into mp3: a queue that runs an external
// tool for one file after another, and a muxer that works on its own thread. Most queue tests run
// a small shell script in place of the tool, which picks its behaviour from words in the input's
// name. Tests that need the real ffmpeg change the static tool path and put the old one back.
// Results are judged by the order of signals, the files left behind and the length of the decoded
// output. The temporary directory is shared by the tests, so each uses its own file names.
struct DecodedSound
{
    // Stays false when the file can't be opened, has no sound, has no usable decoder, rejects a
    // packet or yields no samples.
    bool ok = false;
    QString codec;
    double seconds = 0;
};

// Decodes every sound frame of a file.
DecodedSound decodeSound(const QString &path)
{
    DecodedSound r;
    AVFormatContext *fmt = nullptr;
    // A failed open leaves nothing allocated, so returning here skips the cleanup below.
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return r;
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // A negative index stands for both unreadable stream information and a file without sound.
    // Either way decoding is skipped and the cleanup still runs.
    const int index = avformat_find_stream_info(fmt, nullptr) >= 0
        ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    if (index >= 0) {
        const AVCodec *codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
        ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
        // An unknown codec gives a null decoder, and opening then fails, so codec->name is only
        // read for a real one.
        if (avcodec_open2(ctx, codec, nullptr) == 0) {
            // This is the decoder's name, not the format's: mp3 shows up as "mp3float", which the
            // tests compare against.
            r.codec = QString::fromLatin1(codec->name);
            qint64 samples = 0;
            bool errors = false;
            // Takes out every frame the decoder has ready. It runs after each packet, so the
            // decoder's output never fills up and a refused packet means a real error.
            auto receive = [&] {
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    // nb_samples counts per channel, so stereo and mono sound of equal length give
                    // the same sum.
                    samples += frame->nb_samples;
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) < 0)
                    errors = true;
                // Packets of other streams are skipped for decoding but must be released too,
                // because av_read_frame hands over a reference each time.
                av_packet_unref(pkt);
                receive();
            }
            // A null packet tells the decoder that the input has ended, so it gives out the frames
            // it was still holding back.
            avcodec_send_packet(ctx, nullptr);
            receive();
            // One rate is applied to the whole sum, so the length is right only for sound that
            // keeps its rate: 88200 samples at 44100 Hz give 2.0 s.
            r.seconds = double(samples) / ctx->sample_rate;
            r.ok = !errors && samples > 0;
        }
    }
    // The free functions accept null, which ctx still is when no sound stream was found.
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return r;
}

// Records the manager's signals in order.
struct Events
{
    QStringList list;
    // The handlers capture this object's address, so a copy would not receive events. Only file
    // names are kept, which leaves the random temporary directory out of the expected lists.
    explicit Events(ZmAudioTransManager *m)
    {
        QObject::connect(m, &ZmAudioTransManager::onTransingVideo, m,
                         [this](QString v, QString) { list << "transing " + QFileInfo(v).fileName(); });
        QObject::connect(m, &ZmAudioTransManager::onTransComplete, m,
                         [this](QString v, QString) { list << "complete " + QFileInfo(v).fileName(); });
        QObject::connect(m, &ZmAudioTransManager::onTransFailed, m,
                         [this](QString v, QString) { list << "failed " + QFileInfo(v).fileName(); });
    }
};

} // namespace

class TestZmAudioTrans : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The script appends the input path here at each start, so the existence of this file means
    // that the tool has run.
    QString m_runs;

    // Gives a copy of one two-second sample under the wanted name, made on first use. The name
    // matters: "fail", "slow" or "ask" in it steers the script.
    QString video(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        if (!QFile::exists(path))
            QFile::copy(mediaFile("h264_aac.mp4"), path);
        return path;
    }

private slots:
    void initTestCase()
    {
        ZM_REQUIRE_MEDIA();
        QVERIFY(m_dir.isValid());
        // A stand-in tool: notes each start, fails for "fail", hangs for
        // "slow", waits for an answer on its input for "ask" and without
        // "-y", otherwise writes the output named last (inputs and outputs
        // come as "file:" names).
        m_runs = m_dir.filePath("runs.log");
        const QString tool = m_dir.filePath("fake-ffmpeg");
        QFile f(tool);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The input is the argument after "-i" and the output is the last one: "-y -i
        // file:/t/a.mp4 file:/t/a.mp4.mp3" reads a.mp4 and writes a.mp4.mp3. For "slow" the shell
        // notes its own process id and then uses exec, so sleep keeps that id and a test can check
        // the very process that hangs.
        f.write("#!/bin/sh\n"
                "[ \"$1\" = -y ] || read answer\n"
                "in=; out=; prev=\n"
                "for a in \"$@\"; do [ \"$prev\" = -i ] && in=\"${a#file:}\"; prev=\"$a\"; out=\"${a#file:}\"; done\n"
                "echo \"$in\" >> \"" + m_runs.toUtf8() + "\"\n"
                "case \"$in\" in *fail*) exit 3;; *slow*) echo $$ > \"$in.pid\"; exec sleep 30;; *ask*) read answer;; esac\n"
                "printf mp3 > \"$out\"\n");
        f.close();
        // The script must be executable to be started as a program, and it is closed first so that
        // its whole text is written out.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ZmAudioTransThread::setToolPath(tool);
    }
    // Runs before each test function and each data row, so a log found later comes from the
    // current test.
    void init() { QFile::remove(m_runs); }

    void audioPath_data()
    {
        QTest::addColumn<QString>("video");
        // The suffix is appended, not swapped. Otherwise song.mp3 would be its own output, and two
        // videos differing only in extension would share one.
        QTest::addColumn<QString>("audio");
        QTest::newRow("plain") << "/data/c/intro.mp4" << "/data/c/intro.mp4.mp3";
        QTest::newRow("dots in name") << "/data/c/lesson.part1.mp4" << "/data/c/lesson.part1.mp4.mp3";
        QTest::newRow("same base name") << "/data/c/lesson.part2.mp4" << "/data/c/lesson.part2.mp4.mp3";
        QTest::newRow("sound file") << "/data/c/song.mp3" << "/data/c/song.mp3.mp3";
        // A relative path is resolved against the current directory for the output, while
        // videoPath() returns it as it was given.
        QTest::newRow("relative") << "c/intro.webm" << QDir::current().absoluteFilePath("c/intro.webm.mp3");
    }
    void audioPath()
    {
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QPointer<ZmAudioTransThread> worker = new ZmAudioTransThread;
        worker->setVideoPath(video);
        QCOMPARE(worker->videoPath(), video);
        QCOMPARE(worker->audioPath(), audio);
        // This worker was never started, so the test deletes it. One that has run deletes itself.
        delete worker;
    }

    void convertsOneAtATime()
    {
        ZmAudioTransManager manager;
        Events events(&manager);
        const QString a = video("a.mp4");
        const QString b = video("b.mp4");
        manager.addVideo(a);
        manager.addVideo(b);
        // A path already in the queue is not added again.
        manager.addVideo(a);
        QCOMPARE(manager.queue(), (QStringList{a, b}));
        // Runs the event loop for a moment, so that a start merely posted by addVideo would show
        // up.
        QTest::qWait(50);
        QVERIFY(!manager.isBusy()); // adding starts nothing
        QVERIFY(events.list.isEmpty());

        manager.startNext();
        manager.addVideo(a); // still queued while converting
        QCOMPARE(manager.queue().count(a), 1);
        // Two files give two events each, so the fourth event marks the end of the queue.
        QTRY_COMPARE(events.list.size(), 4);
        // After a success the next file starts before the success is told.
        QCOMPARE(events.list, (QStringList{"transing a.mp4", "transing b.mp4", "complete a.mp4", "complete b.mp4"}));
        QVERIFY(manager.queue().isEmpty());
        QVERIFY(!manager.isBusy());
        QVERIFY(QFile::exists(m_dir.filePath("a.mp4.mp3")));
        QVERIFY(QFile::exists(m_dir.filePath("b.mp4.mp3")));
    }

    // Unlike after a success, the failure is reported before the next file starts. The failed file
    // also leaves the queue, so it isn't tried again and doesn't block c.mp4.
    void failureIsToldBeforeTheNextStarts()
    {
        ZmAudioTransManager manager;
        Events events(&manager);
        manager.addVideo(video("fail.mp4"));
        manager.addVideo(video("c.mp4"));
        manager.startNext();
        QTRY_COMPARE(events.list.size(), 4);
        QCOMPARE(events.list, (QStringList{"transing fail.mp4", "failed fail.mp4", "transing c.mp4", "complete c.mp4"}));
        QVERIFY(manager.queue().isEmpty());
    }

    // Cancelling frees the manager at once but leaves the current file at the head of the queue,
    // and it counts as neither complete nor failed.
    void cancelKeepsTheQueue()
    {
        ZmAudioTransManager manager;
        Events events(&manager);
        QSignalSpy sizes(&manager, &ZmAudioTransManager::onTransSize);
        const QString slow = video("slow.mp4");
        const QString d = video("d.mp4");
        manager.addVideo(slow);
        manager.addVideo(d);
        manager.startNext();
        // The script never writes an output for a slow file, so progress is reported even while
        // there is no sound file yet.
        QVERIFY(sizes.wait(30000)); // progress every 200 ms
        QCOMPARE(sizes.first().at(0).toString(), m_dir.filePath("slow.mp4.mp3"));
        // Waiting for the log makes sure that the cancel hits a tool already running, not one
        // about to start.
        QTRY_VERIFY(QFile::exists(m_runs)); // the tool runs
        manager.cancelCurrent();
        QVERIFY(!manager.isBusy());
        QCOMPARE(manager.queue(), (QStringList{slow, d}));
        // Leaves time for a late signal, or for d.mp4 starting by mistake, to add an entry to the
        // list.
        QTest::qWait(300);
        QCOMPARE(events.list, (QStringList{"transing slow.mp4"}));
    }

    void stoppedWorkerNeverStartsTheTool()
    {
        const QString v = video("e.mp4");
        const QString mp3 = m_dir.filePath("e.mp4.mp3");
        // An output from an earlier run lies in place. A worker stopped before its start must
        // neither delete nor empty it.
        QFile old(mp3);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QPointer<ZmAudioTransThread> worker = new ZmAudioTransThread;
        worker->setVideoPath(v);
        QSignalSpy cancel(worker.data(), &ZmAudioTransThread::onTransCancel);
        QSignalSpy done(worker.data(), &ZmAudioTransThread::onTransComplete);
        // The stop comes before the start on purpose: start() must not clear the request.
        worker->stop();
        worker->start();
        QVERIFY(cancel.wait(30000));
        // The waiting macro runs the event loop, which a deferred deletion needs, and the QPointer
        // turns null once the object is gone.
        QTRY_VERIFY(worker.isNull()); // deleted itself
        QCOMPARE(done.count(), 0);
        QVERIFY(!QFile::exists(m_runs));
        QFile check(mp3);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("old"));
    }

    // stop only flags the worker; the worker's own thread kills its tool.
    void stopKillsTheRunningTool()
    {
        const QString v = video("slow-stop.mp4");
        QPointer<ZmAudioTransThread> worker = new ZmAudioTransThread;
        worker->setVideoPath(v);
        QSignalSpy cancel(worker.data(), &ZmAudioTransThread::onTransCancel);
        worker->start();
        // The shell creates the file before echo fills it, so existence alone could lead to
        // reading an empty process id.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(v + ".pid") && QFileInfo(v + ".pid").size() > 0, 20000);
        QFile pidFile(v + ".pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
        // Unreadable text converts to 0, and kill with 0 would address the test's own process
        // group.
        QVERIFY(pid > 0);
        worker->stop();
        QVERIFY(cancel.wait(20000)); // well before the tool's own 30 s
        // Signal 0 sends nothing and only asks whether the process exists. A killed process that
        // nobody has waited for still counts as existing, so this also shows that the worker
        // reaped it.
        QVERIFY(::kill(pid, 0) != 0);
        QTRY_VERIFY(worker.isNull());
    }

    // The tool is never left waiting for an answer on its input.
    void toolNeverWaitsForAnAnswer()
    {
        ZmAudioTransManager manager;
        Events events(&manager);
        manager.addVideo(video("ask.mp4"));
        manager.startNext();
        // The script's read returns only on a line or at the end of its input. With an input left
        // open and silent, "complete" would never come.
        QTRY_COMPARE_WITH_TIMEOUT(events.list.size(), 2, 20000);
        QCOMPARE(events.list, (QStringList{"transing ask.mp4", "complete ask.mp4"}));
    }

    // Sound files and videos of one base name: every input stays as it was
    // and every video gets its own sound.
    void inputsAreNeverOverwritten()
    {
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty())
            QSKIP("no ffmpeg tool");
        const QString saved = ZmAudioTransThread::toolPath();
        ZmAudioTransThread::setToolPath(ffmpeg);
        const QString song = m_dir.filePath("song.mp3");
        QVERIFY(QFile::copy(mediaFile("layout_change.mp3"), song));
        const QString first = video("lesson.part1.mp4");
        // Shares the base name "lesson" with the first video, so outputs named after the base name
        // alone would collide.
        const QString second = m_dir.filePath("lesson.part2.webm");
        QVERIFY(QFile::copy(mediaFile("vp9_opus.webm"), second));
        const qint64 songSize = QFileInfo(song).size();

        ZmAudioTransManager manager;
        QStringList done;
        connect(&manager, &ZmAudioTransManager::onTransComplete, this,
                [&done](QString, QString audio) { done << audio; });
        manager.addVideo(song);
        manager.addVideo(first);
        manager.addVideo(second);
        manager.startNext();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 60000);
        ZmAudioTransThread::setToolPath(saved);
        QCOMPARE(QFileInfo(song).size(), songSize);
        // Three distinct paths show that no output took the place of another.
        QCOMPARE(QSet<QString>(done.begin(), done.end()).size(), 3);
        // Outputs arrive in queue order, so index 1 is the two-second video and index 2 the
        // one-second one. The margin allows for the padding that mp3 coding adds.
        QVERIFY2(qAbs(decodeSound(done[1]).seconds - 2.0) < 0.15, qPrintable(done[1]));
        QVERIFY2(qAbs(decodeSound(done[2]).seconds - 1.0) < 0.15, qPrintable(done[2]));
    }

    void realToolWritesAPlayableFile()
    {
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty())
            QSKIP("no ffmpeg tool");
        const QString saved = ZmAudioTransThread::toolPath();
        ZmAudioTransThread::setToolPath(ffmpeg);
        ZmAudioTransManager manager;
        QSignalSpy complete(&manager, &ZmAudioTransManager::onTransComplete);
        const QString v = video("real.mp4");
        manager.addVideo(v);
        manager.startNext();
        // The result is kept and checked only after the tool path is restored, since a failed
        // check leaves the test at once and later tests need the script.
        const bool ok = complete.wait(60000);
        ZmAudioTransThread::setToolPath(saved);
        QVERIFY(ok);
        const DecodedSound s = decodeSound(m_dir.filePath("real.mp4.mp3"));
        QVERIFY(s.ok);
        QCOMPARE(s.codec, QStringLiteral("mp3float"));
        QVERIFY2(qAbs(s.seconds - 2.0) < 0.15, qPrintable(QString::number(s.seconds)));
    }

    // A playlist under a video's name, naming a file elsewhere: the tool
    // reads media containers only, so the run fails and writes nothing.
    void playlistIsNoVideo()
    {
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty())
            QSKIP("no ffmpeg tool");
        const QString playlist = m_dir.filePath("playlist.mp4");
        QFile f(playlist);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The entry names a real, playable file by its absolute path. A tool that followed it
        // would succeed, so a failure shows that the playlist was refused and not merely broken.
        f.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nfile://"
                + QFileInfo(mediaFile("h264_aac.mp4")).absoluteFilePath().toUtf8() + "\n#EXT-X-ENDLIST\n");
        f.close();
        const QString saved = ZmAudioTransThread::toolPath();
        ZmAudioTransThread::setToolPath(ffmpeg);
        ZmAudioTransManager manager;
        Events events(&manager);
        manager.addVideo(playlist);
        manager.startNext();
        // Waits without ending the test on a timeout, so the tool path is restored in either case.
        const bool ended = QTest::qWaitFor([&] { return events.list.size() == 2; }, 60000);
        ZmAudioTransThread::setToolPath(saved);
        QVERIFY(ended);
        QCOMPARE(events.list, (QStringList{"transing playlist.mp4", "failed playlist.mp4"}));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("playlist.mp4.mp3")));
    }

    void muxerWritesAPlayableMp3_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::newRow("aac 48 kHz stereo") << "h264_aac.mp4" << 2.0;
        QTest::newRow("opus") << "vp9_opus.webm" << 1.0;
        QTest::newRow("aac 22.05 kHz mono") << "audio_only.m4a" << 1.0;
        QTest::newRow("layout and rate change mid-stream") << "layout_change.mp3" << 2.1;
    }
    void muxerWritesAPlayableMp3()
    {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        // baseName cuts at the first dot, so h264_aac.mp4 becomes h264_aac-muxed.mp3 and each row
        // has its own output.
        const QString out = m_dir.filePath(QFileInfo(file).baseName() + "-muxed.mp3");
        ZmAudioMuxer muxer;
        muxer.setInputFile(mediaFile(file));
        muxer.setOutputFile(out);
        muxer.start();
        // Joins the muxer's thread without running the event loop, and succeeded() is read only
        // after that.
        QVERIFY(muxer.wait(60000));
        QVERIFY(muxer.succeeded());
        const DecodedSound s = decodeSound(out);
        QVERIFY(s.ok);
        QCOMPARE(s.codec, QStringLiteral("mp3float"));
        QVERIFY2(qAbs(s.seconds - seconds) < 0.15, qPrintable(QString::number(s.seconds)));
    }

    void muxerWithoutSoundWritesNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("pictures only") << "video_only.mp4";
        QTest::newRow("not media") << "broken.mp4";
        QTest::newRow("missing") << "no_such_file.mp4";
    }
    void muxerWithoutSoundWritesNothing()
    {
        QFETCH(QString, file);
        // All rows share this name, which works because none of them may create the file.
        const QString out = m_dir.filePath("nothing.mp3");
        ZmAudioMuxer muxer;
        muxer.setInputFile(mediaFile(file));
        muxer.setOutputFile(out);
        muxer.start();
        QVERIFY(muxer.wait(30000));
        QVERIFY(!muxer.succeeded());
        QVERIFY(!QFile::exists(out));
    }

    void muxerNeverWritesOverItsInput()
    {
        const QString song = m_dir.filePath("own.mp3");
        QVERIFY(QFile::copy(mediaFile("layout_change.mp3"), song));
        const qint64 size = QFileInfo(song).size();
        ZmAudioMuxer muxer;
        muxer.setInputFile(song);
        // Input and output are the same path. The muxer must give up before opening it for
        // writing, as that would empty the input, and the size check below would show it.
        muxer.setOutputFile(song);
        muxer.start();
        QVERIFY(muxer.wait(20000));
        QVERIFY(!muxer.succeeded());
        QCOMPARE(QFileInfo(song).size(), size);
    }
};

ZM_TEST_MAIN(TestZmAudioTrans)
#include "tst_zmaudiotrans.moc"
