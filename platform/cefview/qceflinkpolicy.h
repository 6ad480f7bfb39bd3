#pragma once

// A courseware page is local content: a clicked link never replaces it; a
// web address goes to the system browser, anything else goes nowhere. Only
// the user opens the system browser: a link counts as clicked when the user
// pressed a mouse button in the page's view just before, once per press and
// its release (a script's click opens nothing). The page's dialogs never show.
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

// Watches a page's view (and the widgets the engine puts in it) for the
// user's mouse presses.
class QCefUserClicks : public QObject
{
public:
    // A press counts for a link navigation this long after it.
    static constexpr qint64 PressValidMs = 2000;

    explicit QCefUserClicks(QWidget *view) : QObject(view)
    {
        watch(view);
    }

    // Whether the user pressed a mouse button in the view just before; the
    // press is used up.
    bool take()
    {
        const bool pressed = m_pressed && m_since.isValid() && m_since.elapsed() <= PressValidMs;
        m_pressed = false;
        return pressed;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                watch(child);
            break;
        case QEvent::MouseButtonPress:
            // Only input from the window system: events a program posts are
            // not the user's.
            if (event->spontaneous()) {
                m_pressed = true;
                m_since.start();
            }
            break;
        case QEvent::MouseButtonRelease:
            // A link opens on the release: the press it ends counts from
            // then on, unless a navigation has used it up already (one press
            // and its release open one link).
            if (event->spontaneous() && m_pressed)
                m_since.start();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget *widget)
    {
        widget->installEventFilter(this);
        for (QObject *child : widget->children()) {
            if (auto *w = qobject_cast<QWidget *>(child))
                watch(w);
        }
    }

    bool m_pressed = false;
    QElapsedTimer m_since;
};

// Whether the navigation is a clicked link, which this has dealt with: the
// page then refuses it. A web address opens in the system browser when
// `userClicked` says the user clicked just before (see QCefUserClicks).
inline bool qcefDivertClickedLink(const QUrl &url, QWebEnginePage::NavigationType type, QCefUserClicks *clicks)
{
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return false;
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && clicks && clicks->take())
        QDesktopServices::openUrl(url);
    return true;
}

// Lets a refused page dialog be logged at most once a second; the ones held
// back are counted.
class QCefDialogRefusals
{
public:
    bool admit(int *heldBack)
    {
        if (m_last.isValid() && m_last.elapsed() < 1000) {
            ++m_heldBack;
            return false;
        }
        m_last.start();
        *heldBack = m_heldBack;
        m_heldBack = 0;
        return true;
    }

private:
    QElapsedTimer m_last;
    int m_heldBack = 0;
};
