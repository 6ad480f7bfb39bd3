/*
 * Runs the query and the submission of an evaluation dialog and leaves the form to the derived
 * class. A query's reply sets commentId and then reaches showComment; a click reaches onSubmit,
 * which calls submit, and commentId decides whether the body carries an id. The two request
 * pointers are non-null while a request is pending and block a second one. setFormParts must run
 * before the name setters and submit, which use the widgets it stores.
 */
#include "zmlessonevaluationdialog.h"

#include "http/zmhttprequest.h"
#include "view/zmmessagebox.h"

#include <QLabel>
#include <QPushButton>

ZmLessonEvaluationDialog::ZmLessonEvaluationDialog(QWidget *parent, int timeoutMs)
    : ZmCommonDialog(parent), m_timeoutMs(timeoutMs)
{
}

ZmLessonEvaluationDialog::~ZmLessonEvaluationDialog() = default;

void ZmLessonEvaluationDialog::setFormParts(QLabel *lessonLabel, QLabel *studentLabel, QPushButton *submitButton,
                                            QPushButton *closeButton)
{
    m_lessonLabel = lessonLabel;
    m_studentLabel = studentLabel;
    m_submit = submitButton;
    // Plain text, so that a name containing markup is shown literally.
    m_lessonLabel->setTextFormat(Qt::PlainText);
    m_studentLabel->setTextFormat(Qt::PlainText);
    m_submit->setEnabled(false);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Tests for a pending submission before onSubmit, so the derived class does not check the form
    // or show its messages in vain.
    connect(m_submit, &QPushButton::clicked, this, [this] {
        if (!m_submitRequest)
            onSubmit();
    });
}

void ZmLessonEvaluationDialog::setLessonName(const QString &name)
{
    lessonName = name;
    m_lessonLabel->setText(name);
}

void ZmLessonEvaluationDialog::setStudentName(const QString &name)
{
    studentName = name;
    m_studentLabel->setText(name);
}

void ZmLessonEvaluationDialog::setTeacherLessonId(int id)
{
    teacherLessonId = id;
}

void ZmLessonEvaluationDialog::setTchId(int id)
{
    tchId = id;
}

void ZmLessonEvaluationDialog::setStdId(int id)
{
    stdId = id;
}

void ZmLessonEvaluationDialog::queryComment()
{
    if (m_queryRequest)
        return;
    // The path comes from the derived class and uses the ids, so they have to be set by now.
    m_queryRequest = ZmCommentService::get(queryPath(), m_timeoutMs);
    connect(m_queryRequest.data(), &ZmHttpRequest::onSuccess, this, &ZmLessonEvaluationDialog::onQueryCommentSuccess);
    connect(m_queryRequest.data(), &ZmHttpRequest::onFail, this, &ZmLessonEvaluationDialog::onQueryCommentFail);
}

void ZmLessonEvaluationDialog::onQueryCommentSuccess(const QString &reply)
{
    m_queryRequest = nullptr;
    const QJsonObject data = ZmCommentService::replyData(reply);
    // Set before showComment, which may read it. A reply without a numeric id gives 0, the value
    // for no stored comment.
    commentId = data.value(QStringLiteral("id")).toInt();
    showComment(data);
}

void ZmLessonEvaluationDialog::onQueryCommentFail(int, int, const QString &)
{
    // Cleared before the message is shown, so the dialog no longer counts as waiting while the
    // message is open.
    m_queryRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("query evaluation failed,pls re-try!"));
    close();
}

// Takes the body by value, so adding the id does not touch the caller's object. With commentId 42
// the body gets "id": 42; with 0 it gets no id.
void ZmLessonEvaluationDialog::submit(const QString &path, QJsonObject body)
{
    if (m_submitRequest)
        return;
    if (commentId != 0)
        body.insert(QStringLiteral("id"), commentId);
    // Disabled while the request runs; onSubmitFail enables it again, and a success closes the
    // dialog.
    m_submit->setEnabled(false);
    m_submitRequest = ZmCommentService::post(path, body, m_timeoutMs);
    connect(m_submitRequest.data(), &ZmHttpRequest::onSuccess, this, &ZmLessonEvaluationDialog::onSubmitSuccess);
    connect(m_submitRequest.data(), &ZmHttpRequest::onFail, this, &ZmLessonEvaluationDialog::onSubmitFail);
}

void ZmLessonEvaluationDialog::onSubmitSuccess(const QString &reply)
{
    // A delivered reply may still report a refusal, which is handled like a failed request. The
    // arguments are placeholders, as onSubmitFail ignores them.
    if (!ZmCommentService::isStored(reply)) {
        onSubmitFail(0, 0, QString());
        return;
    }
    m_submitRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("update evaluation success!"));
    close();
}

void ZmLessonEvaluationDialog::onSubmitFail(int, int, const QString &)
{
    // The dialog is ready for another try before the message's loop runs.
    m_submitRequest = nullptr;
    m_submit->setEnabled(true);
    ZmMessageBox::ask(QStringLiteral("update evaluation failed,pls re-try!"));
}
