/*
 * Starts orvel_peer as a child process and turns its output into a growing list of lines for tests
 * to search. Commands go to its stdin, readLines() appends each finished output line to m_lines,
 * and the waiting and counting methods read only that list. New reports arrive while the Qt event
 * loop or a wait on the process runs, which waitFor() takes care of. Lines are not removed, so a
 * position taken with mark() stays valid.
 */
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QtTest/QtTest>

#include <functional>

// The peer program (orvel_peer) as seen from a test: commands in, report lines out.
class OrvelPeer
{
public:
    // Later inserts win: extra overrides the inherited environment, and the broker address and the
    // offscreen platform override extra.
    explicit OrvelPeer(const QString &brokerUrl, const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert(QStringLiteral("ZM_LIVE_BROKER_URL"), brokerUrl);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvel_peer"), QStringList());
    }

    ~OrvelPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            command(QStringLiteral("quit"));
            // A peer still running 10 s after quit is killed; the second wait then collects the
            // ended process.
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(5000);
    }

    QStringList lines() const { return m_lines; }
    int count(const QString &line) const { return m_lines.count(line); }

    // Waits until a line (from `from` on) satisfies the test; returns it or an empty text.
    QString waitFor(const std::function<bool(const QString &)> &test, int timeoutMs = 30000, int from = 0)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // Lines are tested before the timeout and the process state, so reports already
            // received from an ended peer still match. qWait() below runs the event loop that
            // brings new ones.
            for (int i = from; i < m_lines.size(); ++i)
                if (test(m_lines[i]))
                    return m_lines[i];
            if (t.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return QString();
            QTest::qWait(20);
        }
    }

    QString waitForLine(const QString &line, int timeoutMs = 30000, int from = 0)
    {
        return waitFor([&line](const QString &l) { return l == line; }, timeoutMs, from);
    }

    // The last frame report of a remote uid: {count, "WxH"}.
    QPair<int, QString> frames(const QString &uid) const
    {
        const QStringList f = lastFrames(uid);
        return f.isEmpty() ? qMakePair(0, QString()) : qMakePair(f[2].toInt(), f[3]);
    }

    // Whether the last picture reported of a remote uid carried a readable,
    // recent time stamp.
    bool framesLive(const QString &uid) const
    {
        const QStringList f = lastFrames(uid);
        return !f.isEmpty() && f[4] == QLatin1String("live");
    }

    // The highest volume reported for a uid from line `from` on.
    int maxLevel(const QString &uid, int from = 0) const
    {
        // Stays -1 without a report, which tells silence at volume 0 from no report.
        int best = -1;
        for (int i = from; i < m_lines.size(); ++i) {
            const QStringList f = m_lines[i].split(' ');
            if (f.size() == 3 && f[0] == QLatin1String("level") && f[1] == uid)
                best = qMax(best, f[2].toInt());
        }
        return best;
    }

    // Taken before a command and passed as `from`, it keeps an equal, earlier line from satisfying
    // the wait.
    int mark() const { return m_lines.size(); }

private:
    QStringList lastFrames(const QString &uid) const
    {
        // Searched from the newest line back. The check for five fields is what lets the callers
        // index up to f[4].
        for (int i = m_lines.size() - 1; i >= 0; --i) {
            const QStringList f = m_lines[i].split(' ');
            if (f.size() == 5 && f[0] == QLatin1String("frames") && f[1] == uid)
                return f;
        }
        return {};
    }

    void readLines()
    {
        // An unfinished line stays in the process's buffer until its newline comes.
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    QStringList m_lines;
};
