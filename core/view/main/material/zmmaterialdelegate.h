#pragma once

#include "zmmaterialitem.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

class RmAny;

namespace Ui {
class ZmMaterialWidget;
}

// The courseware page of the materials window: one row per lesson of the
// teacher's lesson list ("EVT_CURLESSON_CHANGE"), following the material
// manager; downloads of the checked rows, cancelling, and the choice of the
// storage node that packages are downloaded from (setting "acceUrl").
class ZmMaterialDelegate : public QObject
{
    Q_OBJECT
public:
    // One download node: the name shown and its storage host.
    using Node = QPair<QString, QString>;

    explicit ZmMaterialDelegate(Ui::ZmMaterialWidget *form, QObject *parent = nullptr);
    ~ZmMaterialDelegate() override;

    // Handler of "EVT_CURLESSON_CHANGE": a QVector<QVariantMap> of lessons with
    // "materialId", "name" and "tchLessonId".
    void onCurLessonChange(const QString &name, const RmAny &payload);

    // The four download nodes in combo order. Their hosts are start-up options
    // ("materialHost", "materialHostAccelerate", "materialHost2",
    // "materialHost2Accelerate"); an empty one falls back to "materialHost",
    // the default storage host of the packages.
    static QVector<Node> downloadNodes();

    QVector<ZmLessonMaterial> rows() const { return m_rows; }
    QVector<ZmMaterialItem *> items() const { return m_items; }

private:
    void initNodes();
    void onDownloadClicked();
    void onCancelClicked();
    void onNodeChanged(const QString &text);
    void onMaterialClear();

    Ui::ZmMaterialWidget *m_form;
    QVector<ZmLessonMaterial> m_rows;
    QVector<ZmMaterialItem *> m_items;
    QVector<Node> m_nodes;
};
