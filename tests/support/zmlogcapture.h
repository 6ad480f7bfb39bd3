#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Records every message logged while it lives (from any thread), then hands
// it on to the handler that was installed before.
class ZmLogCapture
{
public:
    ZmLogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&ZmLogCapture::handle);
    }
    ~ZmLogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    ZmLogCapture(const ZmLogCapture &) = delete;
    ZmLogCapture &operator=(const ZmLogCapture &) = delete;

    QStringList messages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_messages;
    }
    // The messages that contain the text.
    QStringList containing(const QString &text) const { return messages().filter(text); }

private:
    static ZmLogCapture *&current()
    {
        static ZmLogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        ZmLogCapture *self = current();
        if (!self)
            return;
        {
            QMutexLocker locker(&self->m_mutex);
            self->m_messages.append(message);
        }
        if (self->m_previous)
            self->m_previous(type, context, message);
    }

    mutable QMutex m_mutex;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};
