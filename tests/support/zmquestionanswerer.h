#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace ZmTest {

namespace detail {
struct QuestionAnswerer
{
    QPointer<QTimer> timer;
    std::function<bool(const QString &)> handler;
    QPointer<QWidget> answering;
};

inline QuestionAnswerer &questionAnswerer()
{
    static QuestionAnswerer answerer;
    return answerer;
}

// Answers the program's question box when it is the active modal window.
inline void answerActiveQuestion()
{
    QuestionAnswerer &a = questionAnswerer();
    if (a.answering || !a.handler)
        return; // a handler is still running (it may spin the event loop)
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->inherits("ZmMessageBox"))
        return;
    QPointer<QAbstractButton> yes = modal->findChild<QAbstractButton *>(QStringLiteral("btnYes"));
    QPointer<QAbstractButton> no = modal->findChild<QAbstractButton *>(QStringLiteral("btnCancel"));
    auto *label = modal->findChild<QLabel *>(QStringLiteral("labelContent"));
    if (!yes || !no || !label)
        return;
    a.answering = modal;
    const std::function<bool(const QString &)> handler = a.handler; // it may replace itself
    const bool answer = handler(label->text());
    a.answering = nullptr;
    if (QAbstractButton *button = answer ? yes.data() : no.data())
        button->click();
}
} // namespace detail

// While a handler is set, the program's yes/no question box is answered as
// soon as it comes up modal: the handler gets the question's text, runs inside
// the box's own event loop, and its result presses Yes (true) or Cancel
// (false). An empty handler stops answering (a question then waits).
// Call after the application object exists.
inline void answerQuestions(std::function<bool(const QString &)> handler)
{
    detail::QuestionAnswerer &a = detail::questionAnswerer();
    a.handler = std::move(handler);
    if (!a.timer) {
        a.timer = new QTimer(qApp); // goes with the application
        a.timer->setInterval(10);
        QObject::connect(a.timer, &QTimer::timeout, a.timer, &detail::answerActiveQuestion);
    }
    if (a.handler)
        a.timer->start();
    else
        a.timer->stop();
}

} // namespace ZmTest
