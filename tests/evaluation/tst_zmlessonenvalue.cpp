/*
 * Drives the trial and the regular evaluation dialogs against a demo service running inside the
 * test process, and checks both what the dialogs show and the JSON requests the service records. A
 * case opens a dialog with open(), which sends its query, waits for the answer, edits the form,
 * clicks Submit and compares the message texts collected in m_asked. Faults added to the service
 * replace or hold its answers, which is how error replies, odd stored data and stalls are
 * produced. Evaluations live in comments.json in the test's temporary folder, so startSchool() can
 * restart the service with or without them. init() has to run before a case because it empties the
 * recorded requests, faults and messages and signs the teacher in again.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "../http/zmtestschool.h"

#include "devschoolapi.h"

#include "http/zmhttpmanager.h"
#include "view/main/evaluation/zmlessonenvaluedemo.h"
#include "view/main/evaluation/zmlessonenvaluenormal.h"

#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>

namespace {

// Lessons of this test, added to the demo school at every start: a trial
// lesson with one student and a regular lesson with two, both of the demo
// teacher (25); a second teacher (41) who teaches neither.
const int kTrialLesson = 9101;
const int kRegularLesson = 9102;
const int kTeacher = 25;
const int kStudent = 26;
const int kOtherTeacher = 41;

// Combo box object names, index by index the partners of kScoreKeys: "comClarity" at index 1 is
// sent as "expression". The first three boxes add up to the usage sum, the last four to the
// speaking sum, so the order here matters to the expected sums.
const char *const kScoreBoxes[] = {"comVocab", "comClarity", "comGramma", "comListen",
                                   "comSpeech", "comPronoun", "comInteraction"};
// JSON keys of the scores in a submission and in a stored report. They must stay in the order of
// kScoreBoxes, since the round trip uses one index for both arrays.
const char *const kScoreKeys[] = {"vocabulary", "expression", "grammar", "listening",
                                  "speech", "pronunciation", "interaction"};
// The 17 blanks: edit, group in "commentDto" (empty: directly in it), key.
const char *const kBlanks[][3] = {
    {"textDesc_1", "general_Description", "general_Description_1"},
    {"textDesc_2", "general_Description", "general_Description_2"},
    {"textDesc_3", "general_Description", "general_Description_3"},
    {"textDesc_4", "general_Description", "general_Description_4"},
    {"textUint", "", "unit"},
    {"textLearnContent_1", "learning_Content", "learning_Content_1"},
    {"textLearnContent_2", "learning_Content", "learning_Content_2"},
    {"textLearnContent_3", "learning_Content", "learning_Content_3"},
    {"textLearnContent_4", "learning_Content", "learning_Content_4"},
    {"textLearnContent_5", "learning_Content", "learning_Content_5"},
    {"textSuggest_1", "suggestion", "suggestion_1"},
    {"textSuggest_2", "suggestion", "suggestion_2"},
    {"textSuggest_3", "suggestion", "suggestion_3"},
    {"textSuggest_4", "suggestion", "suggestion_4"},
    {"textSuggest_5", "suggestion", "suggestion_5"},
    {"textSuitable", "", "suitable_level"},
    {"textEndWords", "", "ending_words"},
};

// Gives each blank its own text, so two swapped blanks are noticed. Both %1 markers take the
// number: 3 gives "blank 3 – 文字 <b>3</b>". The non-ASCII characters test the encoding on the way
// to the service and back, and the tags must come back as typed.
QString blankText(int i)
{
    return QStringLiteral("blank %1 – 文字 <b>%1</b>").arg(i);
}

// A missing or non-object "commentDto" gives an empty object here, so a check on a value inside it
// then fails by comparison and not by a crash.
QJsonObject dtoOf(const QJsonObject &body)
{
    return body.value(QStringLiteral("commentDto")).toObject();
}

} // namespace

// One service instance and one temporary folder are shared by the cases. Qt Test runs the private
// slots in the order of declaration, and a slot ending in _data supplies the rows for the slot of
// the same name.
class TestZmLessonEnvalue : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first case, cleanupTestCase() once after the last. init() and cleanup()
    // surround each case, and for a data-driven case each of its rows.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void trialRoundTripSurvivesRestart();
    void regularRoundTripUpdatesById();
    void trialReportWrittenOnce();
    void storedScores_data();
    void storedScores();
    void scoreChangesUpdateSums();
    void queryFailures_data();
    void queryFailures();
    void saveFailureKeepsFormAndRetries_data();
    void saveFailureKeepsFormAndRetries();
    void overlongTextNotSent();
    void serviceRefusesOverlongTexts_data();
    void serviceRefusesOverlongTexts();
    void otherAccountsRefused_data();
    void otherAccountsRefused();
    void storedMarkupShownSafelySubmittedPlain();
    void costlyMarkupShownPlain_data();
    void costlyMarkupShownPlain();
    void oneSubmissionAtATimeAndNoMessageAfterClose();

private:
    // (Re)starts the services on the test's data folder; wipe drops the stored evaluations.
    bool startSchool(bool wipe = false);
    void signIn(const QString &account, const QString &password, const QString &userType);
    // Returns while the query is still pending, so callers wait with a QTRY_ macro before they
    // read the answer's effect. timeoutMs goes to the dialog's constructor; cases with a stalled
    // service pass 500 to fail quickly.
    template<typename Dialog>
    Dialog *open(int lesson, int timeoutMs = ZmCommentService::kTimeoutMs);
    QList<DevSchoolRequest> requests(const QString &path);
    static QString artefactDir();

    template<typename T>
    static T *child(QWidget *dialog, const char *name)
    {
        // findChild() searches the whole widget tree below the dialog by object name and type, so
        // a widget that is renamed or changes its class is reported as missing.
        T *w = dialog->findChild<T *>(QLatin1String(name));
        // Aborts the whole run and does not return null, because callers dereference the result at
        // once.
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    static QString text(QWidget *dialog, const char *label) { return child<QLabel>(dialog, label)->text(); }
    // Both dialogs name this button alike, which lets the cases written for a plain QDialog handle
    // either of them.
    static QPushButton *submit(QWidget *dialog) { return child<QPushButton>(dialog, "btnSubmit"); }

    // Declared before m_school, so it is destroyed after it and the folder outlives the service
    // that uses it.
    QTemporaryDir m_data;
    std::unique_ptr<DevSchool> m_school;
    // Texts of the questions and messages shown since the last clear(), in order. Cases compare
    // the whole list, so an extra or repeated message fails them too.
    QStringList m_asked;
    // Dialogs opened by the running case. QPointer turns null when a case deletes a dialog itself,
    // so cleanup() does not delete it twice.
    QList<QPointer<QDialog>> m_dialogs;
};

// Returns false if the service does not start; the options and the API address are then left as
// they were. After a success, sign in again before making requests, as the service is a new
// instance. The fixed lessons and the second teacher are added here, not read back from the
// folder.
bool TestZmLessonEnvalue::startSchool(bool wipe)
{
    // The old instance goes first, so that comments.json is not removed under a running service
    // and two instances do not share the folder.
    m_school.reset();
    if (wipe)
        QFile::remove(m_data.path() + QStringLiteral("/comments.json"));
    // The same folder is used at every start; this is what lets an evaluation survive a restart
    // when wipe is false.
    DevSchool::Options options;
    options.dataDir = m_data.path();
    m_school.reset(new DevSchool(options));
    if (!m_school->start())
        return false;
    // Must follow start() and precede the first request of a case: without these entries the
    // service does not know lessons 9101 and 9102 or account 41.
    DevSchoolData &data = m_school->module<DevSchoolApi>()->data();
    {
        // The service is already running, so its data is changed under its own mutex. The block
        // ends the lock before the addresses are set.
        std::lock_guard<std::mutex> lock(data.mutex());
        DevSchoolLesson trial;
        trial.tchLessonId = kTrialLesson;
        trial.courseType = QStringLiteral("experience");
        trial.teacherId = kTeacher;
        trial.studentIds = {kStudent};
        // Copied from the trial lesson, so teacher 25 carries over; the id, the type and the
        // students are replaced.
        DevSchoolLesson regular = trial;
        regular.tchLessonId = kRegularLesson;
        regular.courseType = QStringLiteral("regular");
        regular.studentIds = {kStudent, 27};
        data.lessons() << trial << regular;
        // Copied by value before the list grows, since appending may move the elements that
        // findAccount() points into. The demo teacher has to exist, as the pointer is dereferenced
        // unchecked.
        DevSchoolAccount other = *data.findAccount(QStringLiteral("teacher"), kTeacher);
        other.id = kOtherTeacher;
        other.account = QStringLiteral("teacher2");
        data.accounts() << other; // same password as the demo teacher
    }
    // Starts from the current options and replaces two keys, so other startup options stay in
    // force. Both values come from the new instance and have to be set again at each start.
    QJsonObject options2 = ZmAppConfig::instance().startupOptions();
    options2.insert(QStringLiteral("caCertificates"), m_school->caCertificatePath());
    options2.insert(QStringLiteral("commentUrl"), m_school->httpsBaseUrl() + QStringLiteral("/"));
    ZmAppConfig::instance().setStartupOptions(options2);
    // Sign-in uses this address, while the evaluation requests use "commentUrl" above; both must
    // point to the same instance for the token to be accepted.
    setApiBaseUrl(m_school->apiBaseUrl());
    return true;
}

// Makes the given account the one whose token later requests carry. Cases call it again after
// startSchool(), and otherAccountsRefused() uses it to change accounts in mid-case.
void TestZmLessonEnvalue::signIn(const QString &account, const QString &password, const QString &userType)
{
    // Drops the previous account's token, so the sign-in does not start with it.
    setApiToken(QString());
    ZmOutcome out;
    zmWatch(apiAuthLogin(account, password, m_school->module<DevSchoolApi>()->appKey(userType), userType,
                         QStringLiteral("mac")),
            &out);
    // out is a local that the watcher writes to through its address, so the wait has to end before
    // this function returns.
    QVERIFY(zmWaitDeleted(out));
    const QJsonObject reply = QJsonDocument::fromJson(out.body.toUtf8()).object();
    // The status is compared as a JSON string. A number 1 would make toString() return an empty
    // text and fail here.
    QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("1"));
    setApiToken(reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString());
}

void TestZmLessonEnvalue::initTestCase()
{
    QVERIFY(m_data.isValid());
    QVERIFY(startSchool());
    // Stays installed for the whole run and answers each question with true, so no message box
    // waits for a user. It captures this, which is why cleanupTestCase() takes it out again.
    ZmTest::answerQuestions([this](const QString &text) {
        m_asked.append(text);
        return true;
    });
}

// The restart comes first because it replaces m_school; the faults and requests cleared after it
// are then those of the instance the case will use. A restart is made just when a previous case
// has left comments.json, which keeps the other cases quick.
void TestZmLessonEnvalue::init()
{
    // Every case starts without stored evaluations.
    if (QFile::exists(m_data.path() + QStringLiteral("/comments.json")))
        QVERIFY(startSchool(true));
    m_asked.clear();
    m_school->faults().clear();
    m_school->state().clearRequests();
    // Done last, with no faults set, so the sign-in gets a normal answer.
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher"));
}

// Runs after a failed case as well. The order matters: the dialogs go first so that late answers
// find no receiver, then the faults are cleared to release held answers, and then the remaining
// requests can end.
void TestZmLessonEnvalue::cleanup()
{
    // A dialog the case has already deleted is null here, and deleting null does nothing.
    for (const QPointer<QDialog> &d : qAsConst(m_dialogs))
        delete d.data();
    m_dialogs.clear();
    m_school->faults().clear();
    // Without this wait a request of one case could still be counted by the next, where
    // overlongTextNotSent() expects exactly 0.
    QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
}

void TestZmLessonEnvalue::cleanupTestCase()
{
    ZmTest::answerQuestions({});
    m_school.reset();
}

QString TestZmLessonEnvalue::artefactDir()
{
    // The pictures saved here are for looking at after a run; the cases check that saving works,
    // not what the pictures contain.
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/evaluation");
    QDir().mkpath(dir);
    return dir;
}

// Asks the current instance, so the count starts again at 0 after startSchool(). Within one
// instance it grows until clearRequests().
QList<DevSchoolRequest> TestZmLessonEnvalue::requests(const QString &path)
{
    return m_school->state().requests(path);
}

// A dialog as the teacher lesson list opens it, shown and querying.
template<typename Dialog>
Dialog *TestZmLessonEnvalue::open(int lesson, int timeoutMs)
{
    // No parent, so the test owns the dialog and has to delete it.
    auto *d = new Dialog(nullptr, timeoutMs);
    // Registered at once, so cleanup() deletes the dialog even if the case stops at a failed
    // check.
    m_dialogs.append(d);
    // The name contains markup on purpose: a label that guessed the format would show "lesson" in
    // italics instead of the tags.
    d->setLessonName(QStringLiteral("Trial <i>lesson</i>"));
    d->setStudentName(QStringLiteral("Leo"));
    d->setTeacherLessonId(lesson);
    d->setStdId(kStudent);
    d->setTchId(kTeacher);
    // Shown before the query, so that the later isVisible() checks tell whether the dialog has
    // closed itself.
    d->show();
    d->queryComment();
    return d;
}

// The trial report: empty form, filled in, submitted without "id", then -
// after a restart of the services - shown as stored and not submittable.
void TestZmLessonEnvalue::trialRoundTripSurvivesRestart()
{
    ZmLessonEnvalueDemo *d = open<ZmLessonEnvalueDemo>(kTrialLesson);
    QCOMPARE(d->size(), QSize(850, 720));
    // Checked before the event loop runs again, hence before an answer can be handled: Submit is
    // off while the query is pending.
    QVERIFY(!submit(d)->isEnabled());
    QTRY_VERIFY(submit(d)->isEnabled());
    // The path ends in the lesson and the student, here 9101 and 26.
    QCOMPARE(requests(QStringLiteral("/comment/queryExpireComment/9101/26")).size(), 1);
    // The initial state: all scores 1, sums 3, 4, 7, blanks empty.
    for (const char *box : kScoreBoxes)
        QCOMPARE(child<QComboBox>(d, box)->currentText(), QStringLiteral("1"));
    // With each score at 1 a sum equals the number of its boxes: 3 for usage, 4 for speaking, 7
    // together.
    QCOMPARE(text(d, "labelUsageTotal"), QStringLiteral("3"));
    QCOMPARE(text(d, "labelSpeakTotal"), QStringLiteral("4"));
    QCOMPARE(text(d, "labelTotal"), QStringLiteral("7"));
    for (const auto &b : kBlanks)
        QVERIFY(child<QLineEdit>(d, b[0])->text().isEmpty());
    // Names are shown as plain text.
    QCOMPARE(child<QLabel>(d, "labelLessonName")->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(d, "labelUserName")->textFormat(), Qt::PlainText);

    // Scores 5, 4, 3, 2, 1, 5, 4 in the order of kScoreBoxes; blanks filled
    // except the last, which is sent as an empty text.
    const int scores[] = {5, 4, 3, 2, 1, 5, 4};
    // Item 0 is the score 1, so a score sits at index score - 1; 5 is item 4.
    for (int i = 0; i < 7; ++i)
        child<QComboBox>(d, kScoreBoxes[i])->setCurrentIndex(scores[i] - 1);
    // Usage is 5 + 4 + 3 = 12, speaking 2 + 1 + 5 + 4 = 12, the total 24. The dialog updates the
    // labels at once, so no wait is needed.
    QCOMPARE(text(d, "labelUsageTotal"), QStringLiteral("12"));
    QCOMPARE(text(d, "labelSpeakTotal"), QStringLiteral("12"));
    QCOMPARE(text(d, "labelTotal"), QStringLiteral("24"));
    // Stops before index 16, "textEndWords", which stays empty for the check of an empty blank
    // below.
    for (int i = 0; i < 16; ++i)
        child<QLineEdit>(d, kBlanks[i][0])->setText(blankText(i));
    QVERIFY(d->grab().save(artefactDir() + QStringLiteral("/trial-evaluation.png")));
    QVERIFY(child<QWidget>(d, "contentView")->grab().save(artefactDir() + QStringLiteral("/trial-evaluation-report.png")));

    submit(d)->click();
    // Again before the event loop runs: the click itself switches the button off, so a quick
    // second click finds it disabled.
    QVERIFY(!submit(d)->isEnabled());
    // The dialog shows this after the reply. Comparing the whole list also proves that no other
    // message came before it.
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation success!")});
    QVERIFY(!d->isVisible());
    const QList<DevSchoolRequest> posts = requests(QStringLiteral("/comment/addExpire"));
    QCOMPARE(posts.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(posts.first().body).object();
    // No report was stored when the form was opened, so there is no id to send.
    QVERIFY(!body.contains(QStringLiteral("id")));
    QCOMPARE(body.value(QStringLiteral("teacherLessonId")).toInt(), kTrialLesson);
    QCOMPARE(body.value(QStringLiteral("stdId")).toInt(), kStudent);
    QCOMPARE(body.value(QStringLiteral("tchId")).toInt(), kTeacher);
    // toInt() gives 0 for a JSON string, so this also proves that the scores are sent as numbers.
    for (int i = 0; i < 7; ++i)
        QCOMPARE(body.value(QLatin1String(kScoreKeys[i])).toInt(), scores[i]);
    const QJsonObject dto = dtoOf(body);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The comparison is
    // exact: an additional or missing key fails.
    QCOMPARE(dto.keys(), (QStringList{"ending_words", "general_Description", "learning_Content", "suggestion",
                                      "suitable_level", "unit"}));
    for (int i = 0; i < 17; ++i) {
        // The first character of the group name is tested: an empty name selects dto itself. Index
        // 4 reads dto["unit"], index 10 reads dto["suggestion"]["suggestion_1"].
        const QJsonObject g = *kBlanks[i][1] ? dto.value(QLatin1String(kBlanks[i][1])).toObject() : dto;
        // Needed besides the comparison of the text: for the empty blank at index 16, a missing
        // key would also read as an empty string.
        QVERIFY2(g.value(QLatin1String(kBlanks[i][2])).isString(), kBlanks[i][2]);
        QCOMPARE(g.value(QLatin1String(kBlanks[i][2])).toString(), i < 16 ? blankText(i) : QString());
    }

    // Both programs restart: the report is still there.
    delete d;
    // Started without wipe, so comments.json is kept and read by the new instance.
    QVERIFY(startSchool());
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher"));
    // Forgets the success message, so the check at the end concerns the reopened dialog alone.
    m_asked.clear();
    d = open<ZmLessonEnvalueDemo>(kTrialLesson);
    // Serves as the sign that the answer has arrived: 24 cannot be mistaken for the 7 of an empty
    // form. Submit is no use for this, as it stays off for a stored report.
    QTRY_COMPARE(text(d, "labelTotal"), QStringLiteral("24"));
    QCOMPARE(text(d, "labelUsageTotal"), QStringLiteral("12"));
    QCOMPARE(text(d, "labelSpeakTotal"), QStringLiteral("12"));
    for (int i = 0; i < 7; ++i)
        QCOMPARE(child<QComboBox>(d, kScoreBoxes[i])->currentText(), QString::number(scores[i]));
    for (int i = 0; i < 17; ++i)
        QCOMPARE(child<QLineEdit>(d, kBlanks[i][0])->text(), i < 16 ? blankText(i) : QString());
    // Gives a late event the chance to enable the button; without the pause the next check could
    // pass too early.
    QTest::qWait(50);
    QVERIFY(!submit(d)->isEnabled());
    QVERIFY(m_asked.isEmpty());
    QVERIFY(d->grab().save(artefactDir() + QStringLiteral("/trial-evaluation-stored.png")));
}

// The regular comment: saved without "id", reopened with its texts, saved
// again with the stored "id", and still there after a restart.
void TestZmLessonEnvalue::regularRoundTripUpdatesById()
{
    ZmLessonEnvalueNormal *d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    QCOMPARE(d->size(), QSize(750, 560));
    QVERIFY(!submit(d)->isEnabled());
    QTRY_VERIFY(submit(d)->isEnabled());
    QCOMPARE(requests(QStringLiteral("/comment/queryRegularComment/9102/26")).size(), 1);
    for (const char *e : {"learnComment", "goodComment", "betterComment"})
        QVERIFY(child<QTextEdit>(d, e)->toPlainText().isEmpty());
    // The line break must survive as "\n" in the JSON and return as a second line when the comment
    // is reopened.
    child<QTextEdit>(d, "learnComment")->setPlainText(QStringLiteral("Animals and colours.\nSecond line"));
    child<QTextEdit>(d, "goodComment")->setPlainText(QStringLiteral("Pronunciation of \"th\" – 很好"));
    // Left empty on purpose: the body below must contain "betterComment" with an empty text, not
    // lack the key.
    child<QTextEdit>(d, "betterComment")->setPlainText(QString());
    QVERIFY(d->grab().save(artefactDir() + QStringLiteral("/regular-evaluation.png")));
    submit(d)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation success!")});
    QVERIFY(!d->isVisible());
    QList<DevSchoolRequest> posts = requests(QStringLiteral("/comment/addOrUpdateRegular"));
    QCOMPARE(posts.size(), 1);
    QJsonObject body = QJsonDocument::fromJson(posts.first().body).object();
    // Compares the complete object, which also proves that "id" is absent from a first save.
    QCOMPARE(body, (QJsonObject{{"learnComment", "Animals and colours.\nSecond line"},
                                {"goodComment", QStringLiteral("Pronunciation of \"th\" – 很好")},
                                {"betterComment", ""},
                                {"stdId", kStudent},
                                {"tchId", kTeacher},
                                {"teacherLessonId", kRegularLesson}}));

    // Reopened: the texts are back and a new save carries the stored id.
    delete d;
    // The earlier success message has to go, or the wait after the second save would be satisfied
    // at once.
    m_asked.clear();
    d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    // Unlike the trial report, a stored regular comment can be submitted again.
    QTRY_VERIFY(submit(d)->isEnabled());
    QCOMPARE(child<QTextEdit>(d, "learnComment")->toPlainText(), QStringLiteral("Animals and colours.\nSecond line"));
    QCOMPARE(child<QTextEdit>(d, "goodComment")->toPlainText(), QStringLiteral("Pronunciation of \"th\" – 很好"));
    QVERIFY(child<QTextEdit>(d, "betterComment")->toPlainText().isEmpty());
    child<QTextEdit>(d, "betterComment")->setPlainText(QStringLiteral("Longer answers"));
    submit(d)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation success!")});
    posts = requests(QStringLiteral("/comment/addOrUpdateRegular"));
    // The service was not restarted between the saves, so both are on record and last() is the
    // second.
    QCOMPARE(posts.size(), 2);
    body = QJsonDocument::fromJson(posts.last().body).object();
    // The service chooses the id, so the test asks for a positive number and not for a certain
    // one. toInt() would give 0 if the key were missing.
    QVERIFY(body.value(QStringLiteral("id")).toInt() > 0);
    QCOMPARE(body.value(QStringLiteral("betterComment")).toString(), QStringLiteral("Longer answers"));

    // After a restart the updated comment is shown.
    delete d;
    QVERIFY(startSchool());
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher"));
    m_asked.clear();
    d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    QTRY_VERIFY(submit(d)->isEnabled());
    QCOMPARE(child<QTextEdit>(d, "betterComment")->toPlainText(), QStringLiteral("Longer answers"));
    QCOMPARE(child<QTextEdit>(d, "learnComment")->toPlainText(), QStringLiteral("Animals and colours.\nSecond line"));
    QVERIFY(d->grab().save(artefactDir() + QStringLiteral("/regular-evaluation-stored.png")));
    QVERIFY(m_asked.isEmpty());
}

// Two windows opened on the same student before either saved: the second
// report does not replace the first, and its teacher is told so.
void TestZmLessonEnvalue::trialReportWrittenOnce()
{
    // Neither window has saved yet, so both queries find nothing stored and both forms become
    // submittable.
    ZmLessonEnvalueDemo *first = open<ZmLessonEnvalueDemo>(kTrialLesson);
    ZmLessonEnvalueDemo *second = open<ZmLessonEnvalueDemo>(kTrialLesson);
    QTRY_VERIFY(submit(first)->isEnabled() && submit(second)->isEnabled());
    child<QLineEdit>(first, "textUint")->setText(QStringLiteral("first"));
    child<QLineEdit>(second, "textUint")->setText(QStringLiteral("second"));
    submit(first)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation success!")});
    // m_asked is not cleared in between, so the expected list shows the first window's success
    // followed by the second one's failure.
    submit(second)->click();
    QTRY_COMPARE(m_asked, (QStringList{QStringLiteral("update evaluation success!"),
                                       QStringLiteral("update evaluation failed,pls re-try!")}));
    QVERIFY(second->isVisible());
    // A third window asks the service what it kept: the first text, shown as a stored report with
    // Submit off.
    ZmLessonEnvalueDemo *again = open<ZmLessonEnvalueDemo>(kTrialLesson);
    QTRY_COMPARE(child<QLineEdit>(again, "textUint")->text(), QStringLiteral("first"));
    QVERIFY(!submit(again)->isEnabled());
}

// Stored scores as the service may send them: out of 1..5 (or not numbers)
// leaves the box without a current item, counting 0.
void TestZmLessonEnvalue::storedScores_data()
{
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QStringList>("shown"); // kScoreBoxes order
    QTest::addColumn<QStringList>("sums");  // usage, speaking, total
    QTest::addColumn<bool>("submittable");
    // The numeric id marks the report as stored, which is why rows based on it expect Submit to
    // stay off.
    const QJsonObject stored{{"id", 7}, {"vocabulary", 5}, {"expression", 4}, {"grammar", 3}, {"listening", 2},
                             {"speech", 1}, {"pronunciation", 5}, {"interaction", 4}};
    QTest::newRow("in range") << stored << QStringList{"5", "4", "3", "2", "1", "5", "4"}
                              << QStringList{"12", "12", "24"} << false;
    // Each change makes a score unusable in another way: above the range, 0, negative, a string
    // and missing. Grammar 3 and pronunciation 5 stay valid.
    QJsonObject outside = stored;
    outside.insert(QStringLiteral("vocabulary"), 9);
    outside.insert(QStringLiteral("expression"), 0);
    outside.insert(QStringLiteral("listening"), -2);
    outside.insert(QStringLiteral("speech"), "3");
    outside.remove(QStringLiteral("interaction"));
    // Usage is 0 + 0 + 3 = 3, speaking 0 + 0 + 5 + 0 = 5, the total 8.
    QTest::newRow("outside 1..5") << outside << QStringList{"", "", "3", "", "", "5", ""}
                                  << QStringList{"3", "5", "8"} << false;
    // With the id as a string the data counts as no report. The vocabulary score of 5 is then
    // ignored, the form shows its initial ones, and Submit is on.
    QTest::newRow("id not a number: none stored") << QJsonObject{{"id", "7"}, {"vocabulary", 5}}
                                                  << QStringList{"1", "1", "1", "1", "1", "1", "1"}
                                                  << QStringList{"3", "4", "7"} << true;
}

void TestZmLessonEnvalue::storedScores()
{
    QFETCH(QJsonObject, data);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, sums);
    QFETCH(bool, submittable);
    // Replaces the body of the answer to any trial query; the star stands for the lesson and
    // student at the end of the path.
    DevSchoolFault f = zmFault(DevSchoolFault::Body, QStringLiteral("/comment/queryExpireComment/*"));
    // Code 0 marks the reply as a success, and the evaluation is the object under "data".
    f.body = QJsonDocument(QJsonObject{{"code", 0}, {"data", data}}).toJson(QJsonDocument::Compact);
    m_school->faults().add(f);
    ZmLessonEnvalueDemo *d = open<ZmLessonEnvalueDemo>(kTrialLesson);
    // Two signs that the answer has been handled: an enabled Submit for an empty form, or the
    // expected total for a stored report, where Submit never comes on.
    if (submittable)
        QTRY_VERIFY(submit(d)->isEnabled());
    else
        QTRY_COMPARE(text(d, "labelTotal"), sums[2]);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(child<QComboBox>(d, kScoreBoxes[i])->currentText(), shown[i]);
    QCOMPARE(text(d, "labelUsageTotal"), sums[0]);
    QCOMPARE(text(d, "labelSpeakTotal"), sums[1]);
    QCOMPARE(text(d, "labelTotal"), sums[2]);
    QCOMPARE(submit(d)->isEnabled(), submittable);
    QVERIFY(m_asked.isEmpty());
}

void TestZmLessonEnvalue::scoreChangesUpdateSums()
{
    ZmLessonEnvalueDemo *d = open<ZmLessonEnvalueDemo>(kTrialLesson);
    QTRY_VERIFY(submit(d)->isEnabled());
    // Item 4 is the score 5: usage becomes 5 + 1 + 1 = 7 and the total 11, while speaking keeps
    // its 4.
    child<QComboBox>(d, "comVocab")->setCurrentIndex(4);
    QCOMPARE(text(d, "labelUsageTotal"), QStringLiteral("7"));
    QCOMPARE(text(d, "labelSpeakTotal"), QStringLiteral("4"));
    QCOMPARE(text(d, "labelTotal"), QStringLiteral("11"));
    // Item 2 is the score 3: speaking becomes 1 + 1 + 1 + 3 = 6 and the total 7 + 6 = 13.
    child<QComboBox>(d, "comInteraction")->setCurrentIndex(2);
    QCOMPARE(text(d, "labelSpeakTotal"), QStringLiteral("6"));
    QCOMPARE(text(d, "labelTotal"), QStringLiteral("13"));
}

// Any failure of the query: the message, then the dialog closes.
void TestZmLessonEnvalue::queryFailures_data()
{
    QTest::addColumn<bool>("regular");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    for (bool regular : {false, true}) {
        const char *name = regular ? "regular" : "trial";
        // The status column matters for this kind; the other rows pass 0.
        QTest::addRow("%s: HTTP 500", name) << regular << int(DevSchoolFault::Status) << 500;
        QTest::addRow("%s: not JSON", name) << regular << int(DevSchoolFault::NotJson) << 0;
        QTest::addRow("%s: cut short", name) << regular << int(DevSchoolFault::CutShort) << 0;
        QTest::addRow("%s: no answer (time-out)", name) << regular << int(DevSchoolFault::Stall) << 0;
    }
}

void TestZmLessonEnvalue::queryFailures()
{
    QFETCH(bool, regular);
    QFETCH(int, kind);
    QFETCH(int, status);
    DevSchoolFault f = zmFault(DevSchoolFault::Kind(kind), regular ? QStringLiteral("/comment/queryRegularComment/*")
                                                                   : QStringLiteral("/comment/queryExpireComment/*"));
    f.status = status;
    // Cuts the answer after 5 bytes, too few for a complete reply.
    f.afterBytes = kind == DevSchoolFault::CutShort ? 5 : 0;
    m_school->faults().add(f);
    // A short time-out, so that a stalled service fails the query soon.
    QDialog *d = regular ? static_cast<QDialog *>(open<ZmLessonEnvalueNormal>(kRegularLesson, 500))
                         : static_cast<QDialog *>(open<ZmLessonEnvalueDemo>(kTrialLesson, 500));
    // Also covers the stalled rows: the dialog gives up after 500 ms, well within the 5 seconds
    // that QTRY_COMPARE waits by default.
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("query evaluation failed,pls re-try!")});
    // Closing hides the dialog but does not delete it, so d can still be examined here.
    QVERIFY(!d->isVisible());
    QVERIFY(!submit(d)->isEnabled());
}

// A failed save: the message, the form as entered, Submit again; the next
// click sends the form's current content.
void TestZmLessonEnvalue::saveFailureKeepsFormAndRetries_data()
{
    QTest::addColumn<bool>("regular");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body"); // of an HTTP 200 reply (kind Body)
    for (bool regular : {false, true}) {
        const char *name = regular ? "regular" : "trial";
        QTest::addRow("%s: HTTP 500", name) << regular << int(DevSchoolFault::Status) << QByteArray();
        QTest::addRow("%s: not JSON", name) << regular << int(DevSchoolFault::NotJson) << QByteArray();
        QTest::addRow("%s: no answer (time-out)", name) << regular << int(DevSchoolFault::Stall) << QByteArray();
        // Here and in the next two rows HTTP reports success but the body does not. A save counts
        // as done when the reply is an object with code 0: a missing code fails, and so does an
        // array, even one holding such an object.
        QTest::addRow("%s: HTTP 200, code 500", name)
            << regular << int(DevSchoolFault::Body) << QByteArray(R"({"code":500,"msg":"database unavailable"})");
        QTest::addRow("%s: HTTP 200, no code", name) << regular << int(DevSchoolFault::Body) << QByteArray(R"({"msg":"ok"})");
        QTest::addRow("%s: HTTP 200, an array", name) << regular << int(DevSchoolFault::Body) << QByteArray(R"([{"code":0}])");
    }
}

void TestZmLessonEnvalue::saveFailureKeepsFormAndRetries()
{
    QFETCH(bool, regular);
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    const QString path = regular ? QStringLiteral("/comment/addOrUpdateRegular") : QStringLiteral("/comment/addExpire");
    DevSchoolFault fault = zmFault(DevSchoolFault::Kind(kind), path);
    fault.body = body;
    // The fault is bound to the save path, so the dialog's query is answered normally and the form
    // can be filled in.
    m_school->faults().add(fault);
    QDialog *d = regular ? static_cast<QDialog *>(open<ZmLessonEnvalueNormal>(kRegularLesson, 500))
                         : static_cast<QDialog *>(open<ZmLessonEnvalueDemo>(kTrialLesson, 500));
    QTRY_VERIFY(submit(d)->isEnabled());
    if (regular)
        child<QTextEdit>(d, "learnComment")->setPlainText(QStringLiteral("first try"));
    else
        child<QLineEdit>(d, "textUint")->setText(QStringLiteral("first try"));
    // For the stalled rows the failure comes from the 500 ms time-out given to open().
    submit(d)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation failed,pls re-try!")});
    QVERIFY(d->isVisible());
    QVERIFY(submit(d)->isEnabled());
    if (regular) {
        QCOMPARE(child<QTextEdit>(d, "learnComment")->toPlainText(), QStringLiteral("first try"));
        // Changes the text before the retry, so a dialog that sent its first request again would
        // be caught.
        child<QTextEdit>(d, "learnComment")->setPlainText(QStringLiteral("second try"));
    } else {
        QCOMPARE(child<QLineEdit>(d, "textUint")->text(), QStringLiteral("first try"));
        child<QLineEdit>(d, "textUint")->setText(QStringLiteral("second try"));
    }
    // The faults spoil the answer after the service has done its work: start
    // it again without what the failed save left, as if it had been lost.
    m_school->faults().clear();
    // The service is about to be destroyed, so requests still running are allowed to end first;
    // clearing the faults has released a held one.
    QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
    // The dialog stays open across the restart. Its next save has to go to the new instance,
    // through the options startSchool() sets.
    QVERIFY(startSchool(true));
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher"));
    submit(d)->click();
    QTRY_COMPARE(m_asked, (QStringList{QStringLiteral("update evaluation failed,pls re-try!"),
                                       QStringLiteral("update evaluation success!")}));
    QVERIFY(!d->isVisible());
    const QList<DevSchoolRequest> posts = requests(path);
    // The failed save was recorded by the previous instance, so the retry is the one request here.
    QCOMPARE(posts.size(), 1);
    const QJsonObject sent = QJsonDocument::fromJson(posts.last().body).object();
    if (regular)
        QCOMPARE(sent.value(QStringLiteral("learnComment")).toString(), QStringLiteral("second try"));
    else
        QCOMPARE(dtoOf(sent).value(QStringLiteral("unit")).toString(), QStringLiteral("second try"));
    // A failed save must not leave an id in the dialog, or the retry would be sent as an update of
    // something never confirmed.
    QVERIFY(!sent.contains(QStringLiteral("id")));
}

// A text longer than the service keeps is not sent: the teacher is told,
// the dialog keeps it. One of exactly that length is sent and kept whole.
// The trial report's blanks take no more than that in the first place.
void TestZmLessonEnvalue::overlongTextNotSent()
{
    const int kept = ZmCommentService::kMaxTextChars;
    // Pins the limit as a number, because the message text checked below and
    // serviceRefusesOverlongTexts() use 20000 and 20001 literally.
    QCOMPARE(kept, 20000);
    ZmLessonEnvalueDemo *trial = open<ZmLessonEnvalueDemo>(kTrialLesson);
    // QLineEdit cuts its text at maxLength(), so a limit no greater than this one means a blank
    // cannot hold an overlong text.
    for (const auto &blank : kBlanks)
        QVERIFY2(child<QLineEdit>(trial, blank[0])->maxLength() <= kept, blank[0]);

    const QString path = QStringLiteral("/comment/addOrUpdateRegular");
    ZmLessonEnvalueNormal *d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    QTRY_VERIFY(submit(d)->isEnabled());
    // Lets the queries of both dialogs end first; otherwise a count of 0 after the click would say
    // nothing about the save.
    QTRY_COMPARE(ZmHttpRequest::liveCount(), 0);
    // 20000 times "a" and one "z" make 20001 characters, one too many. The "z" at the end would be
    // the character lost if the text were cut.
    const QString overlong = QString(kept, QLatin1Char('a')) + QLatin1Char('z');
    child<QTextEdit>(d, "goodComment")->setPlainText(overlong);
    submit(d)->click();
    // Read directly after the click, without running the event loop: the refusal and its message
    // happen inside click().
    QCOMPARE(ZmHttpRequest::liveCount(), 0); // no request made
    QCOMPARE(m_asked.size(), 1);
    QVERIFY2(m_asked.first().contains(QStringLiteral("at most 20000")), qPrintable(m_asked.first()));
    QVERIFY(d->isVisible());
    QVERIFY(submit(d)->isEnabled());
    QCOMPARE(child<QTextEdit>(d, "goodComment")->toPlainText(), overlong);
    QVERIFY(requests(path).isEmpty());

    m_asked.clear();
    // 19999 times "b" and one "z" make exactly 20000 characters, the longest text accepted. The
    // final "z" shows on reopening that nothing was cut.
    const QString longest = QString(kept - 1, QLatin1Char('b')) + QLatin1Char('z');
    child<QTextEdit>(d, "goodComment")->setPlainText(longest);
    submit(d)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation success!")});
    m_asked.clear();
    d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    QTRY_VERIFY(submit(d)->isEnabled());
    QCOMPARE(child<QTextEdit>(d, "goodComment")->toPlainText(), longest);
    QVERIFY(m_asked.isEmpty());
}

// The service refuses a submission with an overlong text whole (413)
// rather than storing it cut: a regular comment, and a trial report's blank
// in one of its groups or directly in it.
void TestZmLessonEnvalue::serviceRefusesOverlongTexts_data()
{
    QTest::addColumn<bool>("regular");
    QTest::addColumn<QString>("group"); // of the trial report's "commentDto"; empty: directly in it
    QTest::addColumn<QString>("key");
    // The key column names the field that gets the overlong text; for a regular comment the group
    // is not used.
    QTest::newRow("regular comment") << true << "" << "learnComment";
    QTest::newRow("trial blank in a group") << false << "suggestion" << "suggestion_3";
    QTest::newRow("trial blank in the report") << false << "" << "ending_words";
}

void TestZmLessonEnvalue::serviceRefusesOverlongTexts()
{
    QFETCH(bool, regular);
    QFETCH(QString, group);
    QFETCH(QString, key);
    // One character over the limit. The requests are built by hand because the dialogs would not
    // send such a text.
    const QString overlong(20001, QLatin1Char('x'));
    QJsonObject body{{"stdId", kStudent}, {"tchId", kTeacher}};
    if (regular) {
        body.insert("teacherLessonId", kRegularLesson);
        // A second, short text in the same comment: if the service kept the acceptable part, the
        // query below would find an evaluation with an id.
        body.insert("goodComment", "good");
        body.insert(key, overlong);
    } else {
        body.insert("teacherLessonId", kTrialLesson);
        QJsonObject dto{{"unit", "unit 1"}};
        // With group "suggestion" and key "suggestion_3" the result is {"unit": ..., "suggestion":
        // {"suggestion_3": ...}}; with an empty group the key stands beside "unit".
        if (group.isEmpty())
            dto.insert(key, overlong);
        else
            dto.insert(group, QJsonObject{{key, overlong}});
        body.insert("commentDto", dto);
    }
    const QString lesson = QStringLiteral("%1/%2").arg(regular ? kRegularLesson : kTrialLesson).arg(kStudent);
    ZmOutcome saved;
    zmWatch(ZmCommentService::post(regular ? QStringLiteral("comment/addOrUpdateRegular")
                                           : QStringLiteral("comment/addExpire"),
                                   body, 30000),
            &saved);
    // Waits longer than the 30000 ms given to the request, so a time-out would also arrive as an
    // outcome and be seen as a wrong error code.
    QTRY_COMPARE_WITH_TIMEOUT(saved.outcomes(), 1, 60000);
    QCOMPARE(saved.fails, 1);
    QCOMPARE(saved.errCode, 413);

    ZmOutcome query;
    zmWatch(ZmCommentService::get((regular ? QStringLiteral("comment/queryRegularComment/")
                                           : QStringLiteral("comment/queryExpireComment/"))
                                      + lesson,
                                  30000),
            &query);
    QTRY_COMPARE_WITH_TIMEOUT(query.outcomes(), 1, 60000);
    // Having nothing stored is not an error: the query succeeds, and toInt() gives 0 for an id
    // that is 0 or absent.
    QCOMPARE(query.successes, 1);
    QCOMPARE(ZmCommentService::replyData(query.body).value(QStringLiteral("id")).toInt(), 0);
}

// Only the teacher of the lesson writes its evaluations: another teacher
// (even naming the right teacher in "tchId") and a student are refused by the
// service, the dialog says the save failed and nothing is stored.
void TestZmLessonEnvalue::otherAccountsRefused_data()
{
    QTest::addColumn<bool>("regular");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userType");
    QTest::addColumn<int>("status");
    for (bool regular : {false, true}) {
        const char *name = regular ? "regular" : "trial";
        // The expected codes differ: a teacher of another lesson is known but not allowed (403),
        // whereas a student account is not accepted for this request at all (401).
        QTest::addRow("%s: other teacher", name) << regular << "teacher2" << "teacher123" << "teacher" << 403;
        QTest::addRow("%s: student", name) << regular << "student" << "student123" << "student" << 401;
    }
}

void TestZmLessonEnvalue::otherAccountsRefused()
{
    QFETCH(bool, regular);
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, userType);
    QFETCH(int, status);
    const QString path = regular ? QStringLiteral("/comment/addOrUpdateRegular") : QStringLiteral("/comment/addExpire");
    const QString query = regular ? QStringLiteral("/comment/queryRegularComment/*")
                                  : QStringLiteral("/comment/queryExpireComment/*");
    const int lesson = regular ? kRegularLesson : kTrialLesson;
    // Replaces the teacher's token set by init(); the dialog still names teacher 25, so the
    // refusal depends on the account and not on "tchId".
    signIn(account, password, userType);

    // Their query is refused as well.
    QDialog *d = regular ? static_cast<QDialog *>(open<ZmLessonEnvalueNormal>(lesson))
                         : static_cast<QDialog *>(open<ZmLessonEnvalueDemo>(lesson));
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("query evaluation failed,pls re-try!")});

    // With a query answered for them, their save is refused.
    m_asked.clear();
    DevSchoolFault f = zmFault(DevSchoolFault::Body, query);
    // An id of 0 counts as nothing stored, so the form opens with Submit on, which these accounts
    // could not reach with the service's own answer.
    f.body = "{\"code\":0,\"data\":{\"id\":0}}";
    m_school->faults().add(f);
    d = regular ? static_cast<QDialog *>(open<ZmLessonEnvalueNormal>(lesson))
                : static_cast<QDialog *>(open<ZmLessonEnvalueDemo>(lesson));
    QTRY_VERIFY(submit(d)->isEnabled());
    submit(d)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation failed,pls re-try!")});
    // The dialog did send the save, so the failure message comes from the service's refusal and
    // not from a check in the dialog.
    QCOMPARE(requests(path).size(), 1);

    // The same request sent straight to the service gets its refusal.
    QJsonObject body{{"stdId", kStudent}, {"tchId", kTeacher}, {"teacherLessonId", lesson}};
    ZmOutcome out;
    // url() takes the path without its leading slash, as get() and post() do, whereas the recorded
    // paths have one. mid(1) turns "/comment/addExpire" into "comment/addExpire".
    zmWatch(apiPost(ZmCommentService::url(path.mid(1)), body), &out);
    QVERIFY(zmWaitDeleted(out));
    QCOMPARE(out.fails, 1);
    // The dialog shows the same message for different failures; the direct request makes the HTTP
    // status visible.
    QCOMPARE(out.errCode, status);

    // The lesson's teacher finds nothing stored.
    signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher"));
    m_asked.clear();
    d = regular ? static_cast<QDialog *>(open<ZmLessonEnvalueNormal>(lesson))
                : static_cast<QDialog *>(open<ZmLessonEnvalueDemo>(lesson));
    QTRY_VERIFY(submit(d)->isEnabled());
    QVERIFY(m_asked.isEmpty());
}

// Stored markup is shown formatted, loads nothing it names, and goes back as
// plain text.
void TestZmLessonEnvalue::storedMarkupShownSafelySubmittedPlain()
{
    // A picture on this machine that a text edit would show by default.
    const QString picture = m_data.path() + QStringLiteral("/local.png");
    // A real, readable picture: if the text edit did try to load it, it would succeed, so an empty
    // resource is not due to a bad file.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    const QUrl local = QUrl::fromLocalFile(picture);
    // Points to the demo service, so an attempt to fetch it would appear among the recorded
    // requests.
    const QUrl remote(m_school->baseUrl() + QStringLiteral("/tracker.png"));
    // One picture for each kind of address: a local file, a remote one and inline data. The
    // three-argument arg() fills the markers in one pass, so a percent sign in an inserted address
    // is not taken for a marker.
    const QString html = QStringLiteral("<p><b>Bold</b> words <img src=\"%1\"><img src=\"%2\">"
                                        "<img src=\"data:image/png;base64,%3\"></p>")
                             .arg(local.toString(), remote.toString(),
                                  QString::fromLatin1(zmReadFile(picture).toBase64()));
    DevSchoolFault f = zmFault(DevSchoolFault::Body, QStringLiteral("/comment/queryRegularComment/*"));
    f.body = QJsonDocument(QJsonObject{{"code", 0},
                                       {"data", QJsonObject{{"id", 42},
                                                            {"learnComment", html},
                                                            {"goodComment", "plain <text"},
                                                            {"betterComment", "<i>Try</i> again"}}}})
                 .toJson(QJsonDocument::Compact);
    m_school->faults().add(f);
    ZmLessonEnvalueNormal *d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    QTRY_VERIFY(submit(d)->isEnabled());
    QTextEdit *learn = child<QTextEdit>(d, "learnComment");
    // Formatted: the first word is bold.
    const QTextBlock block = learn->document()->firstBlock();
    // The first fragment ends where the format changes, so it holds just the bold word and not the
    // " words" after it.
    QVERIFY(block.begin().fragment().charFormat().fontWeight() > QFont::Normal);
    QCOMPARE(block.begin().fragment().text(), QStringLiteral("Bold"));
    // Nothing named in it is loaded: not the local file, not data: or remote addresses.
    for (const QUrl &url : {local, remote, QUrl(QStringLiteral("data:image/png;base64,")
                                                + QString::fromLatin1(zmReadFile(picture).toBase64()))})
        QVERIFY2(learn->document()->resource(QTextDocument::ImageResource, url).isNull(), qPrintable(url.toString()));
    // Grabbing paints the widget, which makes the document ask for its images. It has to come
    // before the look at the recorded requests.
    learn->grab(); // painting asks for the pictures too
    QVERIFY(requests(QStringLiteral("/tracker.png")).isEmpty());
    // A lone "<" does not make a text markup: "plain <text" is shown, and later submitted,
    // unchanged.
    QCOMPARE(child<QTextEdit>(d, "goodComment")->toPlainText(), QStringLiteral("plain <text"));

    m_school->faults().clear();
    submit(d)->click();
    QTRY_COMPARE(m_asked, QStringList{QStringLiteral("update evaluation success!")});
    const QJsonObject body =
        QJsonDocument::fromJson(requests(QStringLiteral("/comment/addOrUpdateRegular")).last().body).object();
    // The id from the query's answer comes back, so the save updates that evaluation.
    QCOMPARE(body.value(QStringLiteral("id")).toInt(), 42);
    // Checks just the beginning, because the pictures stood after these words and may leave
    // something in the plain text.
    QVERIFY(body.value(QStringLiteral("learnComment")).toString().startsWith(QStringLiteral("Bold words ")));
    QVERIFY(!body.value(QStringLiteral("learnComment")).toString().contains(QLatin1Char('<')));
    QCOMPARE(body.value(QStringLiteral("goodComment")).toString(), QStringLiteral("plain <text"));
    // The tags of "<i>Try</i> again" are gone: the dialog submits the plain text of the edit, not
    // its HTML.
    QCOMPARE(body.value(QStringLiteral("betterComment")).toString(), QStringLiteral("Try again"));
}

// Stored markup whose layout would be costly (nested tables, deep nesting,
// a long text) is shown as the plain text it is, not laid out.
void TestZmLessonEnvalue::costlyMarkupShownPlain_data()
{
    QTest::addColumn<QString>("stored");
    QString tables;
    // The tags are left open, as an HTML parser accepts that; each round puts one more table into
    // the cell of the previous one.
    for (int i = 0; i < 22; ++i)
        tables += QStringLiteral("<table><tr><td>");
    tables += QStringLiteral("x");
    QString deep;
    for (int i = 0; i < 12; ++i)
        deep += QStringLiteral("<blockquote>");
    deep += QStringLiteral("deep");
    QTest::newRow("22 nested tables") << tables;
    // Even a single small table is enough for the plain display, so tables are not judged by their
    // depth alone.
    QTest::newRow("one small table") << QStringLiteral("<table><tr><td>a</td></tr></table>");
    QTest::newRow("deep nesting") << deep;
    // Simple markup with a length of 12 + 6000 = 6012 characters, so the length is what rules out
    // the formatted display.
    QTest::newRow("long") << (QStringLiteral("<b>long</b> ") + QString(6000, QLatin1Char('w')));
}

void TestZmLessonEnvalue::costlyMarkupShownPlain()
{
    QFETCH(QString, stored);
    DevSchoolFault f = zmFault(DevSchoolFault::Body, QStringLiteral("/comment/queryRegularComment/*"));
    // The costly text and a cheap one come in the same answer, which shows that the choice is made
    // for each text and not for the whole comment.
    f.body = QJsonDocument(QJsonObject{{"code", 0},
                                       {"data", QJsonObject{{"id", 43},
                                                            {"learnComment", stored},
                                                            {"goodComment", "<b>fine</b>"},
                                                            {"betterComment", ""}}}})
                 .toJson(QJsonDocument::Compact);
    m_school->faults().add(f);
    ZmLessonEnvalueNormal *d = open<ZmLessonEnvalueNormal>(kRegularLesson);
    QTRY_VERIFY(submit(d)->isEnabled());
    // Equal to the stored string with its tags, so the text was inserted as plain text and not
    // parsed.
    QCOMPARE(child<QTextEdit>(d, "learnComment")->toPlainText(), stored);
    // Cheap markup still shows its format.
    QCOMPARE(child<QTextEdit>(d, "goodComment")->toPlainText(), QStringLiteral("fine"));
    m_school->faults().clear();
}

// Two clicks send one request; a dialog closed and gone while its requests
// are pending hears nothing of them.
void TestZmLessonEnvalue::oneSubmissionAtATimeAndNoMessageAfterClose()
{
    for (bool regular : {false, true}) {
        // Both dialogs are tested in one run of this function, without init() between them, so the
        // messages and the recorded requests are cleared by hand.
        m_asked.clear();
        m_school->state().clearRequests();
        const QString path = regular ? QStringLiteral("/comment/addOrUpdateRegular") : QStringLiteral("/comment/addExpire");
        // Holds the answer to the save, which keeps that request pending until the faults are
        // cleared; the queries are not affected.
        DevSchoolFault f = zmFault(DevSchoolFault::Stall, path);
        m_school->faults().add(f);
        QDialog *d = regular ? static_cast<QDialog *>(open<ZmLessonEnvalueNormal>(kRegularLesson))
                             : static_cast<QDialog *>(open<ZmLessonEnvalueDemo>(kTrialLesson));
        QTRY_VERIFY(submit(d)->isEnabled());
        // A second query after the first has been answered is sent; while
        // one is pending, a further one is not.
        const auto query = [d, regular] {
            // QDialog has no queryComment(), so d is cast back to the type it was opened with.
            if (regular)
                static_cast<ZmLessonEnvalueNormal *>(d)->queryComment();
            else
                static_cast<ZmLessonEnvalueDemo *>(d)->queryComment();
        };
        // Together with the query sent by open() this makes two: the first call is sent, the
        // second comes while it is pending and is dropped.
        query();
        query();
        QTRY_COMPARE(requests(regular ? QStringLiteral("/comment/queryRegularComment/9102/26")
                                      : QStringLiteral("/comment/queryExpireComment/9101/26")).size(), 2);
        submit(d)->click();
        // Switches the button back on by hand, so that the second click reaches the dialog and
        // tests its own guard, not just the disabled button.
        submit(d)->setEnabled(true); // even with the button back, a pending save is not doubled
        submit(d)->click();
        // Waits until the service really holds the save; closing earlier would not test a request
        // that is under way.
        QTRY_COMPARE(m_school->faults().heldCount(), 1);
        child<QPushButton>(d, "btnClose")->click();
        QVERIFY(!d->isVisible());
        delete d;
        m_school->faults().clear(); // the held save is answered now
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        // Time for a late message to appear before the list is found empty.
        QTest::qWait(50);
        QCOMPARE(requests(path).size(), 1);
        QVERIFY(m_asked.isEmpty());
    }
}

// The moc output is included below because the class with Q_OBJECT is defined in a .cpp file; it
// has to come after the class definition.
ZM_TEST_MAIN(TestZmLessonEnvalue)
#include "tst_zmlessonenvalue.moc"
