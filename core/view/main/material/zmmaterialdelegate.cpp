/*
 * Fills the courseware list from the lesson event and passes the user's choices on to the material
 * manager. m_rows and m_items are rebuilt together and share their indexes, which is how a checked
 * row finds its material id. The chosen download node is not kept here but in the setting
 * "acceUrl", which the manager reads when it works out a package address.
 */
#include "zmmaterialdelegate.h"

#include "ui_zmmaterialwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "zmmaterialmanager.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QListWidgetItem>
#include <QVariantMap>

namespace {
const QString kCurLessonChange = QStringLiteral("EVT_CURLESSON_CHANGE");

int intOf(const QVariant &v)
{
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 0;
}
} // namespace

ZmMaterialDelegate::ZmMaterialDelegate(Ui::ZmMaterialWidget *form, QObject *parent) : QObject(parent), m_form(form)
{
    // Runs before the combo box is connected: filling the box changes its current text, and
    // onNodeChanged would then overwrite the saved node with the first one.
    initNodes();
    connect(m_form->btnCourseDownload, &QPushButton::clicked, this, &ZmMaterialDelegate::onDownloadClicked);
    connect(m_form->btnCourseCancel, &QPushButton::clicked, this, &ZmMaterialDelegate::onCancelClicked);
    connect(m_form->downloadNodes, &QComboBox::currentTextChanged, this, &ZmMaterialDelegate::onNodeChanged);
    ZmMaterialManager *manager = ZmMaterialManager::instance();
    // Nothing to do here: each ZmMaterialItem listens to this signal itself and picks out its own
    // id.
    connect(manager, &ZmMaterialManager::onMaterialInfoChanged, this, [](int) {});
    connect(manager, &ZmMaterialManager::onMaterialClear, this, &ZmMaterialDelegate::onMaterialClear);
    RmEventDispatcher::instance().registEvent(kCurLessonChange, &ZmMaterialDelegate::onCurLessonChange, this);
}

ZmMaterialDelegate::~ZmMaterialDelegate()
{
    // Names the same handler and object as the registration, so that no lesson event reaches a
    // destroyed page.
    RmEventDispatcher::instance().removeEvent(kCurLessonChange, &ZmMaterialDelegate::onCurLessonChange, this);
}

QVector<ZmMaterialDelegate::Node> ZmMaterialDelegate::downloadNodes()
{
    const ZmAppConfig &config = ZmAppConfig::instance();
    const QString fallback = ZmMaterialManager::defaultStorageHost();
    auto host = [&](const char *key) {
        const QString value = config.startupOption(QLatin1String(key));
        return value.isEmpty() ? fallback : value;
    };
    return {{QStringLiteral("China"), fallback},
            {QStringLiteral("China ( Accelerate )"), host("materialHostAccelerate")},
            {QStringLiteral("China-Hokon"), host("materialHost2")},
            {QStringLiteral("China-Hokon ( Accelerate )"), host("materialHost2Accelerate")}};
}

void ZmMaterialDelegate::initNodes()
{
    m_nodes = downloadNodes();
    QString acceUrl = getConfigValue(QStringLiteral("acceUrl")).toString();
    // Without a saved node, a user of type 0 gets the fourth node, and the choice is saved at
    // once. Other users keep an empty setting, which leaves package addresses as they are.
    if (acceUrl.isEmpty() && ZmAppConfig::instance().userInfo().type == 0) {
        acceUrl = m_nodes.at(3).second;
        setConfigValue(QStringLiteral("acceUrl"), acceUrl);
    }
    // The last match wins. Nodes share a host when their options are empty: if all four hold the
    // default host, index ends at 3. With no match it stays -1 and the first node is shown.
    int index = -1;
    for (int i = 0; i < m_nodes.size(); ++i) {
        if (!acceUrl.isEmpty() && m_nodes.at(i).second == acceUrl)
            index = i;
        m_form->downloadNodes->addItem(m_nodes.at(i).first, m_nodes.at(i).second);
    }
    m_form->downloadNodes->setCurrentIndex(index < 0 ? 0 : index);
}

void ZmMaterialDelegate::onNodeChanged(const QString &)
{
    setConfigValue(QStringLiteral("acceUrl"), m_form->downloadNodes->currentData().toString());
}

void ZmMaterialDelegate::onCurLessonChange(const QString &, const RmAny &payload)
{
    const QVector<QVariantMap> lessons = payload.value<QVector<QVariantMap>>();
    m_rows.clear();
    for (const QVariantMap &lesson : lessons) {
        ZmLessonMaterial row;
        row.name = lesson.value(QStringLiteral("name")).toString();
        row.materialId = intOf(lesson.value(QStringLiteral("materialId")));
        row.tchLessonId = intOf(lesson.value(QStringLiteral("tchLessonId")));
        m_rows.append(row);
    }
    // Clearing the list also disposes of the row widgets, so the pointers in m_items must go with
    // it.
    m_form->courseListWidget->clear();
    m_items.clear();
    for (const ZmLessonMaterial &row : qAsConst(m_rows)) {
        auto *item = new ZmMaterialItem(m_form->courseListWidget);
        auto *listItem = new QListWidgetItem(m_form->courseListWidget);
        item->setMode(0);
        item->setMaterial(row);
        listItem->setSizeHint(item->size());
        m_form->courseListWidget->setItemWidget(listItem, item);
        m_items.append(item);
    }
}

void ZmMaterialDelegate::onDownloadClicked()
{
    // Downloads are asked for in list order, and the manager works through them in that order.
    for (int i = 0; i < m_rows.size() && i < m_items.size(); ++i)
        if (m_items.at(i)->isChecked())
            ZmMaterialManager::instance()->download(m_rows.at(i).materialId);
}

void ZmMaterialDelegate::onCancelClicked()
{
    for (ZmMaterialItem *item : qAsConst(m_items))
        item->setCheckEnabled(true);
    ZmMaterialManager::instance()->cancelAll();
}

void ZmMaterialDelegate::onMaterialClear()
{
    for (ZmMaterialItem *item : qAsConst(m_items))
        item->setCheckEnabled(true);
}
