/*
 * A crash or kill reported by the page arms a single-shot timer whose timeout reloads the view;
 * once the allowed reloads are used up, a label is laid over the view instead. m_reloads sets both
 * the delay and the limit, and a successful load does not clear it: only reset does.
 */
#include "qcefcrashreload.h"

#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QWebEngineView>

Q_DECLARE_LOGGING_CATEGORY(lcCefView)

QCefCrashReload::QCefCrashReload(QWebEngineView *view, const Options &options)
    : QObject(view)
    , m_view(view)
    , m_options(options)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_view->reload(); });
    // Binds to the page the view has now, so the view's final page must be set before this object
    // is built.
    connect(view->page(), &QWebEnginePage::renderProcessTerminated, this, &QCefCrashReload::onTerminated);
    view->installEventFilter(this);
}

QString QCefCrashReload::messageText()
{
    return tr("The courseware could not be shown.");
}

int QCefCrashReload::nextDelayMs() const
{
    const int doublings = qMin(m_reloads, 20);
    // From 1000 the delays run 1000, 2000, 4000, up to 600000. The shift is 64-bit and limited to
    // 20 doublings, so it cannot overflow.
    return int(qMin<qint64>(qint64(qMax(0, m_options.firstDelayMs)) << doublings, 600000));
}

void QCefCrashReload::reset()
{
    m_timer.stop();
    m_reloads = 0;
    m_gaveUp = false;
    if (m_message)
        m_message->hide();
}

void QCefCrashReload::onTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    if (status != QWebEnginePage::CrashedTerminationStatus && status != QWebEnginePage::KilledTerminationStatus)
        return;
    // A further report while a reload is pending neither uses up a try nor restarts the delay.
    if (m_gaveUp || m_timer.isActive())
        return;
    if (m_reloads >= m_options.maxReloads) {
        qCWarning(lcCefView) << "page render process ended again (" << exitCode << "): given up after" << m_reloads
                             << "reloads";
        m_gaveUp = true;
        if (!m_message) {
            m_message = new QLabel(messageText(), m_view);
            m_message->setAlignment(Qt::AlignCenter);
            m_message->setWordWrap(true);
            m_message->setAutoFillBackground(true);
        }
        m_message->setGeometry(m_view->rect());
        m_message->raise();
        m_message->show();
        emit gaveUp();
        return;
    }
    // Taken before the count goes up, so the first reload waits the undoubled delay.
    const int delay = nextDelayMs();
    ++m_reloads;
    qCWarning(lcCefView) << "page render process ended (" << exitCode << "): reload" << m_reloads << "in" << delay
                         << "ms";
    m_timer.start(delay);
}

bool QCefCrashReload::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize && m_message)
        m_message->setGeometry(m_view->rect());
    return QObject::eventFilter(watched, event);
}
