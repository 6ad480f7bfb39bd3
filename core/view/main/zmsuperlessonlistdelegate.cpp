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
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

const QString SUPER_SEARCH_XUEDAO = QStringLiteral("xuedao");
const QString SUPER_SEARCH_TEACHER = QStringLiteral("teacher");
const QString SUPER_SEARCH_STUDENT = QStringLiteral("student");
const QString SUPER_SEARCH_COURSENAME = QStringLiteral("coursename");

namespace {
const int kRowHeight = 65;

quint64 requestSerial(QObject *sender)
{
    auto *request = qobject_cast<ZmHttpRequest *>(sender);
    return request ? request->userData().toULongLong() : 0;
}

// A name or title as a cell can show it: a cell holds far fewer characters.
QString cut(const QString &text)
{
    return displayText(text, 100);
}

bool containsText(const QString &field, const QString &text)
{
    return field.toUpper().contains(text.toUpper());
}

bool matches(const ZmSuperCourseInfo &c, const QString &text, const QString &mode)
{
    if (mode == SUPER_SEARCH_STUDENT) {
        for (const ZmSuperStudentInfo &s : c.studentList)
            if (containsText(s.englishName, text) || containsText(s.name, text))
                return true;
        return false;
    }
    if (mode == SUPER_SEARCH_XUEDAO) {
        for (const ZmSuperStudentInfo &s : c.studentList)
            if (containsText(s.studyConsultantName, text))
                return true;
        return false;
    }
    if (mode == SUPER_SEARCH_TEACHER)
        return containsText(c.teacherName, text);
    if (mode == SUPER_SEARCH_COURSENAME)
        return containsText(c.courseLessonName, text);
    return false;
}
} // namespace

// ---------------------------------------------------------------------------
// Model

ZmSuperCourseModel::ZmSuperCourseModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<ZmSuperCourseInfo>("ZmSuperCourseInfo");
}

void ZmSuperCourseModel::clearCourses()
{
    allCourses.clear();
}

void ZmSuperCourseModel::appendCourse(const ZmSuperCourseInfo &course)
{
    allCourses.append(course);
}

void ZmSuperCourseModel::setFilter(const QString &text, const QString &mode)
{
    QVector<ZmSuperCourseInfo> rows;
    if (!text.isEmpty() && !mode.isEmpty()) {
        for (const ZmSuperCourseInfo &c : qAsConst(allCourses))
            if (matches(c, text, mode))
                rows.append(c);
    } else {
        rows = allCourses;
    }
    // The number of rows may change: the view is told by a reset, so that it
    // never asks for rows that are gone.
    if (rows.size() != shownCourses.size()) {
        beginResetModel();
        shownCourses = rows;
        endResetModel();
        return;
    }
    shownCourses = rows;
    if (!shownCourses.isEmpty())
        emit dataChanged(index(0), index(shownCourses.size() - 1));
}

ZmSuperCourseInfo ZmSuperCourseModel::findCourse(int lessonId) const
{
    for (const ZmSuperCourseInfo &c : allCourses)
        if (c.lessonId == lessonId)
            return c;
    return ZmSuperCourseInfo();
}

void ZmSuperCourseModel::refreshLesson(int lessonId)
{
    for (int row = 0; row < shownCourses.size(); ++row) {
        if (shownCourses.at(row).lessonId == lessonId) {
            emit dataChanged(index(row), index(qMin(row + 1, shownCourses.size() - 1)));
            return;
        }
    }
}

int ZmSuperCourseModel::rowCount(const QModelIndex &parent) const
{
    // A list: only the root has rows.
    return parent.isValid() ? 0 : shownCourses.size();
}

QVariant ZmSuperCourseModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= shownCourses.size())
        return QVariant();
    if (role != Qt::UserRole && role != Qt::EditRole)
        return QVariant();
    return QVariant::fromValue(shownCourses.at(index.row()));
}

Qt::ItemFlags ZmSuperCourseModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

// ---------------------------------------------------------------------------
// Item delegate

ZmSuperCourseDelegate::ZmSuperCourseDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(14);
    statusTexts = {
        {"wait", QStringLiteral("等待上课")},
        {"inclass", QStringLiteral("正在上课")},
        {"normal", QStringLiteral("正常上课")},
        {"temp_leave", QStringLiteral("上课离开")},
        {"teacher_ask_leave", QStringLiteral("教师提前请假")},
        {"teacher_on_leave", QStringLiteral("教师临时请假")},
        {"student_ask_leave", QStringLiteral("学生提前请假")},
        {"student_on_leave", QStringLiteral("学生临时请假")},
        {"leaveEarly", QStringLiteral("早退")},
        {"cancel", QStringLiteral("课程取消")},
        {"absent", QStringLiteral("缺席")},
        {"late", QStringLiteral("教师迟到")},
        {"student_absent", QStringLiteral("学生缺席")},
    };
}

