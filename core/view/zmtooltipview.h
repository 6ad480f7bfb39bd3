#pragma once

#include <QWidget>

namespace Ui {
class ZmToolTipView;
}

// A small translucent toast with one line of text and a display time. Its
// owner places it, polls isTimeout() and deletes it.
class ZmToolTipView : public QWidget
{
    Q_OBJECT
public:
    explicit ZmToolTipView(QWidget *parent = nullptr);
    ~ZmToolTipView() override;

    void setText(const QString &text);
    QString text() const;
    // Stores the display time and takes the current time as the start.
    void setDuration(qint64 ms);
    // True once at least the display time has passed since setDuration().
    bool isTimeout() const;

    // The clock in ms since the epoch; tests replace it (nullptr: the real clock).
    using Clock = qint64 (*)();
    static void setClock(Clock clock);

private:
    static qint64 now();

    Ui::ZmToolTipView *ui;
    QString m_text;
    qint64 m_startMs = 0;
    qint64 m_durationMs = 0;
};
