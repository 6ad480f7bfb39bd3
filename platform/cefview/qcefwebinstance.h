#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Process-level part of the browser library. The library starts its helper
// processes from the program file with a "--type=<kind>" argument; such a
// process hands control to the library in cefInit and must end right after.
class QCefWebInstance : public QObject
{
    Q_OBJECT
public:
    static QCefWebInstance *instance();

    // In a helper process: runs it and returns a value > 0. In the main
    // process: starts the library and returns 0.
    int cefInit();
    // Stops the library; harmless when it was never started.
    void cefDeInit();

    bool isInitialized() const;

    // True when the arguments are those of a helper process of the library.
    static bool isSubProcess(const QStringList &arguments);

signals:
    // A page of browser browserId called the program by name ("onVideoPlay",
    // "onAudioPlay") with its arguments as texts, as the page gave them.
    void onCefWebJsHandle(int browserId, QString name, QStringList args);

private:
    QCefWebInstance() = default;

    bool m_initialized = false;
};
