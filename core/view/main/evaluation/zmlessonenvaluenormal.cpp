#include "zmlessonenvaluenormal.h"

#include "ui_zmlessonenvaluenormal.h"
#include "zmlessonenvaluestyle.h"

#include "http/zmhttprequest.h"
#include "view/zmmessagebox.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextEdit>

namespace {
// Stored markup is shown formatted only when its layout is cheap: short,
// without tables (nested tables cost their layout many times over) and not
// nested deeply. Anything else shows as the plain text it is.
constexpr int kMaxRichChars = 5000;
constexpr int kMaxRichDepth = 8;

bool cheapMarkup(const QString &text)
{
    if (text.size() > kMaxRichChars)
        return false;
    static const QRegularExpression tag(QStringLiteral("<\\s*(/?)\\s*([a-zA-Z][a-zA-Z0-9]*)[^>]*?(/?)\\s*>"));
    static const QStringList empty{QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr"),
                                   QStringLiteral("meta"), QStringLiteral("col")};
    int depth = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("table") || name == QLatin1String("tr") || name == QLatin1String("td")
            || name == QLatin1String("th"))
            return false;
        if (!m.captured(1).isEmpty())
            depth = qMax(0, depth - 1);
        else if (m.captured(3).isEmpty() && !empty.contains(name) && ++depth > kMaxRichDepth)
            return false;
    }
    return true;
}

void showStored(QTextEdit *edit, const QString &text)
{
    if (Qt::mightBeRichText(text) && cheapMarkup(text))
        edit->setHtml(text);
    else
        edit->setPlainText(text);
}
} // namespace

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
    showStored(ui->learnComment, learnComment);
    showStored(ui->goodComment, goodComment);
    showStored(ui->betterComment, betterComment);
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
    const QString tooLong = ZmCommentService::tooLongMessage({learnComment, goodComment, betterComment});
    if (!tooLong.isEmpty()) {
        ZmMessageBox::ask(tooLong);
        return;
    }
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

void ZmLessonEnvalueNormal::onSubmitSuccess(const QString &reply)
{
    if (!ZmCommentService::isStored(reply)) {
        onSubmitFail(0, 0, QString());
        return;
    }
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
