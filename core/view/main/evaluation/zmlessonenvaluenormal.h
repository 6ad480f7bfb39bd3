#pragma once

#include "zmlessonevaluationdialog.h"

#include <QString>

class QTextEdit;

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
class ZmLessonEnvalueNormal : public ZmLessonEvaluationDialog
{
    Q_OBJECT
public:
    // timeoutMs: time-out of the service's requests (tests shorten it).
    explicit ZmLessonEnvalueNormal(QWidget *parent = nullptr, int timeoutMs = ZmCommentService::kTimeoutMs);
    ~ZmLessonEnvalueNormal() override;

protected:
    QString queryPath() const override;
    void showComment(const QJsonObject &data) override;
    void onSubmit() override;

private:
    Ui::ZmLessonEnvalueNormal *ui = nullptr;
    QString learnComment;
    QString goodComment;
    QString betterComment;
};
