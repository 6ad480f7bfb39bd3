#pragma once

#include "zmlessonlistdelegate.h"

#include <QAbstractListModel>
#include <QFont>
#include <QMap>
#include <QMetaType>
#include <QRect>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVector>

#include <functional>

class QLabel;
class ZmHttpRequest;

// One student of a supervisor's course row.
struct ZmSuperStudentInfo
{
    QString englishName;
    QString name;
    QString phoneNum;
    QString studyConsultantName;
    QString studentStatus;
};

// One course of the supervisor's list.
struct ZmSuperCourseInfo
{
    QString courseLessonName;
    QString courseType;
    int tchCourseId = 0;
    int courseWare = 0;
    int lessonId = 0;
    qint64 startTime = 0;
    qint64 endTime = 0;
    QString teacherName;
    QString teacherStatus;
    QVector<ZmSuperStudentInfo> studentList;
};
Q_DECLARE_METATYPE(ZmSuperCourseInfo)

// Search modes of the supervisor's list.
extern const QString SUPER_SEARCH_XUEDAO;     // by study consultant
extern const QString SUPER_SEARCH_TEACHER;    // by teacher
extern const QString SUPER_SEARCH_STUDENT;    // by student (English or own name)
extern const QString SUPER_SEARCH_COURSENAME; // by course name

// The rows of the supervisor's list: the courses of the last list reply that
// pass the current search.
class ZmSuperCourseModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ZmSuperCourseModel(QObject *parent = nullptr);

    void clearCourses();
    void appendCourse(const ZmSuperCourseInfo &course);
    void setFilter(const QString &text, const QString &mode);
    ZmSuperCourseInfo findCourse(int lessonId) const;
    void refreshLesson(int lessonId);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int courseCount() const { return allCourses.size(); }

private:
    QVector<ZmSuperCourseInfo> allCourses;
    QVector<ZmSuperCourseInfo> shownCourses;
};

// Paints a course as a row of cells (number, time, name, students, teacher,
// join button), shows tips over the name, the students and the teacher, and
// turns clicks on the name and the join button into signals.
class ZmSuperCourseDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZmSuperCourseDelegate(QObject *parent = nullptr);

    void setTipParent(QWidget *parent) { tipParent = parent; }
    void hideTip();
    QLabel *tip() const { return tipLabel; }
    int hoveredLesson() const { return hoveredLessonId; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    static QColor statusColor(const QString &key);
    QString statusText(const QString &key) const { return statusTexts.value(key); }

    enum Cell { CellNumber, CellTime, CellName, CellStudents, CellTeacher, CellJoin, CellCount };
    static QVector<QRect> cellRects(const QRect &row);

signals:
    void openLessonID(int lessonID);
    void joinLessonID(int lessonID);
    void updateLessonUI(int lessonID);

private:
    void showTip(const QString &text, const QPoint &pos);
    // The first and second student's areas of a row's students cell (null
    // rectangles when the row paints none).
    static QRect studentArea(const QRect &cell, int count, int which);

    QFont font;
    QRect tipCell;
    QWidget *tipParent = nullptr;
    QLabel *tipLabel = nullptr;
    int hoveredLessonId = 0;
    QMap<QString, QString> statusTexts;
};

// The supervisor's page: the list of all courses with the state of their
// teacher and students, a search, a refresh and a join button per course.
class ZmSuperLessonListDelegate : public ZmLessonListDelegate
{
    Q_OBJECT
public:
    // openUrl: opens a course's back-office page (the desktop's browser when null).
    explicit ZmSuperLessonListDelegate(Ui::ZmMainWidget *form,
                                       std::function<void(const QUrl &)> openUrl = std::function<void(const QUrl &)>());
    ~ZmSuperLessonListDelegate() override;

    void selectDate(QDate) override {}
    void reloadDate(QDate) override {}

    void requestCourseList();
    void doSearch();
    void joinLesson(int lessonID);
    void openLessonPage(int lessonID);
    void updateLessonRow(int lessonID);

    // The back-office address of a course: the configured host with the
    // course's page, or an empty URL when the host is not an http or https
    // address.
    static QUrl lessonPageUrl(const QString &host, int tchCourseId);

    ZmSuperCourseModel *model() const { return courseModel; }
    ZmSuperCourseDelegate *itemDelegate() const { return courseDelegate; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onCourseListSuccess(const QString &reply);
    void onCourseListFail();
    void showFailure();

    ZmSuperCourseDelegate *courseDelegate = nullptr;
    ZmSuperCourseModel *courseModel = nullptr;
    ZmHttpRequest *listRequest = nullptr;
    quint64 m_requestSerial = 0; // of the newest list request
    quint64 m_shownSerial = 0;   // of the reply the rows come from
    std::function<void(const QUrl &)> m_openUrl;
};
