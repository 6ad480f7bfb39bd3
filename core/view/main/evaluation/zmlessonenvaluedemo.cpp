/*
 * Builds, fills and reads the scored lesson report form. The base dialog calls queryPath to ask
 * for a stored report and showComment with the answer; a click on the submit button leads to
 * onSubmit, which checks the lengths of the texts and sends what body collects. Two tables tie the
 * report's keys to widget names, and filling, reading and checking the form loop over them. The
 * form's widgets hold the scores and texts, so nothing has to be kept in step with them.
 */
#include "zmlessonenvaluedemo.h"

#include "ui_zmlessonenvaluedemo.h"
#include "zmlessonenvaluestyle.h"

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
    // An empty string, not null, marks a blank without a group, because the loops look at its
    // first character.
    const char *group;
    const char *key;
    const char *edit;
};
// Each edit name must match a line edit in the form: the loops use the result of findChild without
// a null test.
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

// setupUi has to come first, as the later steps use the widgets it creates.
ZmLessonEnvalueDemo::ZmLessonEnvalueDemo(QWidget *parent, int timeoutMs)
    : ZmLessonEvaluationDialog(parent, timeoutMs), ui(new Ui::ZmLessonEnvalueDemo)
{
    ui->setupUi(this);
    setFormParts(ui->labelLessonName, ui->labelUserName, ui->btnSubmit, ui->btnClose);
    setStyleSheet(zmLessonEnvalueStyle("rootWidget"));
    const QStringList scores{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5")};
    // Each score starts at its first item, so an untouched form counts 1 for each of the seven
    // scores.
    for (const auto &s : kScores) {
        QComboBox *box = scoreBox(QLatin1String(s[0]));
        box->addItems(scores);
        box->setCurrentIndex(0);
    }
    setFramelessTranslucent();

    // Connected last, so that filling the boxes above does not call onScoreChanged; the totals are
    // computed when a score changes later.
    for (const auto &s : kScores)
        connect(scoreBox(QLatin1String(s[0])), &QComboBox::currentTextChanged, this,
                &ZmLessonEnvalueDemo::onScoreChanged);
}

ZmLessonEnvalueDemo::~ZmLessonEnvalueDemo()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

// Looks the key up in the table and finds the box by its object name. An unknown key gives null,
// so callers pass keys taken from the table.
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

// The path is built when the query starts, so both ids must be set before: lesson 12 and student 7
// end it in "/12/7".
QString ZmLessonEnvalueDemo::queryPath() const
{
    return QStringLiteral("comment/queryExpireComment/%1/%2").arg(teacherLessonId).arg(stdId);
}

void ZmLessonEnvalueDemo::showComment(const QJsonObject &data)
{
    // With no stored report the form becomes ready to submit. Otherwise the button stays disabled,
    // as setFormParts left it.
    if (commentId == 0) {
        ui->btnSubmit->setEnabled(true);
        return;
    }
    // A stored report: shown as it is, and not submitted again.
    for (const auto &s : kScores) {
        const int score = data.value(QLatin1String(s[0])).toInt();
        // Score 4 selects index 3. A missing score reads as 0 and, like one above 5, selects index
        // -1: the box shows nothing and scoreOf gives 0 for it.
        scoreBox(QLatin1String(s[0]))->setCurrentIndex(score >= 1 && score <= 5 ? score - 1 : -1);
    }
    const QJsonObject dto = data.value(QStringLiteral("commentDto")).toObject();
    for (const Blank &b : kBlanks) {
        // A group that is missing or is no object becomes an empty object, so the blanks below
        // need no test of their own.
        const QJsonObject group = *b.group ? dto.value(QLatin1String(b.group)).toObject() : dto;
        QLineEdit *edit = findChild<QLineEdit *>(QLatin1String(b.edit));
        edit->setText(ZmCommentService::replyText(group, QLatin1String(b.key)));
        edit->setCursorPosition(0); // a long text shows its beginning
    }
}

// Computes the sums anew from the boxes. With 4 in each box, usage is 12, speaking 16 and the
// total 28; the highest values are 15, 20 and 35.
void ZmLessonEnvalueDemo::onScoreChanged()
{
    const int usage = scoreOf(ui->comVocab) + scoreOf(ui->comClarity) + scoreOf(ui->comGramma);
    const int speaking =
        scoreOf(ui->comListen) + scoreOf(ui->comSpeech) + scoreOf(ui->comPronoun) + scoreOf(ui->comInteraction);
    ui->labelSpeakTotal->setText(QString::number(speaking));
    ui->labelUsageTotal->setText(QString::number(usage));
    ui->labelTotal->setText(QString::number(usage + speaking));
}

// Scores and ids go to the top level; the texts go into "commentDto", either directly or inside
// their group's object. The id of a stored comment is added later, by submit.
QJsonObject ZmLessonEnvalueDemo::body() const
{
    QJsonObject o;
    for (const auto &s : kScores)
        o.insert(QLatin1String(s[0]), scoreOf(scoreBox(QLatin1String(s[0]))));
    o.insert(QStringLiteral("stdId"), stdId);
    o.insert(QStringLiteral("tchId"), tchId);
    o.insert(QStringLiteral("teacherLessonId"), teacherLessonId);
    QJsonObject dto;
    QJsonObject groups;
    for (const Blank &b : kBlanks) {
        const QString text = findChild<QLineEdit *>(QLatin1String(b.edit))->text();
        if (*b.group) {
            // value returns a copy, so the extended group has to be inserted again. For the first
            // blank of a group the copy is an empty object.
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

// Checks the texts of the blanks together before anything is sent. An empty message means that
// they fit; otherwise the form stays open and unchanged for editing.
void ZmLessonEnvalueDemo::onSubmit()
{
    QStringList texts;
    for (const Blank &b : kBlanks)
        texts << findChild<QLineEdit *>(QLatin1String(b.edit))->text();
    const QString tooLong = ZmCommentService::tooLongMessage(texts);
    if (!tooLong.isEmpty()) {
        ZmMessageBox::ask(tooLong);
        return;
    }
    submit(QStringLiteral("comment/addExpire"), body());
}
