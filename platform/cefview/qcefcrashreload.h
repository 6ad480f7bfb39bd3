#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>

class QWebEngineView;

// Brings a view's page back after its render process crashed or was killed:
// it reloads the page after a delay that doubles with every crash, and after
// a few crashes gives up, the view covered by a plain message. A page that
// crashes its renderer again and again then costs a few reloads and nothing
// more. The tries count afresh when the program loads a page of its own
// (reset).
class QCefCrashReload : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int firstDelayMs = 1000; // before the first reload; doubled for each next one
        int maxReloads = 3;      // reloads before giving up
    };

    QCefCrashReload(QWebEngineView *view, const Options &options);

    // The program loads a page: crashes count from none, the view shows again.
    void reset();
    // The render process ended: reloads later or gives up (crashed or
    // killed); other ends are the engine's own and are left alone.
    void onTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

    int reloads() const { return m_reloads; }
    bool hasGivenUp() const { return m_gaveUp; }
    // The delay before the next reload.
    int nextDelayMs() const;
    // The message shown instead of the page; null until the first give-up.
    QLabel *message() const { return m_message; }

    // The text of the message.
    static QString messageText();

signals:
    void gaveUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWebEngineView *m_view;
    Options m_options;
    QTimer m_timer;
    QPointer<QLabel> m_message;
    int m_reloads = 0;
    bool m_gaveUp = false;
};