QColor ZmSuperCourseDelegate::statusColor(const QString &key)
{
    if (key == QLatin1String("inclass") || key == QLatin1String("normal"))
        return QColor(0, 194, 82);
    if (key.contains(QLatin1String("leave")) || key == QLatin1String("cancel"))
        return QColor(230, 177, 0);
    if (key == QLatin1String("wait"))
        return QColor(Qt::black);
    return QColor(Qt::red);
}

QVector<QRect> ZmSuperCourseDelegate::cellRects(const QRect &row)
{
    const int y = row.top();
    const int h = kRowHeight - 1;
    const int x = row.left();
    QVector<QRect> cells(CellCount);
    cells[CellNumber] = QRect(x + 20, y, 50, h);
    cells[CellTime] = QRect(x + 80, y, 100, h);
    cells[CellName] = QRect(x + 190, y, 180, h);
    cells[CellStudents] = QRect(x + 380, y, 250, h);
    cells[CellTeacher] = QRect(x + 640, y, 100, h);
    cells[CellJoin] = QRect(x + row.width() - 120, y, 100, h);
    return cells;
}

QRect ZmSuperCourseDelegate::studentArea(const QRect &cell, int count, int which)
{
    if (count == 1)
        return which == 0 ? cell : QRect();
    if (count == 2) {
        const int half = cell.height() / 2;
        return which == 0 ? QRect(cell.left(), cell.top(), cell.width(), half)
                          : QRect(cell.left(), cell.top() + half, cell.width(), cell.height() - half);
    }
    return QRect();
}

QSize ZmSuperCourseDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void ZmSuperCourseDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZmSuperCourseInfo c = index.data(Qt::UserRole).value<ZmSuperCourseInfo>();
    const QVector<QRect> cells = cellRects(option.rect);
    const int align = Qt::AlignLeft | Qt::AlignVCenter;
    painter->save();
    painter->setFont(font);
    painter->setPen(Qt::black);
    painter->drawText(cells[CellNumber], align, QString::number(index.row() + 1));
    const auto hhmm = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("hh:mm")); };
    painter->drawText(cells[CellTime], align, QStringLiteral("%1 - %2").arg(hhmm(c.startTime), hhmm(c.endTime)));

    if (c.courseType.startsWith(QLatin1Char('r'), Qt::CaseInsensitive)) {
        painter->setPen(QColor(Qt::blue));
        QRect bounds;
        painter->drawText(cells[CellName], align, cut(c.courseLessonName), &bounds);
        painter->drawLine(bounds.left(), bounds.top() + bounds.height(), bounds.left() + bounds.width(),
                          bounds.top() + bounds.height());
    } else {
        painter->setPen(Qt::black);
        painter->drawText(cells[CellName], align, cut(c.courseLessonName));
    }

    const int count = c.studentList.size();
    for (int i = 0; i < qMin(count, 2); ++i) {
        const QRect area = studentArea(cells[CellStudents], count, i);
        if (area.isNull())
            continue;
        const ZmSuperStudentInfo &s = c.studentList.at(i);
        painter->setPen(statusColor(s.studentStatus));
        painter->drawText(area, align, QStringLiteral("%1(%2)-(%3)").arg(cut(s.englishName), cut(s.name), cut(s.studyConsultantName)));
    }
    painter->setPen(statusColor(c.teacherStatus));
    painter->drawText(cells[CellTeacher], align, cut(c.teacherName));

    const QRect join = cells[CellJoin];
    const QRect button(join.left() + join.width() / 2 - 50, join.top() + join.height() / 2 - 15, 100, 30);
    const QColor fill = c.lessonId == hoveredLessonId ? QColor(1, 176, 76) : QColor(0, 194, 82);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(fill);
    painter->setBrush(fill);
    painter->drawRoundedRect(button, 2, 2);
    QFont buttonFont = font;
    buttonFont.setPixelSize(12);
    painter->setFont(buttonFont);
    painter->setPen(Qt::white);
    painter->drawText(button, Qt::AlignCenter, QStringLiteral("进入课堂"));
    painter->restore();
}

