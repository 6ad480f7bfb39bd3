#include "zmlessonenvaluedemo.h"

#include "ui_zmlessonenvaluedemo.h"
#include "zmlessonenvaluestyle.h"

#include "http/zmhttprequest.h"
#include "view/zmmessagebox.h"

#include <QJsonObject>

namespace {

// Score keys with their combo boxes' names; the order is the one in which a
// stored report is shown.
const char *const kScores[][2] = {
    {"expression", "comClarity"},   {"grammar", "comGramma"},    {"interaction", "comInteraction"},
    {"listening", "comListen"},     {"pronunciation", "comPronoun"}, {"speech", "comSpeech"},
    {"vocabulary", "comVocab"},
};

// The report's blanks: the group in "commentDto" (empty: directly in it), the
// key and the line edit; in the order in which a stored report is shown.
struct Blank
{
    const char *group;
    const char *key;
    const char *edit;
};
const Blank kBlanks[] = {
    {"", "ending_words", "textEndWords"},
    {"", "suitable_level", "textSuitable"},
    {"", "unit", "textUint"},
    {"general_Description", "general_Description_1", "textDesc_1"},
    {"general_Description", "general_Description_2", "textDesc_2"},
    {"general_Description", "general_Description_3", "textDesc_3"},
    {"general_Description", "general_Description_4", "textDesc_4"},
    {"learning_Content", "learning_Content_1", "textLearnContent_1"},
    {"learning_Content", "learning_Content_2", "textLearnContent_2"},
    {"learning_Content", "learning_Content_3", "textLearnContent_3"},
    {"learning_Content", "learning_Content_4", "textLearnContent_4"},
    {"learning_Content", "learning_Content_5", "textLearnContent_5"},
    {"suggestion", "suggestion_1", "textSuggest_1"},
    {"suggestion", "suggestion_2", "textSuggest_2"},
    {"suggestion", "suggestion_3", "textSuggest_3"},
    {"suggestion", "suggestion_4", "textSuggest_4"},
    {"suggestion", "suggestion_5", "textSuggest_5"},
};

} // namespace

ZmLessonEnvalueDemo::ZmLessonEnvalueDemo(QWidget *parent, int timeoutMs)
    : ZmCommonDialog(parent), ui(new Ui::ZmLessonEnvalueDemo), m_timeoutMs(timeoutMs)
{
    ui->setupUi(this);
    ui->labelLessonName->setTextFormat(Qt::PlainText);
    ui->labelUserName->setTextFormat(Qt::PlainText);
    setStyleSheet(zmLessonEnvalueStyle("rootWidget"));
    const QStringList scores{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5")};
    for (const auto &s : kScores) {
        QComboBox *box = scoreBox(QLatin1String(s[0]));
        box->addItems(scores);
        box->setCurrentIndex(0);
    }
    ui->btnSubmit->setEnabled(false);
    setFramelessTranslucent();

    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnSubmit, &QPushButton::clicked, this, &ZmLessonEnvalueDemo::onSubmit);
    for (const auto &s : kScores)
        connect(scoreBox(QLatin1String(s[0])), &QComboBox::currentTextChanged, this,
                &ZmLessonEnvalueDemo::onScoreChanged);
}

ZmLessonEnvalueDemo::~ZmLessonEnvalueDemo()
{
    delete ui;
}

void ZmLessonEnvalueDemo::setLessonName(const QString &name)
{
    lessonName = name;
    ui->labelLessonName->setText(name);
}

void ZmLessonEnvalueDemo::setStudentName(const QString &name)
{
    studentName = name;
    ui->labelUserName->setText(name);
}

void ZmLessonEnvalueDemo::setTeacherLessonId(int id)
{
    teacherLessonId = id;
}

void ZmLessonEnvalueDemo::setTchId(int id)
{
    tchId = id;
}

void ZmLessonEnvalueDemo::setStdId(int id)
{
    stdId = id;
}

QComboBox *ZmLessonEnvalueDemo::scoreBox(const QString &key) const
{
    for (const auto &s : kScores)
        if (key == QLatin1String(s[0]))
            return findChild<QComboBox *>(QLatin1String(s[1]));
    return nullptr;
}

QLineEdit *ZmLessonEnvalueDemo::blank(const QString &key) const
{
    for (const Blank &b : kBlanks)
        if (key == QLatin1String(b.key))
            return findChild<QLineEdit *>(QLatin1String(b.edit));
    return nullptr;
}

int ZmLessonEnvalueDemo::scoreOf(const QComboBox *box)
{
    return box->currentText().toInt(); // 0 when empty or not a number
}

