#pragma once

#include "view/zmcommondialog.h"
#include "zmcommentservice.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class ZmHttpRequest;

// What the two lesson evaluation dialogs share: the lesson, the student and
// the teacher they are about, the stored comment's id, and the two requests
// to the comment service. A query asks for the stored comment (nothing while
// one is pending) and a failed query closes the dialog; a submission counts
// only when the service answers its success status, and on any failure the
// dialog stays with what was typed. Modal: the caller sets the lesson, the
// student and the teacher, calls queryComment, runs exec and deletes the
// dialog afterwards.
class ZmLessonEvaluationDialog : public ZmCommonDialog
{
    Q_OBJECT
public:
    ~ZmLessonEvaluationDialog() override;

    void setLessonName(const QString &name);
    void setStudentName(const QString &name);
    void setTeacherLessonId(int id);
    void setTchId(int id);
    void setStdId(int id);

    // Asks the comment service for the stored comment (nothing while a query is pending).
    void queryComment();

protected:
    // timeoutMs: time-out of the service's requests (tests shorten it).
    ZmLessonEvaluationDialog(QWidget *parent, int timeoutMs);

    // The form's labels of the lesson and the student (plain text), its
    // submit button (disabled until a query answers) and its close button.
    void setFormParts(QLabel *lessonLabel, QLabel *studentLabel, QPushButton *submitButton, QPushButton *closeButton);

    // The service's path of the stored comment of this lesson and student.
    virtual QString queryPath() const = 0;
    // Shows a stored comment (commentId is set already; 0: none is stored).
    virtual void showComment(const QJsonObject &data) = 0;
    // Checks the form and calls submit.
    virtual void onSubmit() = 0;
    // Sends the form (nothing while a submission is pending).
    void submit(const QString &path, QJsonObject body);

    QPushButton *submitButton() const { return m_submit; }

    int teacherLessonId = 0;
    int tchId = 0;
    int stdId = 0;
    int commentId = 0;
    QString lessonName;
    QString studentName;

private:
    void onQueryCommentSuccess(const QString &reply);
    void onQueryCommentFail(int errType, int errCode, const QString &err);
    void onSubmitSuccess(const QString &reply);
    void onSubmitFail(int errType, int errCode, const QString &err);

    QLabel *m_lessonLabel = nullptr;
    QLabel *m_studentLabel = nullptr;
    QPushButton *m_submit = nullptr;
    // Markers of the requests in flight; the requests delete themselves.
    QPointer<ZmHttpRequest> m_queryRequest;
    QPointer<ZmHttpRequest> m_submitRequest;
    const int m_timeoutMs;
};