bool ZmSuperCourseDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
        return true;
    const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
    const ZmSuperCourseInfo c = index.data(Qt::UserRole).value<ZmSuperCourseInfo>();
    const QVector<QRect> cells = cellRects(option.rect);

    if (event->type() == QEvent::MouseButtonPress) {
        // One press does one thing: on a narrow row the join button (painted
        // last, on top) covers part of the name.
        if (cells[CellJoin].contains(pos))
            emit joinLessonID(c.lessonId);
        else if (cells[CellName].contains(pos))
            emit openLessonID(c.lessonId);
        return true;
    }

    QRect hit;
    const int count = c.studentList.size();
    const QRect first = studentArea(cells[CellStudents], count, 0);
    if (!first.isNull() && first.contains(pos)) {
        hit = first;
        if (first != tipCell) {
            tipCell = first;
            const ZmSuperStudentInfo &s = c.studentList.at(0);
            const QPoint at = count == 1 ? QPoint(first.left(), first.top() + 3 * (first.height() / 4))
                                         : QPoint(first.left(), first.bottom() + 1);
            showTip(s.phoneNum + QLatin1Char(' ') + statusText(s.studentStatus), at);
        }
    }
    const QRect second = studentArea(cells[CellStudents], count, 1);
    if (!second.isNull() && second.contains(pos)) {
        hit = second;
        if (second != tipCell) {
            tipCell = second;
            const ZmSuperStudentInfo &s = c.studentList.at(1);
            showTip(s.phoneNum + QLatin1Char(' ') + statusText(s.studentStatus), QPoint(second.left(), second.bottom() + 1));
        }
    }
    if (cells[CellJoin].contains(pos)) {
        if (hoveredLessonId != c.lessonId) {
            hoveredLessonId = c.lessonId;
            emit updateLessonUI(c.lessonId);
        }
    } else if (hoveredLessonId != 0) {
        const int was = hoveredLessonId;
        hoveredLessonId = 0;
        // Repaint the row that showed the hovered button as well as this one.
        emit updateLessonUI(was);
        if (was != c.lessonId)
            emit updateLessonUI(c.lessonId);
    }
    const QRect name = cells[CellName];
    if (name.contains(pos)) {
        hit = name;
        if (name != tipCell) {
            tipCell = name;
            showTip(QStringLiteral("id:%1").arg(c.lessonId), QPoint(name.left(), name.top() + 3 * (name.height() / 4)));
        }
    }
    const QRect teacher = cells[CellTeacher];
    if (teacher.contains(pos)) {
        hit = teacher;
        if (teacher != tipCell) {
            tipCell = teacher;
            showTip(statusText(c.teacherStatus), QPoint(teacher.left(), teacher.top() + 3 * (teacher.height() / 4)));
        }
    }
    if (hit.isNull() && tipLabel)
        hideTip();
    return true;
}

void ZmSuperCourseDelegate::showTip(const QString &text, const QPoint &pos)
{
    hideTip();
    tipLabel = new QLabel(tipParent);
    tipLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    tipLabel->setTextFormat(Qt::PlainText); // names come from the server
    tipLabel->setStyleSheet(QStringLiteral("font-size : 16px;font-weight : bold;font-family : \"微软雅黑\";"
                                           "background : white;border: 1px solid gray;border-radius:3px;"
                                           "padding:5px;color:gray;"));
    tipLabel->setText(text.left(200));
    tipLabel->adjustSize();
    tipLabel->move(pos);
    tipLabel->show();
}

void ZmSuperCourseDelegate::hideTip()
{
    if (!tipLabel)
        return;
    tipLabel->deleteLater();
    tipLabel = nullptr;
}

// ---------------------------------------------------------------------------
// Controller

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
    form->superListView->setMouseTracking(true);
    form->superListView->installEventFilter(this);
    form->lineEditSearch->installEventFilter(this);
    QTimer::singleShot(500, this, &ZmSuperLessonListDelegate::requestCourseList);
}

ZmSuperLessonListDelegate::~ZmSuperLessonListDelegate()
{
    courseDelegate->hideTip();
}

bool ZmSuperLessonListDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form->lineEditSearch && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Enter || key == Qt::Key_Return)
            doSearch();
    } else if (watched == form->superListView && event->type() == QEvent::Leave) {
        courseDelegate->hideTip();
    }
    return QObject::eventFilter(watched, event);
}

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
    const bool newest = serial == m_requestSerial;
    QJsonObject root;
    // A refused reply is a failure, not an empty list: the rows stay.
    if (!ZmLessonLists::acceptedReply(reply, &root)) {
        if (newest)
            showFailure();
        return;
    }
    if (serial < m_shownSerial)
        return;
    m_shownSerial = serial;
    courseModel->clearCourses();
    const QJsonArray courses = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &v : courses) {
        const QJsonObject o = v.toObject();
        ZmSuperCourseInfo c;
        c.courseLessonName = o.value(QStringLiteral("courseLessonName")).toString();
        c.courseType = o.value(QStringLiteral("courseType")).toString();
        c.courseWare = ZmAppLessonInfo::parseCourseware(o.value(QStringLiteral("courseWare")).toString());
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
    doSearch();
    if (newest)
        form->loadingWidget->hide();
}

void ZmSuperLessonListDelegate::onCourseListFail()
{
    listRequest = nullptr;
    const quint64 serial = requestSerial(sender());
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

void ZmSuperLessonListDelegate::joinLesson(int lessonID)
{
    const ZmSuperCourseInfo c = courseModel->findCourse(lessonID);
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_PRE_ENTER_CLASS"),
                                                RmAny(QVariantMap{{"tchLessonId", c.lessonId}, {"materialId", c.courseWare}}));
}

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

void ZmSuperLessonListDelegate::openLessonPage(int lessonID)
{
    const ZmSuperCourseInfo c = courseModel->findCourse(lessonID);
    const QUrl url = lessonPageUrl(ZmAppConfig::instance().startupOption(QStringLiteral("backOfficeUrl")), c.tchCourseId);
    if (url.isEmpty())
        return;
    if (m_openUrl)
        m_openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
