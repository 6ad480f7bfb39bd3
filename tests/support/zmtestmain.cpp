#include "zmtestmain.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStandardPaths::setTestModeEnabled(true);
    std::atexit(removeSandbox);
}

QString sandboxPath()
{
    return g_sandbox ? g_sandbox->path() : QString();
}

} // namespace ZmTest
