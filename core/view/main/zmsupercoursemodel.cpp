/*
 * Keeps two lists: all loaded courses, and those that pass the search, which are the rows the view
 * sees. Clearing and appending change just the first and tell the view nothing; setFilter builds
 * the second from it and sends the signals. A reload is therefore clearCourses, appendCourse for
 * each course, then setFilter, and until that last call the old rows stay on show.
 */
#include "zmsupercoursemodel.h"

const QString SUPER_SEARCH_XUEDAO = QStringLiteral("xuedao");
const QString SUPER_SEARCH_TEACHER = QStringLiteral("teacher");
const QString SUPER_SEARCH_STUDENT = QStringLiteral("student");
const QString SUPER_SEARCH_COURSENAME = QStringLiteral("coursename");

namespace {
bool containsText(const QString &field, const QString &text)
{
    // Upper-casing both sides makes the search ignore case, and a match may lie anywhere: "ann"
    // finds "Joanna".
    return field.toUpper().contains(text.toUpper());
}

// For the two student modes one matching student is enough to keep the course. A mode that is none
// of the four matches nothing.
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

ZmSuperCourseModel::ZmSuperCourseModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // QVariant needs just the declaration in the header; this makes the type known by name at run
    // time, as queued connections require.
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
    // With an empty text or an empty mode there is no search, and every course is shown.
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
    // Equal counts, say three rows replaced by three others, need no reset, so the view keeps its
    // selection and scroll position. An empty list has no first or last index to report.
    if (!shownCourses.isEmpty())
        emit dataChanged(index(0), index(shownCourses.size() - 1));
}

// Looks through all courses, so a lesson hidden by the search is found too. An unknown id gives a
// default course whose ids are 0.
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
            // The row below is refreshed as well, clamped to the end: of five rows, row 4 reports
            // 4 to 4. A lesson that the search hides sends no signal.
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
    // The whole course is handed out under these roles; the display role gets nothing, since the
    // item delegate reads the user role and draws the text itself.
    if (role != Qt::UserRole && role != Qt::EditRole)
        return QVariant();
    return QVariant::fromValue(shownCourses.at(index.row()));
}

Qt::ItemFlags ZmSuperCourseModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}
