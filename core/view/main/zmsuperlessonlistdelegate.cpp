/*
 * Runs the supervisor's page: it loads the course list, feeds it to the model through the current
 * search, and acts on the clicks reported by the item delegate. Each list request carries a rising
 * number, which decides whether its reply may replace the rows and whether it may take down the
 * loading overlay. Clicks arrive as lesson ids and are looked up in the model, then become an
 * event for entering the class or a web page to open.
 */
#include "zmsuperlessonlistdelegate.h"

#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "zmapplessoninfo.h"
#include "zmlessonlistcommon.h"

#include <rmeventdispatcher.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

namespace {
// Works just inside a slot called by a request's signal, where sender() is set. Any other sender
// gives 0.
quint64 requestSerial(QObject *sender)
{
    auto *request = qobject_cast<ZmHttpRequest *>(sender);
    return request ? request->userData().toULongLong() : 0;
}
} // namespace

ZmSuperLessonListDelegate::ZmSuperLessonListDelegate(Ui::ZmMainWidget *form, std::function<void(const QUrl &)> openUrl)
    : ZmLessonListDelegate(form)
    , m_openUrl(std::move(openUrl))
{
    courseDelegate = new ZmSuperCourseDelegate(this);
    courseModel = new ZmSuperCourseModel(this);
    form->btnMaterial->hide();
    courseDelegate->setTipParent(form->superListView);
    connect(form->btnSuperRefresh, &QPushButton::clicked, this, &ZmSuperLessonListDelegate::requestCourseList);
    connect(courseDelegate, &ZmSuperCourseDelegate::openLessonID, this, &ZmSuperLessonListDelegate::openLessonPage);
    connect(courseDelegate, &ZmSuperCourseDelegate::updateLessonUI, this, &ZmSuperLessonListDelegate::updateLessonRow);
    connect(courseDelegate, &ZmSuperCourseDelegate::joinLessonID, this, &ZmSuperLessonListDelegate::joinLesson);
    form->superListView->setModel(courseModel);
    form->superListView->setItemDelegate(courseDelegate);
    // Without tracking, moves arrive just while a button is held down, and neither the tips nor
    // the hovered join button would follow the pointer.
    form->superListView->setMouseTracking(true);
    form->superListView->installEventFilter(this);
    form->lineEditSearch->installEventFilter(this);
    // The first load starts by itself half a second later. The timer is bound to this object, so
    // nothing is called if it is destroyed before then.
    QTimer::singleShot(500, this, &ZmSuperLessonListDelegate::requestCourseList);
}

ZmSuperLessonListDelegate::~ZmSuperLessonListDelegate()
{
    // The tip is a child of the list view, not of the item delegate, so it would otherwise stay on
    // the list.
    courseDelegate->hideTip();
}

// Watches without consuming: the base call returns false, so the search field and the list still
// handle their events. Typing alone does not search; it takes Return or the keypad's Enter.
bool ZmSuperLessonListDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form->lineEditSearch && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Enter || key == Qt::Key_Return)
            doSearch();
    } else if (watched == form->superListView && event->type() == QEvent::Leave) {
        // Once the pointer is off the list, no more moves reach the item delegate, so it could not
        // hide the tip by itself.
        courseDelegate->hideTip();
    }
    return QObject::eventFilter(watched, event);
}

// Puts up the overlay and sends a new request without cancelling one still under way. The overlay
// comes down with the result of the newest request, good or bad.
void ZmSuperLessonListDelegate::requestCourseList()
{
    form->loadingWidget->show();
    form->loadingWidget->raise();
    form->loadingLabel->setText(QStringLiteral("Loading..."));
    listRequest = apiCourseEmployeeCourseList(1, 2000);
    listRequest->setUserData(++m_requestSerial);
    connect(listRequest, &ZmHttpRequest::onSuccess, this, &ZmSuperLessonListDelegate::onCourseListSuccess);
    connect(listRequest, &ZmHttpRequest::onFail, this, &ZmSuperLessonListDelegate::onCourseListFail);
}

