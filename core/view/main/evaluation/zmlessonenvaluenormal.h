#pragma once

#include "view/zmcommondialog.h"
#include "zmcommentservice.h"

#include <QString>

class QTextEdit;
class ZmHttpRequest;

namespace Ui {
class ZmLessonEnvalueNormal;
}

// The teacher's comment on one student of one regular lesson: what was
// learned, what the student was good at and what can be done better. On
// queryComment it loads the stored comment; Submit creates it or, when one is
// stored, updates it. Stored text may carry markup: it is shown formatted
// without loading any resource, and submitted as plain text. As in
// ZmLessonEnvalueDemo, only the service's success status counts as saved, a
// failure keeps the dialog and the texts, and a text longer than the service
// keeps is not sent. Modal, used like ZmLessonEnvalueDemo.
class ZmLessonEnvalueNormal : public ZmCommonDialog
{
    Q_OBJECT
public:
    // timeoutMs: time-out of the service's requests (tests shorten it).
    explicit ZmLessonEnvalueNormal(QWidget *parent = nullptr, int timeoutMs = ZmCommentService::kTimeoutMs);
    ~ZmLessonEnvalueNormal() override;

    void setLessonName(const QString &name);
    void setStudentName(const QString &name);
    void setTeacherLessonId(int id);
    void setTchId(int id);
    void setStdId(int id);

    // Loads the stored comment (nothing while a query is pending).
    void queryComment();

private:
    void onQueryCommentSuccess(const QString &reply);
    void onQueryCommentFail(int errType, int errCode, const QString &err);
    void onSubmit();
    void onSubmitSuccess(const QString &reply);
    void onSubmitFail(int errType, int errCode, const QString &err);

    Ui::ZmLessonEnvalueNormal *ui = nullptr;
    int teacherLessonId = 0;
    int stdId = 0;
    int tchId = 0;
    int commentId = 0;
    QString lessonName;
    QString studentName;
    // Markers of the requests in flight; the requests delete themselves.
    ZmHttpRequest *queryRequest = nullptr;
    ZmHttpRequest *submitRequest = nullptr;
    QString learnComment;
    QString goodComment;
    QString betterComment;
    const int m_timeoutMs;
};
