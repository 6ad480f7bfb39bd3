/*
 * Shows one lesson as a card and turns its buttons into calls to the material manager, dispatched
 * events, signals or a browser page. The lesson is copied into one field, which the member slots,
 * the click handlers and the clock then read. Material state is not kept here: the manager's
 * signals make the card ask for the record again. A one-second timer derives the enter button and
 * the time label from the server time. Work that may run a nested event loop goes through
 * runLoop(), whose count tells the card's holder when it may drop the card.
 */
#include "zmlessonlistitem.h"
#include "ui_zmlessonlistitem.h"

#include "http/zmhttpfilerequest.h"
#include "view/main/material/zmmaterialmanager.h"
#include "utils/zmcommon.h"
#include "utils/zmdirdeletethread.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/zmmessagebox.h"

#include <rmeventdispatcher.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTime>
#include <QUrl>
#include <QVariantMap>

namespace {
constexpr qint64 kEnterBeforeMs = 900000;      // the classroom opens 15 minutes before the start
constexpr qint64 kEnterAfterMs = 300000;       // and stays open 5 minutes after the end
constexpr qint64 kCountdownMs = 43200000;      // the countdown shows in the last 12 hours
constexpr int kBeijingOffsetSeconds = 28800;   // UTC+8, no daylight saving
// Grey of the countdown and of the notes after the end: darker than the
// other grey texts of the card, so that it stays legible on white (4.5:1).
const char kGreyStyle[] = "color : #767676;";
const char kPosterImage[] = ":/image/main/home_Image_blank.png";
const char kAvatarImage[] = ":image/main/img_head.png";

QString hhmm(qint64 ms, Qt::TimeSpec timeSpec, int offsetSeconds = 0)
{
    // The offset counts only for Qt::OffsetFromUTC; local time ignores it. With 28800, the instant
    // 12:26 UTC reads "20:26".
    return QDateTime::fromMSecsSinceEpoch(ms, timeSpec, offsetSeconds).toString(QStringLiteral("hh:mm"));
}

QString clockText(qint64 ms)
{
    // Turns a duration into a clock reading by adding it to midnight: 3661000 ms gives "01:01:01".
    // It wraps after 24 hours.
    return QTime(0, 0).addMSecs(static_cast<int>(ms)).toString(QStringLiteral("hh:mm:ss"));
}

// The canonical form of an existing path, or empty.
QString canonical(const QString &path)
{
    // Links and ".." are resolved, so that two results can be compared as plain text. A path that
    // does not exist gives an empty string, which callers treat as a refusal.
    return QFileInfo(path).canonicalFilePath();
}

bool isStrictlyInside(const QString &path, const QString &folder)
{
    // The added slash keeps "/a/bc" from counting as inside "/a/b", and a folder is not inside
    // itself. An empty folder, the result of a failed canonical(), holds nothing.
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}
} // namespace

// ---------------------------------------------------------------------------

