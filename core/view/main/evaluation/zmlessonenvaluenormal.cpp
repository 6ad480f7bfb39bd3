/*
 * Shows and sends the three free texts of a lesson comment. A stored text passes through
 * showStored, which picks formatted or plain display, and onSubmit reads the edits back as plain
 * text. The base dialog decides when these steps run and holds the ids and the requests. The edits
 * get their special document in the constructor, before a reply can put text into them.
 */
#include "zmlessonenvaluenormal.h"

#include "ui_zmlessonenvaluenormal.h"
#include "zmlessonenvaluestyle.h"
#include "zmsafetextdocument.h"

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

// Scans the tags without building a document, since the layout is the cost to avoid. A text of
// 5001 characters is refused before the scan starts.
bool cheapMarkup(const QString &text)
{
    if (text.size() > kMaxRichChars)
        return false;
    // Captures the slash of a closing tag, the tag's name and the slash of a self-closed tag. Both
    // patterns are static, so they are built once.
    static const QRegularExpression tag(QStringLiteral("<\\s*(/?)\\s*([a-zA-Z][a-zA-Z0-9]*)[^>]*?(/?)\\s*>"));
    static const QStringList empty{QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr"),
                                   QStringLiteral("meta"), QStringLiteral("col")};
    // Counts the open tags: "<b><i>x</i></b>" goes 1, 2, 1, 0, while nine nested tags reach 9 and
    // are refused. Tags without content, such as br, do not count.
    int depth = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("table") || name == QLatin1String("tr") || name == QLatin1String("td")
            || name == QLatin1String("th"))
            return false;
        // Never goes below 0, so surplus closing tags cannot make room for deeper nesting later in
        // the text.
        if (!m.captured(1).isEmpty())
            depth = qMax(0, depth - 1);
        else if (m.captured(3).isEmpty() && !empty.contains(name) && ++depth > kMaxRichDepth)
            return false;
    }
    return true;
}

// Text that does not look like markup goes in as plain text, which keeps its line breaks and shows
// its characters literally.
void showStored(QTextEdit *edit, const QString &text)
{
    if (Qt::mightBeRichText(text) && cheapMarkup(text))
        edit->setHtml(text);
    else
        edit->setPlainText(text);
}
} // namespace

// Each new document has its edit as parent and is deleted with it.
ZmLessonEnvalueNormal::ZmLessonEnvalueNormal(QWidget *parent, int timeoutMs)
    : ZmLessonEvaluationDialog(parent, timeoutMs), ui(new Ui::ZmLessonEnvalueNormal)
{
    ui->setupUi(this);
    setFormParts(ui->labelLessonName, ui->labelUserName, ui->btnSubmit, ui->btnClose);
    setStyleSheet(zmLessonEnvalueStyle("rootView"));
    // Stored markup shows its formatting, but nothing it names is loaded.
    for (QTextEdit *edit : {ui->learnComment, ui->goodComment, ui->betterComment})
        edit->setDocument(new ZmSafeTextDocument(edit));
    setFramelessTranslucent();
}

ZmLessonEnvalueNormal::~ZmLessonEnvalueNormal()
{
    delete ui;
}

QString ZmLessonEnvalueNormal::queryPath() const
{
    return QStringLiteral("comment/queryRegularComment/%1/%2").arg(teacherLessonId).arg(stdId);
}

// Runs with or without a stored comment and enables the button in both cases, since a stored
// comment may be changed and sent again.
void ZmLessonEnvalueNormal::showComment(const QJsonObject &data)
{
    learnComment = ZmCommentService::replyText(data, QStringLiteral("learnComment"));
    goodComment = ZmCommentService::replyText(data, QStringLiteral("goodComment"));
    betterComment = ZmCommentService::replyText(data, QStringLiteral("betterComment"));
    showStored(ui->learnComment, learnComment);
    showStored(ui->goodComment, goodComment);
    showStored(ui->betterComment, betterComment);
    ui->btnSubmit->setEnabled(true);
}

// The members take the edited texts even when the length check then stops the submission.
void ZmLessonEnvalueNormal::onSubmit()
{
    learnComment = ui->learnComment->toPlainText();
    goodComment = ui->goodComment->toPlainText();
    betterComment = ui->betterComment->toPlainText();
    const QString tooLong = ZmCommentService::tooLongMessage({learnComment, goodComment, betterComment});
    if (!tooLong.isEmpty()) {
        ZmMessageBox::ask(tooLong);
        return;
    }
    QJsonObject body{{"learnComment", learnComment},
                     {"goodComment", goodComment},
                     {"betterComment", betterComment},
                     {"stdId", stdId},
                     {"tchId", tchId},
                     {"teacherLessonId", teacherLessonId}};
    // submit adds the stored comment's id to its own copy of the body, so one path serves both a
    // first comment and a change.
    submit(QStringLiteral("comment/addOrUpdateRegular"), body);
}
