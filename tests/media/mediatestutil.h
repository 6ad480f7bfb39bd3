#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QtTest/QtTest>

// Media files made by the media fixture (make_media.sh) before the tests run.
inline QString mediaFile(const QString &name)
{
    return QDir(QString::fromLocal8Bit(qgetenv("ZM_MEDIA_DIR"))).filePath(name);
}

// Skips the calling test when the fixture has not run (a test started by hand).
#define ZM_REQUIRE_MEDIA()                                                       \
    do {                                                                         \
        if (!QFileInfo::exists(mediaFile(QStringLiteral("done.stamp"))))          \
            QFAIL("media fixture missing: run the test through ctest");          \
    } while (0)

// Waits until value() has stayed the same for quietMs, at most limitMs; true
// when it did. For checks that nothing more comes after an asynchronous pause
// or stop, whose last messages may still be on their way: the quiet time is
// seconds, far beyond any scheduling delay.
template<typename F>
bool zmWaitSteady(F value, int quietMs = 1000, int limitMs = 60000)
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    auto last = value();
    while (total.elapsed() < limitMs) {
        QTest::qWait(20);
        const auto now = value();
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}
