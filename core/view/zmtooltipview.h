#pragma once

#include <QWidget>

#include <functional>

namespace Ui {
class ZmToolTipView;
}

// A small translucent toast with one line of text and a display time. Its
// owner places it, polls isTimeout() and deletes it.
class ZmToolTipView : public QWidget
{
    Q_OBJECT
public:
    // The clock in ms since the epoch; empty: the system clock.
    using Clock = std::function<qint64()>;
    explicit ZmToolTipView(QWidget *parent = nullptr, Clock clock = {});
    ~ZmToolTipView() override;

    void setText(const QString &text);
    QString text() const;
    // Stores the display time and takes the current time as the start.
    void setDuration(qint64 ms);
    // True once at least the display time has passed since setDuration().
    bool isTimeout() const;

private:
    qint64 now() const;

    Ui::ZmToolTipView *ui;
    Clock m_clock;
    QString m_text;
    qint64 m_startMs = 0;
    qint64 m_durationMs = 0;
};
