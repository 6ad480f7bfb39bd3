/*
 * Gives a test process a throwaway home and, when it runs as the superuser, a way to repeat one
 * case with ordinary rights. The sandbox pointer is the only shared state: isolateEnvironment()
 * fills it, sandboxPath() reads it, and an exit handler frees it, which removes the folder.
 * runUnprivileged() starts this same program through a helper and judges the child by how it exits
 * and by what it printed.
 */
#include "zmtestmain.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdlib>

namespace {
QTemporaryDir *g_sandbox = nullptr;

void removeSandbox()
{
    delete g_sandbox;
    g_sandbox = nullptr;
}
} // namespace

namespace ZmTest {

void isolateEnvironment()
{
    if (g_sandbox)
        return;
    g_sandbox = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zmtest-XXXXXX"));
    const QString root = g_sandbox->path();
    const struct { const char *var; const char *sub; } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &f : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(f.sub);
        QDir().mkpath(path);
        qputenv(f.var, QFile::encodeName(path));
    }
    // The base directory standard wants the runtime folder open to its owner alone. The loop above
    // must have made it first.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStandardPaths::setTestModeEnabled(true);
    std::atexit(removeSandbox);
}

QString sandboxPath()
{
    return g_sandbox ? g_sandbox->path() : QString();
}

bool isSuperuser()
{
    return ::geteuid() == 0;
}

bool runUnprivileged(const char *testFunction, QString *output)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(ZM_RUN_UNPRIVILEGED),
                {QCoreApplication::applicationFilePath(), QString::fromLatin1(testFunction)});
    const bool ended = child.waitForFinished(240000);
    if (!ended)
        child.kill();
    // After a kill this waits until the child is gone; after a normal end it returns at once.
    child.waitForFinished();
    *output = QString::fromLocal8Bit(child.readAll());
    // The case itself ran and passed: not skipped, not failed.
    const QString passLine = QStringLiteral("PASS   : %1::%2(")
                                 .arg(QLatin1String(QTest::testObject() ? QTest::testObject()->metaObject()->className() : ""),
                                      QLatin1String(testFunction));
    // A skipped case also exits with 0, so the exit code is not enough. The bracket that ends the
    // pass line keeps a function with a longer name from matching.
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
           output->contains(passLine) && !output->contains(QLatin1String("SKIP   : "));
}

} // namespace ZmTest
