#pragma once

#include <QDir>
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