ZmLessonProgressWidget::ZmLessonProgressWidget(QWidget *parent)
    : QWidget(parent)
{
    // The bar lies within the strip, so presses must pass through it to reach the strip and its
    // buttons.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ZmLessonProgressWidget::~ZmLessonProgressWidget() = default;

void ZmLessonProgressWidget::setProgress(float progress)
{
    // Kept as given; paintEvent() limits it to 0..1.
    m_progress = progress;
    update();
}

void ZmLessonProgressWidget::paintEvent(QPaintEvent *)
{
    const QColor colour(110, 96, 168, 153);
    QPainter painter(this);
    // Filled without an outline, so that the bar is exactly that many pixels wide.
    const int w = static_cast<int>(width() * qBound(0.0f, m_progress, 1.0f));
    // The width is rounded down, so progress worth less than one pixel draws nothing: 0.004 of 200
    // pixels is 0.8, hence 0.
    if (w > 0)
        painter.fillRect(0, 0, w, height(), colour);
}

// ---------------------------------------------------------------------------

ZmLessonListItem::ZmLessonListItem(QWidget *parent, ZmMaterialManager *materials, const ZmLessonClock &clock)
    : QWidget(parent)
    , ui(new Ui::ZmLessonListItem)
    , m_materials(materials ? materials : ZmMaterialManager::instance())
    , m_clock(clock)
{
    ui->setupUi(this);

    poster = new ZmNetworkImagerViewer(ui->widgetleft);
    poster->setDefaultImage(QString::fromLatin1(kPosterImage));
    poster->setGeometry(0, 0, 340, 255);
    // Lowered beneath its siblings, since a child made after setupUi() would otherwise cover the
    // form's own widgets.
    poster->lower();

    progressBar = new ZmLessonProgressWidget(ui->widgetPppt);
    progressBar->resize(ui->widgetPppt->size());
    progressBar->lower();
    // The bar is in no layout; eventFilter() resizes it along with the strip.
    ui->widgetPppt->installEventFilter(this);

    startTimer(1000);

    connect(ui->btnDownload, &QPushButton::clicked, this, &ZmLessonListItem::onDownloadClicked);
    // The manager may serve many cards. Changes and removals carry a material id to filter by, a
    // clear carries none, hence the separate slot.
    connect(m_materials, &ZmMaterialManager::onMaterialInfoChanged, this, &ZmLessonListItem::onMaterialChanged);
    connect(m_materials, &ZmMaterialManager::onMaterialRemoved, this, &ZmLessonListItem::onMaterialChanged);
    connect(m_materials, &ZmMaterialManager::onMaterialClear, this, &ZmLessonListItem::onMaterialCleared);
    connect(ui->btnPpt, &QPushButton::clicked, this, &ZmLessonListItem::onPreviewClicked);
    connect(ui->btnDelete, &QPushButton::clicked, this, &ZmLessonListItem::onDeleteClicked);
    connect(ui->btnEnter, &QPushButton::clicked, this, &ZmLessonListItem::onEnterClicked);
    connect(ui->btnRecord, &QPushButton::clicked, this, &ZmLessonListItem::onVideosClicked);
    connect(ui->btnPrew, &QPushButton::clicked, this, &ZmLessonListItem::onReadingClicked);

    for (QWidget *avatar : {ui->avatar_1, ui->avatar_2, ui->avatar_3}) {
        // Presses on an avatar count only while it is enabled, which updateClock() does for a
        // teacher once the lesson is over.
        avatar->setEnabled(false);
        avatar->installEventFilter(this);
    }
}

ZmLessonListItem::~ZmLessonListItem()
{
    // This frees only the struct of pointers; the widgets are children of the card and go with it.
    delete ui;
}

ZmNetworkImagerViewer *ZmLessonListItem::avatarView(int slot) const
{
    // Slot 1 is the teacher, 2 and 3 are the students. A viewer is null until updateMembers()
    // first fills its slot.
    switch (slot) {
    case 1: return teacherAvatar;
    case 2: return studentAvatar1;
    case 3: return studentAvatar2;
    default: return nullptr;
    }
}

void ZmLessonListItem::setLessonInfo(const ZmAppLessonInfo &info)
{
    // Must come first: it copies info into the field that every line below reads.
    updateLessonInfo(info);
    poster->setUrl(lesson.posterUrl); // nothing again for the address shown
    ui->labelTitle->setText(displayText(lesson.name, kMaxShownChars));
    ui->txtLevel->setText(displayText(lesson.courseLevel, kMaxShownChars));
    ui->labelLocalTime->setText(QStringLiteral("%1 - %2").arg(hhmm(lesson.startTime, Qt::LocalTime), hhmm(lesson.endTime, Qt::LocalTime)));
    ui->labelBeijingTime->setText(QStringLiteral("%1 - %2").arg(hhmm(lesson.startTime, Qt::OffsetFromUTC, kBeijingOffsetSeconds),
                                                                  hhmm(lesson.endTime, Qt::OffsetFromUTC, kBeijingOffsetSeconds)));
    ui->user_1->hide();
    ui->user_2->hide();
    ui->user_3->hide();
    // Stays hidden until the next tick of updateClock() decides what the label shows.
    ui->txtTimeCount->hide();
    updateMembers();
    updateMaterialState();
}

void ZmLessonListItem::updateLessonInfo(const ZmAppLessonInfo &info)
{
    lesson = info;
    const qint64 now = m_clock.now();
    // A time of 0 means that no server time is available, as in updateClock(). The button is
    // decided when lesson data arrives, not on the tick.
    ui->btnRecord->setVisible(!lesson.videoUrls.isEmpty() && now != 0 && now > lesson.endTime);
    ui->btnPrew->setVisible(!lesson.previewUrl.isEmpty());
    updateMembers();
}

ZmNetworkImagerViewer *ZmLessonListItem::makeAvatar(QWidget *holder, QLayout *layout, const ZmAppUserInfo &member)
{
    auto *viewer = new ZmNetworkImagerViewer(holder);
    // The width is taken from the first holder for all three avatars, so that they are equally
    // round: 62 pixels give a radius of 30.
    viewer->setCornerRadius((ui->avatar_1->width() - 2) / 2);
    viewer->setDefaultImage(QString::fromLatin1(kAvatarImage));
    showMember(viewer, member);
    viewer->show();
    layout->addWidget(viewer);
    return viewer;
}

// The signed-in user's own picture follows the user's changes at once; the
// others' come with the lesson.
void ZmLessonListItem::showMember(ZmNetworkImagerViewer *viewer, const ZmAppUserInfo &member)
{
    const ZmAppUserInfo &me = ZmAppConfig::instance().userInfo();
    // An id alone does not identify a person: teacher 7 and student 7 are different users, so both
    // sides must also agree on being a teacher or not. A negative type of the signed-in user
    // matches nobody.
    const bool mine = member.id == me.id && (member.type == 0) == (me.type == 0) && me.type >= 0;
    // Set in both cases, because a reused viewer may have followed the signed-in user for the
    // previous member.
    viewer->setFollowsSignedInUser(mine);
    if (!mine)
        viewer->setUrl(member.profilePictureUrl);
}

void ZmLessonListItem::updateMembers()
{
    // Hiding also marks the slots as free: the loop below finds the next student slot with
    // isHidden(). Unlike isVisible(), that does not depend on whether the card itself is on
    // screen.
    ui->user_1->hide();
    ui->user_2->hide();
    ui->user_3->hide();
    for (const ZmAppUserInfo &member : qAsConst(lesson.members)) {
        if (member.type == 0) {
            ui->user_1->show();
            ui->labelAge_1->hide();
            ui->labelName_1->setText(displayText(member.name, kMaxShownChars));
            if (!teacherAvatar)
                teacherAvatar = makeAvatar(ui->avatar_1, ui->avatarLayout_1, member);
            else
                showMember(teacherAvatar, member);
            continue;
        }
        QWidget *slot = nullptr;
        QLabel *age = nullptr;
        QLabel *name = nullptr;
        // Points at the member field, so that a viewer made below is kept there and reused on the
        // next update instead of being added a second time.
        ZmNetworkImagerViewer **avatar = nullptr;
        QWidget *holder = nullptr;
        QLayout *layout = nullptr;
        if (ui->user_2->isHidden()) {
            slot = ui->user_2, age = ui->labelAge_2, name = ui->labelName_2;
            avatar = &studentAvatar1, holder = ui->avatar_2, layout = ui->avatarLayout_2;
        } else if (ui->user_3->isHidden()) {
            slot = ui->user_3, age = ui->labelAge_3, name = ui->labelName_3;
            avatar = &studentAvatar2, holder = ui->avatar_3, layout = ui->avatarLayout_3;
        } else {
            // Both student slots are taken. The loop goes on, because a teacher may still follow
            // in the list.
            continue;
        }
        slot->show();
        age->setText(QString::number(member.age) + QStringLiteral(" age"));
        name->setText(displayText(member.name, kMaxShownChars));
        // An age of 0 counts as not given and is not shown.
        age->setVisible(member.age != 0);
        if (!*avatar)
            *avatar = makeAvatar(holder, layout, member);
        else
            showMember(*avatar, member);
    }
}

void ZmLessonListItem::updateMaterialState()
{
    const ZmMaterialInfo record = m_materials->getMaterialInfo(lesson.courseware);
    const bool ready = record.status == ZmMaterialInfo::Ready;
    // Exactly one of the two buttons shows: download until the material is ready, delete
    // afterwards.
    ui->btnDownload->setVisible(!ready);
    ui->btnDelete->setVisible(ready);
    // A ready material fills the bar whatever progress its record holds.
    progressBar->setProgress(ready ? 1.0f : record.progress);
}

void ZmLessonListItem::onMaterialChanged(int materialId)
{
    if (materialId == lesson.courseware)
        updateMaterialState();
}

void ZmLessonListItem::onMaterialCleared()
{
    updateMaterialState();
}

void ZmLessonListItem::onDownloadClicked()
{
    m_materials->download(lesson.courseware);
}

QString ZmLessonListItem::deletableMaterialFolder(const QString &templatePath)
{
    // A relative path would be resolved against the working directory, so it could name any
    // folder.
    if (templatePath.isEmpty() || !QDir::isAbsolutePath(templatePath))
        return QString();
    // The folder holding the file, with links resolved: "/c/12/t.htm" gives "/c/12", while
    // "/c/../x/t.htm" gives "/x" and fails the test against root "/c" below.
    const QString folder = canonical(QFileInfo(templatePath).absolutePath());
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    const QString root = canonical(getCoursewarePath());
    // Also refuses when the courseware folder does not exist, since root is empty then.
    if (!isStrictlyInside(folder, root))
        return QString();
    // Never a whole cache folder, nor a folder that holds the working or the
    // program folder.
    const QStringList keep{canonical(getMaterialPath()), canonical(getCoursewareDownloadPath()),
                           canonical(QDir::currentPath()), canonical(QCoreApplication::applicationDirPath())};
    for (const QString &k : keep) {
        // Refuses a kept folder itself and any folder above one, as deleting the parent would take
        // it along. Kept paths that do not exist are empty and are skipped.
        if (!k.isEmpty() && (k == folder || isStrictlyInside(k, folder)))
            return QString();
    }
    // The resolved path is returned, so the caller deletes the very folder that was checked.
    return folder;
}

void ZmLessonListItem::onDeleteClicked()
{
    // A card without a lesson has no material: material 0 is nobody's.
    if (lesson.courseware <= 0)
        return;
    // The question runs an event loop: the card may be dropped by then
    // unless its list keeps it (which it does), and is looked at anew.
    QPointer<ZmLessonListItem> self(this);
    bool yes = false;
    // The lambda may write to the local by reference, because runLoop() returns only after it has
    // run.
    runLoop([&yes] { yes = ZmMessageBox::ask(QObject::tr("Do you want to delete this PPT ?")); });
    // self is tested before any member is touched.
    if (!self || !yes)
        return;
    // The record may have changed while the question was open: read it again.
    const int materialId = lesson.courseware;
    const ZmMaterialInfo record = m_materials->getMaterialInfo(materialId);
    if (record.status != ZmMaterialInfo::Ready)
        return;
    const QString folder = deletableMaterialFolder(record.templatePath);
    if (folder.isEmpty()) {
        qWarning() << "material" << materialId << "not deleted: its page folder is not a material folder:" << logSafe(record.templatePath);
        return;
    }
    // Empty when the archive is already gone; the test below then fails and only the folder is
    // deleted.
    const QString zip = canonical(record.zipPath);
    if (isStrictlyInside(zip, canonical(getCoursewarePath())) && QFileInfo(zip).isFile())
        QFile::remove(zip);

    // The folder goes on a worker thread; the record is dropped once it is
    // gone, so that the manager does not find the pages again and call the
    // material ready.
    auto *thread = new ZmDirDeleteThread;
    thread->setDirs({folder});
    QPointer<ZmMaterialManager> materials(m_materials);
    // The manager, not the card, is the context object: the record is still removed if the card
    // has gone meanwhile, and the connection ends with the manager.
    connect(thread, &ZmDirDeleteThread::onDeleteComplete, m_materials, [materials, materialId] {
        if (materials)
            materials->remove(materialId);
    });
    // Started last, so that the folder list and the connection are in place before the thread can
    // finish.
    thread->start();
}

void ZmLessonListItem::runLoop(const std::function<void()> &work)
{
    QPointer<ZmLessonListItem> self(this);
    // A count rather than a flag, since loops can nest: 1, 2, back to 1, and only the return to 0
    // emits.
    ++m_loops;
    work();
    // The work may have destroyed the card; the counter is gone with it then.
    if (!self)
        return;
    // Decremented before the signal, so that listeners already see isInsideLoop() as false. The
    // emit stays last because a listener may drop the card.
    if (--m_loops == 0)
        emit loopsEnded();
}

// Entering and the preview may answer at once with a question or the
// preview window, inside the dispatch.
void ZmLessonListItem::onEnterClicked()
{
    // Built before the dispatch, so that a lesson update inside the nested loop does not change
    // what the receivers read.
    const QVariantMap payload{{QStringLiteral("tchLessonId"), lesson.tchLessonId}, {QStringLiteral("materialId"), lesson.courseware}};
    runLoop([&payload] { RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_PRE_ENTER_CLASS"), RmAny(payload)); });
}

void ZmLessonListItem::onPreviewClicked()
{
    const QVariantMap payload{{QStringLiteral("tchLessonId"), lesson.tchLessonId}, {QStringLiteral("materialId"), lesson.courseware}};
    runLoop([&payload] { RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_PREVIEW_COURSEWARE"), RmAny(payload)); });
}

void ZmLessonListItem::onVideosClicked()
{
    // A copy, because the signal passes a reference and the lesson may be replaced while the
    // viewer's loop runs.
    const QStringList videos = lesson.videoUrls;
    runLoop([this, &videos] { emit onPlayVideos(videos); });
}

void ZmLessonListItem::onReadingClicked()
{
    // The address comes from the server: only a web page goes to the browser.
    const QUrl url(lesson.previewUrl, QUrl::StrictMode);
    // Strict parsing leaves a malformed address invalid instead of repairing it into something
    // else.
    if (!isHttpUrl(url)) {
        qWarning() << "pre-class reading page refused:" << logSafe(lesson.previewUrl, 200);
        return;
    }
    QDesktopServices::openUrl(url);
}

bool ZmLessonListItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->widgetPppt && event->type() == QEvent::Resize) {
        progressBar->resize(ui->widgetPppt->size());
    } else if (event->type() == QEvent::MouseButtonPress) {
        // The evaluation dialog runs in the handler of this press.
        int uid = 0;
        if (watched == ui->avatar_2 && ui->avatar_2->isEnabled() && lesson.members.size() >= 2)
            uid = lesson.members.at(1).uid;
        else if (watched == ui->avatar_3 && ui->avatar_3->isEnabled() && lesson.members.size() >= 3)
            uid = lesson.members.at(2).uid;
        // 0 stands for no member behind the press, or a press elsewhere.
        if (uid != 0) {
            const int lessonId = lesson.tchLessonId;
            runLoop([this, lessonId, uid] { emit onEnvalueUser(lessonId, uid); });
        }
    }
    // The event is not consumed here; a press or resize still reaches its widget.
    return QWidget::eventFilter(watched, event);
}

void ZmLessonListItem::timerEvent(QTimerEvent *)
{
    updateClock();
}

void ZmLessonListItem::updateClock()
{
    const qint64 now = m_clock.now();
    // Without server time the button and the label stay as they are.
    if (now == 0)
        return;
    const qint64 start = lesson.startTime;
    const qint64 end = lesson.endTime;
    // For a lesson from 10:00 to 10:30 the button reads "Waiting" before 09:45, "Enter" from 09:45
    // through 10:35 and "Finish" after that.
    if (now < start - kEnterBeforeMs) {
        ui->btnEnter->setText(tr("Waiting"));
        ui->btnEnter->setEnabled(false);
    } else if (now <= end + kEnterAfterMs) {
        // QObject::tr() looks the text up under QObject, the tr() above under this class; the
        // translation entries must match.
        ui->btnEnter->setText(QObject::tr("Enter"));
        ui->btnEnter->setEnabled(true);
    } else {
        ui->btnEnter->setText(QObject::tr("Finish"));
        ui->btnEnter->setEnabled(false);
    }

    // Hidden first, then shown again by whichever case applies. At the exact start neither the
    // countdown nor the elapsed time does.
    ui->txtTimeCount->hide();
    // The limit is exclusive: exactly 12 hours ahead shows nothing, one second later the label
    // reads "11:59:59".
    if (start - now > 0 && start - now < kCountdownMs) {
        ui->txtTimeCount->setText(clockText(start - now));
        ui->txtTimeCount->setStyleSheet(QString::fromLatin1(kGreyStyle));
        ui->txtTimeCount->show();
    }
    // During the lesson the label counts up from the start.
    if (start < now && now < end) {
        ui->txtTimeCount->setText(clockText(now - start));
        ui->txtTimeCount->setStyleSheet(QStringLiteral("color : green;"));
        ui->txtTimeCount->show();
    }
    // The rest applies after the end, so for the first 5 minutes a teacher can both enter and
    // evaluate.
    if (now <= end)
        return;
    // Type 0, a teacher, may evaluate: enabling the student avatars lets eventFilter() accept
    // presses on them.
    if (ZmAppConfig::instance().userInfo().type == 0) {
        ui->txtTimeCount->setText(QStringLiteral("Click avatar to evaluate"));
        ui->avatar_2->setEnabled(true);
        ui->avatar_3->setEnabled(true);
    } else {
        ui->txtTimeCount->setText(QString());
    }
    ui->txtTimeCount->setStyleSheet(QString::fromLatin1(kGreyStyle));
    ui->txtTimeCount->show();
}
