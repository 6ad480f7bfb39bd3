#pragma once

#include <QFont>
#include <QMap>
#include <QRect>
#include <QStyledItemDelegate>
#include <QVector>

class QLabel;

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
