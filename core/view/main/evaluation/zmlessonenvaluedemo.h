#pragma once

#include "zmlessonevaluationdialog.h"

#include <QString>

class QComboBox;
class QLineEdit;

namespace Ui {
class ZmLessonEnvalueDemo;
}

// The teacher's report on one student of one trial lesson: seven scores from
// 1 to 5 with two group sums and a total, and a fixed English report with 17
// blanks. On queryComment it asks the comment service for a stored report:
// with none, the teacher fills in the form and submits it once; a stored
// report is shown and cannot be submitted again. A submission counts only
// when the service answers its success status; on any failure the dialog
// stays with what was typed, and a blank longer than the service keeps is
// not sent at all (the teacher is told). Modal: the caller sets the
// lesson, the student and the teacher, calls queryComment, runs exec and
// deletes the dialog afterwards.
class ZmLessonEnvalueDemo : public ZmLessonEvaluationDialog
{
    Q_OBJECT
public:
    // timeoutMs: time-out of the service's requests (tests shorten it).
    explicit ZmLessonEnvalueDemo(QWidget *parent = nullptr, int timeoutMs = ZmCommentService::kTimeoutMs);
    ~ZmLessonEnvalueDemo() override;

protected:
    QString queryPath() const override;
    void showComment(const QJsonObject &data) override;
    void onSubmit() override;

private:
    void onScoreChanged();

    // A score combo box read as a number (0 without a current item).
    static int scoreOf(const QComboBox *box);
    // The combo box of a score key, and the blank of a report key.
    QComboBox *scoreBox(const QString &key) const;
    QLineEdit *blank(const QString &key) const;
    QJsonObject body() const;

    Ui::ZmLessonEnvalueDemo *ui = nullptr;
};