void ZmLessonEnvalueDemo::queryComment()
{
    if (queryRequest)
        return;
    const QString path = QStringLiteral("comment/queryExpireComment/%1/%2").arg(teacherLessonId).arg(stdId);
    queryRequest = ZmCommentService::get(path, m_timeoutMs);
    connect(queryRequest, &ZmHttpRequest::onSuccess, this, &ZmLessonEnvalueDemo::onQueryCommentSuccess);
    connect(queryRequest, &ZmHttpRequest::onFail, this, &ZmLessonEnvalueDemo::onQueryCommentFail);
}

void ZmLessonEnvalueDemo::onQueryCommentSuccess(const QString &reply)
{
    queryRequest = nullptr;
    const QJsonObject data = ZmCommentService::replyData(reply);
    commentId = data.value(QStringLiteral("id")).toInt();
    if (commentId == 0) {
        ui->btnSubmit->setEnabled(true);
        return;
    }
    // A stored report: shown as it is, and not submitted again.
    for (const auto &s : kScores) {
        const int score = data.value(QLatin1String(s[0])).toInt();
        scoreBox(QLatin1String(s[0]))->setCurrentIndex(score >= 1 && score <= 5 ? score - 1 : -1);
    }
    const QJsonObject dto = data.value(QStringLiteral("commentDto")).toObject();
    for (const Blank &b : kBlanks) {
        const QJsonObject group = *b.group ? dto.value(QLatin1String(b.group)).toObject() : dto;
        QLineEdit *edit = findChild<QLineEdit *>(QLatin1String(b.edit));
        edit->setText(ZmCommentService::replyText(group, QLatin1String(b.key)));
        edit->setCursorPosition(0); // a long text shows its beginning
    }
}

void ZmLessonEnvalueDemo::onQueryCommentFail(int, int, const QString &)
{
    queryRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("query evaluation failed,pls re-try!"));
    close();
}

void ZmLessonEnvalueDemo::onScoreChanged()
{
    const int usage = scoreOf(ui->comVocab) + scoreOf(ui->comClarity) + scoreOf(ui->comGramma);
    const int speaking =
        scoreOf(ui->comListen) + scoreOf(ui->comSpeech) + scoreOf(ui->comPronoun) + scoreOf(ui->comInteraction);
    ui->labelSpeakTotal->setText(QString::number(speaking));
    ui->labelUsageTotal->setText(QString::number(usage));
    ui->labelTotal->setText(QString::number(usage + speaking));
}

QJsonObject ZmLessonEnvalueDemo::body() const
{
    QJsonObject o;
    for (const auto &s : kScores)
        o.insert(QLatin1String(s[0]), scoreOf(scoreBox(QLatin1String(s[0]))));
    o.insert(QStringLiteral("stdId"), stdId);
    o.insert(QStringLiteral("tchId"), tchId);
    o.insert(QStringLiteral("teacherLessonId"), teacherLessonId);
    if (commentId != 0)
        o.insert(QStringLiteral("id"), commentId);
    QJsonObject dto;
    QJsonObject groups;
    for (const Blank &b : kBlanks) {
        const QString text = findChild<QLineEdit *>(QLatin1String(b.edit))->text();
        if (*b.group) {
            QJsonObject g = groups.value(QLatin1String(b.group)).toObject();
            g.insert(QLatin1String(b.key), text);
            groups.insert(QLatin1String(b.group), g);
        } else {
            dto.insert(QLatin1String(b.key), text);
        }
    }
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
        dto.insert(it.key(), it.value());
    o.insert(QStringLiteral("commentDto"), dto);
    return o;
}

void ZmLessonEnvalueDemo::onSubmit()
{
    if (submitRequest)
        return;
    QStringList texts;
    for (const Blank &b : kBlanks)
        texts << findChild<QLineEdit *>(QLatin1String(b.edit))->text();
    const QString tooLong = ZmCommentService::tooLongMessage(texts);
    if (!tooLong.isEmpty()) {
        ZmMessageBox::ask(tooLong);
        return;
    }
    ui->btnSubmit->setEnabled(false);
    submitRequest = ZmCommentService::post(QStringLiteral("comment/addExpire"), body(), m_timeoutMs);
    connect(submitRequest, &ZmHttpRequest::onSuccess, this, &ZmLessonEnvalueDemo::onSubmitSuccess);
    connect(submitRequest, &ZmHttpRequest::onFail, this, &ZmLessonEnvalueDemo::onSubmitFail);
}

void ZmLessonEnvalueDemo::onSubmitSuccess(const QString &reply)
{
    if (!ZmCommentService::isStored(reply)) {
        onSubmitFail(0, 0, QString());
        return;
    }
    submitRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("update evaluation success!"));
    close();
}

void ZmLessonEnvalueDemo::onSubmitFail(int, int, const QString &)
{
    ZmMessageBox::ask(QStringLiteral("update evaluation failed,pls re-try!"));
    submitRequest = nullptr;
    ui->btnSubmit->setEnabled(true);
}
