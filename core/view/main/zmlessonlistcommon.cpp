#include "zmlessonlistcommon.h"

#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "material/zmvideoviewer.h"
#include "ui_zmmainwidget.h"
#include "zmlessonlistitem.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QListWidget>
#include <QStackedWidget>

#include <algorithm>
#include <utility>

ZmLessonDetailRequests::ZmLessonDetailRequests(Find find, Wanted wanted, Apply apply, QObject *parent)
    : QObject(parent)
    , m_find(std::move(find))
    , m_wanted(std::move(wanted))
    , m_apply(std::move(apply))
{
}

void ZmLessonDetailRequests::request(int tchLessonId)
{
    if (!m_wanted(m_find(tchLessonId)) || m_pending.contains(tchLessonId))
        return;
    ZmHttpRequest *request = apiCourseLessonDetail(tchLessonId);
    request->setUserData(tchLessonId);
    m_pending.insert(tchLessonId, request);
    connect(request, &ZmHttpRequest::onSuccess, this,
            [this, tchLessonId](const QString &reply) { onReply(tchLessonId, reply); });
    connect(request, &ZmHttpRequest::onFail, this, [this, tchLessonId] { m_pending.remove(tchLessonId); });
}

void ZmLessonDetailRequests::onReply(int tchLessonId, const QString &reply)
{
    m_pending.remove(tchLessonId);
    QJsonObject root;
    if (!ZmLessonLists::acceptedReply(reply, &root))
        return;
    // Looked up anew: the cache may have changed while the request ran.
    ZmAppLessonInfo *lesson = m_find(tchLessonId);
    if (!lesson || !m_wanted(lesson))
        return;
    m_apply(tchLessonId, lesson, root.value(QStringLiteral("data")).toObject());
}

namespace ZmLessonLists {

bool acceptedReply(const QString &text, QJsonObject *reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    *reply = doc.object();
    return doc.isObject() && reply->value(QStringLiteral("status")).toVariant().toString() == QLatin1String("1");
}

void playVideosModal(const QStringList &videos)
{
    ZmVideoViewer viewer;
    viewer.setVideoList(videos);
    viewer.exec();
}

QVector<ZmLessonListItem *> showLessons(Ui::ZmMainWidget *form, QVector<ZmAppLessonInfo> lessons,
                                        const ZmLessonListOptions &options)
{
    form->listCourse->clear();
    form->stkCourse->setCurrentWidget(lessons.isEmpty() ? form->stkNoCourse : form->stkHasCourse);
    std::stable_sort(lessons.begin(), lessons.end(), [](const ZmAppLessonInfo &a, const ZmAppLessonInfo &b) {
        return a.startTime < b.startTime;
    });
    const auto play = options.playVideos ? options.playVideos : std::function<void(const QStringList &)>(playVideosModal);
    QVector<ZmLessonListItem *> cards;
    for (int i = 0; i < lessons.size(); ++i) {
        auto *card = new ZmLessonListItem(form->listCourse, options.materials, options.clock);
        auto *item = new QListWidgetItem;
        form->listCourse->insertItem(i, item);
        card->setLessonInfo(lessons.at(i));
        item->setSizeHint(QSize(820, card->sizeHint().height()));
        form->listCourse->setItemWidget(item, card);
        QObject::connect(card, &ZmLessonListItem::onPlayVideos, card, play);
        cards.append(card);
    }
    return cards;
}

ZmLessonListItem *findCard(Ui::ZmMainWidget *form, int tchLessonId)
{
    for (int i = 0; i < form->listCourse->count(); ++i) {
        auto *card = qobject_cast<ZmLessonListItem *>(form->listCourse->itemWidget(form->listCourse->item(i)));
        if (card && card->lessonInfo().tchLessonId == tchLessonId)
            return card;
    }
    return nullptr;
}

qint64 localMidnight(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

ZmAppLessonInfo *findLesson(QMap<QDate, QVector<ZmAppLessonInfo>> &cache, int tchLessonId)
{
    for (auto it = cache.begin(); it != cache.end(); ++it)
        for (ZmAppLessonInfo &l : it.value())
            if (l.tchLessonId == tchLessonId)
                return &l;
    return nullptr;
}

ZmAppUserInfo studentMember(const QJsonObject &student)
{
    ZmAppUserInfo m;
    m.type = 1;
    m.id = student.value(QStringLiteral("id")).toInt();
    m.uid = m.id * 8 + 1;
    m.profilePictureUrl = student.value(QStringLiteral("profilePictureUrl")).toString();
    m.name = student.value(QStringLiteral("englishName")).toString();
    m.age = student.value(QStringLiteral("age")).toInt();
    return m;
}

} // namespace ZmLessonLists
