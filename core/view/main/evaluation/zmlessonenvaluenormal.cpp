#include "zmlessonenvaluenormal.h"

#include "ui_zmlessonenvaluenormal.h"
#include "zmlessonenvaluestyle.h"

#include "http/zmhttprequest.h"
#include "view/zmmessagebox.h"

#include <QJsonObject>

ZmLessonEnvalueNormal::ZmLessonEnvalueNormal(QWidget *parent, int timeoutMs)
    : ZmCommonDialog(parent), ui(new Ui::ZmLessonEnvalueNormal), m_timeoutMs(timeoutMs)
{
    ui->setupUi(this);
    setStyleSheet(zmLessonEnvalueStyle("rootView"));
    // Stored markup shows its formatting, but nothing it names is loaded.
    for (QTextEdit *edit : {ui->learnComment, ui->goodComment, ui->betterComment})
        edit->setDocument(new ZmSafeTextDocument(edit));
    ui->labelLessonName->setTextFormat(Qt::PlainText);
    ui->labelUserName->setTextFormat(Qt::PlainText);
    setFramelessTranslucent();
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnSubmit, &QPushButton::clicked, this, &ZmLessonEnvalueNormal::onSubmit);
    ui->btnSubmit->setEnabled(false);
}

ZmLessonEnvalueNormal::~ZmLessonEnvalueNormal()
{
    delete ui;
}

void ZmLessonEnvalueNormal::setLessonName(const QString &name)
{
    lessonName = name;
    ui->labelLessonName->setText(name);
}

void ZmLessonEnvalueNormal::setStudentName(const QString &name)
{
    studentName = name;
    ui->labelUserName->setText(name);
}

void ZmLessonEnvalueNormal::setTeacherLessonId(int id)
{
    teacherLessonId = id;
}

void ZmLessonEnvalueNormal::setTchId(int id)
{
    tchId = id;
}

void ZmLessonEnvalueNormal::setStdId(int id)
{
    stdId = id;
}

void ZmLessonEnvalueNormal::queryComment()
{
    if (queryRequest)
        return;
    const QString path = QStringLiteral("comment/queryRegularComment/%1/%2").arg(teacherLessonId).arg(stdId);
    queryRequest = ZmCommentService::get(path, m_timeoutMs);
    connect(queryRequest, &ZmHttpRequest::onSuccess, this, &ZmLessonEnvalueNormal::onQueryCommentSuccess);
    connect(queryRequest, &ZmHttpRequest::onFail, this, &ZmLessonEnvalueNormal::onQueryCommentFail);
}

void ZmLessonEnvalueNormal::onQueryCommentSuccess(const QString &reply)
{
    queryRequest = nullptr;
    const QJsonObject data = ZmCommentService::replyData(reply);
    learnComment = ZmCommentService::replyText(data, QStringLiteral("learnComment"));
    goodComment = ZmCommentService::replyText(data, QStringLiteral("goodComment"));
    betterComment = ZmCommentService::replyText(data, QStringLiteral("betterComment"));
    commentId = data.value(QStringLiteral("id")).toInt();
    // Stored comments are shown as the plain text they are saved as: markup
    // in them (nested tables, say) would cost its layout, not show a format.
    ui->learnComment->setPlainText(learnComment);
    ui->goodComment->setPlainText(goodComment);
    ui->betterComment->setPlainText(betterComment);
    ui->btnSubmit->setEnabled(true);
}

void ZmLessonEnvalueNormal::onQueryCommentFail(int, int, const QString &)
{
    queryRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("query evaluation failed,pls re-try!"));
    close();
}

void ZmLessonEnvalueNormal::onSubmit()
{
    if (submitRequest)
        return;
    learnComment = ui->learnComment->toPlainText();
    goodComment = ui->goodComment->toPlainText();
    betterComment = ui->betterComment->toPlainText();
    ui->btnSubmit->setEnabled(false);
    QJsonObject body{{"learnComment", learnComment},
                     {"goodComment", goodComment},
                     {"betterComment", betterComment},
                     {"stdId", stdId},
                     {"tchId", tchId},
                     {"teacherLessonId", teacherLessonId}};
    if (commentId != 0)
        body.insert(QStringLiteral("id"), commentId);
    submitRequest = ZmCommentService::post(QStringLiteral("comment/addOrUpdateRegular"), body, m_timeoutMs);
    connect(submitRequest, &ZmHttpRequest::onSuccess, this, &ZmLessonEnvalueNormal::onSubmitSuccess);
    connect(submitRequest, &ZmHttpRequest::onFail, this, &ZmLessonEnvalueNormal::onSubmitFail);
}

void ZmLessonEnvalueNormal::onSubmitSuccess(const QString &)
{
    ui->btnSubmit->setEnabled(true);
    submitRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("update evaluation success!"));
    close();
}

void ZmLessonEnvalueNormal::onSubmitFail(int, int, const QString &)
{
    ui->btnSubmit->setEnabled(true);
    submitRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("update evaluation failed,pls re-try!"));
}