void ZmSuperLessonListDelegate::onCourseListSuccess(const QString &reply)
{
    listRequest = nullptr;
    // Refreshes may overlap: a reply older than the one shown is dropped,
    // and the overlay stays while the newest request is still out.
    const quint64 serial = requestSerial(sender());
    // With requests 1 and 2 out, reply 2 arriving first is shown and hides the overlay, and reply
    // 1 is then dropped because 1 is below 2. In the other order reply 1 is shown under the
    // overlay until reply 2 replaces it.
    const bool newest = serial == m_requestSerial;
    QJsonObject root;
    // A refused reply is a failure, not an empty list: the rows stay.
    if (!ZmLessonLists::acceptedReply(reply, &root)) {
        // A refused older reply is passed over in silence, since the newest request will still
        // report its own result.
        if (newest)
            showFailure();
        return;
    }
    if (serial < m_shownSerial)
        return;
    m_shownSerial = serial;
    courseModel->clearCourses();
    // The list sits two levels down, in "data" inside "data". If either is missing the conversions
    // give an empty array, and the page ends up with no courses.
    const QJsonArray courses = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &v : courses) {
        const QJsonObject o = v.toObject();
        ZmSuperCourseInfo c;
        c.courseLessonName = o.value(QStringLiteral("courseLessonName")).toString();
        c.courseType = o.value(QStringLiteral("courseType")).toString();
        c.courseWare = ZmAppLessonInfo::parseCourseware(o.value(QStringLiteral("courseWare")).toString());
        // Times are in milliseconds, too large for toInt, which would return 0. A double holds
        // whole numbers of this size exactly.
        c.startTime = qint64(o.value(QStringLiteral("startTime")).toDouble());
        c.endTime = qint64(o.value(QStringLiteral("endTime")).toDouble());
        c.lessonId = o.value(QStringLiteral("lessonId")).toInt();
        c.tchCourseId = o.value(QStringLiteral("tchCourseId")).toInt();
        c.teacherName = o.value(QStringLiteral("teacherName")).toString();
        c.teacherStatus = o.value(QStringLiteral("teacherStatus")).toString();
        for (const QJsonValue &sv : o.value(QStringLiteral("studentList")).toArray()) {
            const QJsonObject so = sv.toObject();
            ZmSuperStudentInfo s;
            s.englishName = so.value(QStringLiteral("englishName")).toString();
            s.phoneNum = so.value(QStringLiteral("phoneNum")).toString();
            s.studentStatus = so.value(QStringLiteral("studentStatus")).toString();
            s.studyConsultantName = so.value(QStringLiteral("studyConsultantName")).toString();
            s.name = so.value(QStringLiteral("name")).toString();
            c.studentList.append(s);
        }
        courseModel->appendCourse(c);
    }
    // Applies the text and mode now in the search controls to the new courses; this is also the
    // step that makes them visible.
    doSearch();
    if (newest)
        form->loadingWidget->hide();
}

void ZmSuperLessonListDelegate::onCourseListFail()
{
    listRequest = nullptr;
    const quint64 serial = requestSerial(sender());
    // When an older request fails, a newer one is still to report or has already done so, so
    // neither the overlay nor the notice is touched.
    if (serial == m_requestSerial)
        showFailure();
}

void ZmSuperLessonListDelegate::showFailure()
{
    // The overlay would otherwise stay over the page for good; the rows of
    // the last good reply stay, and the main window shows a short notice.
    form->loadingWidget->hide();
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_SHOW_TOOLTIPS"),
                                                RmAny(QString(tr("Failed to load the course list"))));
}

void ZmSuperLessonListDelegate::doSearch()
{
    QString mode;
    // The cases rely on the order of the entries in the search box. With nothing selected the
    // index is -1, the mode stays empty and the model shows all courses.
    switch (form->comboBoxSearch->currentIndex()) {
    case 0: mode = SUPER_SEARCH_XUEDAO; break;
    case 1: mode = SUPER_SEARCH_TEACHER; break;
    case 2: mode = SUPER_SEARCH_STUDENT; break;
    case 3: mode = SUPER_SEARCH_COURSENAME; break;
    default: break;
    }
    courseModel->setFilter(form->lineEditSearch->text(), mode);
}

void ZmSuperLessonListDelegate::updateLessonRow(int lessonID)
{
    courseModel->refreshLesson(lessonID);
}

// The event carries the lesson's id and, as the material, the courseware number parsed from the
// list reply.
void ZmSuperLessonListDelegate::joinLesson(int lessonID)
{
    const ZmSuperCourseInfo c = courseModel->findCourse(lessonID);
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_PRE_ENTER_CLASS"),
                                                RmAny(QVariantMap{{"tchLessonId", c.lessonId}, {"materialId", c.courseWare}}));
}

// Builds the page address from the configured host, dropping outer spaces and all trailing slashes
// so that the path is not joined with a double one. A host that does not give a valid web address
// yields an empty URL, which openLessonPage takes as nothing to open.
QUrl ZmSuperLessonListDelegate::lessonPageUrl(const QString &host, int tchCourseId)
{
    QString base = host.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QStringLiteral("/teacherCourse/regularCourse.htm"), QUrl::StrictMode);
    if (!isHttpUrl(url))
        return QUrl();
    url.setQuery(QStringLiteral("teacherCourseId=%1&subject=regularEnglish").arg(tchCourseId));
    return url;
}

// The page belongs to the course, not the lesson: the lesson id leads to the course and its
// tchCourseId goes into the address, so two lessons of one course open the same page.
void ZmSuperLessonListDelegate::openLessonPage(int lessonID)
{
    const ZmSuperCourseInfo c = courseModel->findCourse(lessonID);
    const QUrl url = lessonPageUrl(ZmAppConfig::instance().startupOption(QStringLiteral("backOfficeUrl")), c.tchCourseId);
    if (url.isEmpty())
        return;
    // A function passed to the constructor receives the address in place of the desktop's browser.
    if (m_openUrl)
        m_openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
