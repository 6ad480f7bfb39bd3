/*
 * Turns clicks on the courseware tool bar into signals for the pane, and handles the chat dialog,
 * screenshots and screen recordings itself. Construction builds the colour row, which ends in
 * updateButtons, and only then connects the clicks. updateButtons runs again after a tool click
 * and when a teacher joins or leaves, because what shows depends on the user's role, the checked
 * tools and the teacher's presence. Previous and next clicks pass one shared throttle before they
 * become signals. One button starts and stops a recording, with m_recording telling the two apart.
 */
#include "zmcoursewaretooldelegate.h"

#include "agora/zmagoralivenotify.h"
#include "libmedia.h"
#include "view/main/material/zmrecordpreviewer.h"
#include "ui_zmcoursewareview.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/classroom/zmchatview.h"
#include "zmcoursewarelog.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QPixmap>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QTime>

namespace {

// Milliseconds of a clock that never runs backwards.
qint64 steadyMs()
{
    static QElapsedTimer timer;
    // The timer starts with the first call, which therefore returns about 0; only the difference
    // between two results means something.
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// A picker's answer is returned as it is; initColorBox brings it into range.
int initialColorIndex(int size, const std::function<int(int)> &picker)
{
    if (picker)
        return picker(size);
    // Seeded like the classroom always was, from the seconds since midnight, so
    // the starting colour changes from one classroom to the next.
    QRandomGenerator generator(quint32(QTime(0, 0).secsTo(QTime::currentTime())));
    // bounded() excludes its argument, so 15 colours give 0 to 14. At 08:00:00 the seed is 28800,
    // and two classrooms opened within the same second start with the same colour.
    return int(generator.bounded(quint32(size)));
}

// Window 0 stands for the whole screen, so the picture holds everything on it, not just the
// classroom. False covers a missing screen, an empty picture and a file that could not be written.
bool grabPrimaryScreen(const QString &path)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QPixmap picture = screen->grabWindow(0);
    return !picture.isNull() && picture.save(path, "jpg");
}

// The room id as a folder name: only a plain id is used as it stands.
QString roomFolder(const QString &roomId)
{
    // Separators and dots are not in the set, so "a/b" or ".." cannot lead the recording into
    // another folder, while "room-12" is used unchanged.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (plain.match(roomId).hasMatch())
        return roomId;
    qCWarning(lcZmCourseware) << "room id unusable as a folder name, recording kept under \"room\"";
    return QStringLiteral("room");
}

// The order here is the order of the buttons on the bar, and the index of a colour is also its
// button's id, which currentColor relies on.
const QStringList &palette()
{
    static const QStringList colors{
        QStringLiteral("#DA3636"), QStringLiteral("#FF63A1"), QStringLiteral("#FF86FC"),
        QStringLiteral("#C74DEF"), QStringLiteral("#7442EE"), QStringLiteral("#5261EF"),
        QStringLiteral("#6BD9F1"), QStringLiteral("#2FCB8D"), QStringLiteral("#50EA64"),
        QStringLiteral("#F8E835"), QStringLiteral("#F69548"), QStringLiteral("#FF5B2C"),
        QStringLiteral("#FFFFFF"), QStringLiteral("#959595"), QStringLiteral("#000000")};
    return colors;
}

} // namespace

// A clock given in the options must not run backwards: acceptPageClick subtracts two readings, and
// a step back would refuse clicks for longer than the interval.
qint64 ZmCoursewareToolDelegate::monotonicMs() const
{
    return m_options.clock ? m_options.clock() : steadyMs();
}

bool ZmCoursewareToolDelegate::grabScreen(const QString &path) const
{
    return m_options.screenGrabber ? m_options.screenGrabber(path) : grabPrimaryScreen(path);
}

// The form must already be set up, since its widgets are used at once.
ZmCoursewareToolDelegate::ZmCoursewareToolDelegate(Ui::ZmCoursewareView *form, Options options)
    : m_form(form), m_options(std::move(options))
{
    m_form->labelMessage->hide();
    // Made without a parent; onMessageClicked attaches it to the classroom window when it first
    // opens there.
    m_chatView = new ZmChatView(nullptr);

    initColorBox();

    // Restores a hand raised before this pane was built. setChecked emits no clicked signal, so
    // nothing is announced again.
    if (ZmAppConfig::instance().classInfo().handUp)
        m_form->btnHandup->setChecked(true);

    connect(m_form->btnPrevPage, &QPushButton::clicked, this, &ZmCoursewareToolDelegate::onPrevClicked);
    connect(m_form->btnNextPage, &QPushButton::clicked, this, &ZmCoursewareToolDelegate::onNextClicked);
    connect(m_form->btnClear, &QPushButton::clicked, this, &ZmCoursewareToolDelegate::onClearPaint);
    connect(m_form->btnMessage, &QPushButton::clicked, this, &ZmCoursewareToolDelegate::onMessageClicked);
    connect(m_form->btnHandup, &QPushButton::clicked, this,
            [this] { emit onHandup(m_form->btnHandup->isChecked()); });

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserJoin, this, &ZmCoursewareToolDelegate::onUserJoin);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserLeave, this, &ZmCoursewareToolDelegate::onUserLeave);

    connect(m_form->btnText, &QPushButton::clicked, this, [this] {
        updateButtons();
        // Text and pen exclude each other. Unchecking in code emits no clicked signal, so the
        // other handler does not run; the pane answers onOpenPaint with setPaintState, which
        // settles the colour row.
        m_form->btnPen->setChecked(false);
        emit onOpenPaint(m_form->btnText->isChecked(), true);
    });
    connect(m_form->btnPen, &QPushButton::clicked, this, [this] {
        updateButtons();
        m_form->btnText->setChecked(false);
        emit onOpenPaint(m_form->btnPen->isChecked(), false);
    });
    connect(m_form->btnPPT, &QPushButton::clicked, this, [this] {
        updateButtons();
        emit onOpenPPT(m_form->btnPPT->isChecked());
    });
    // The line edit holds returnPressed back while its validator does not accept the text, so an
    // empty field sends nothing and the page lies between 0 and 999.
    connect(m_form->lineEditPage, &QLineEdit::returnPressed, this,
            [this] { emit onGotoPage(m_form->lineEditPage->text().toInt(), 0); });

    connect(m_chatView, &ZmChatView::onHideChatView, this, [this] { m_form->btnMessage->setChecked(false); });
    connect(m_chatView, &ZmChatView::onRcvMessage, this, [this] { m_form->labelMessage->show(); });
    connect(m_chatView, &ZmChatView::onReadMessage, this, [this] { m_form->labelMessage->hide(); });

    connect(m_form->btnScreenShot, &QPushButton::clicked, this, &ZmCoursewareToolDelegate::onScreenShotClicked);
    connect(m_form->btnScreenRecord, &QPushButton::clicked, this, &ZmCoursewareToolDelegate::onScreenRecordClicked);
}

ZmCoursewareToolDelegate::~ZmCoursewareToolDelegate()
{
    // A recording left running would keep writing into a file nobody
    // completes: it is stopped and its file completed here.
    if (m_recording)
        stopRecording(false);
    // Once shown, the dialog is a child of the classroom window and may have been deleted with it;
    // the QPointer is then null and the delete does nothing.
    delete m_chatView;
}

ZmChatView *ZmCoursewareToolDelegate::chatView() const
{
    return m_chatView;
}

void ZmCoursewareToolDelegate::initColorBox()
{
    m_colorList = palette();
    m_colorGroup = new QButtonGroup(this);
    m_colorGroup->setExclusive(true);
    auto *layout = new QHBoxLayout(m_form->colorBox);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);

    const int count = m_colorList.size();
    int initial = initialColorIndex(count, m_options.initialColorPicker);
    // A picker may return any number: with 15 colours, -1 becomes (-1 + 15) % 15 = 14 and 17
    // becomes 2.
    if (initial < 0 || initial >= count)
        initial = ((initial % count) + count) % count;
    for (int i = 0; i < count; ++i) {
        auto *button = new QRadioButton(m_form->colorBox);
        button->setFixedSize(20, 18);
        QString style = QStringLiteral("background-color:%1;").arg(m_colorList.at(i));
        if (i == 0)
            style += QStringLiteral("border-top-left-radius: 9px; border-bottom-left-radius:9px;");
        if (i == count - 1)
            style += QStringLiteral("border-top-right-radius: 9px; border-bottom-right-radius:9px;");
        button->setStyleSheet(style);
        m_colorGroup->addButton(button, i);
        layout->addWidget(button);
        if (i == initial)
            button->setChecked(true);
        // clicked comes from the user alone, so the initial choice above emits nothing; the pane
        // reads currentColor once when it is built.
        connect(button, &QRadioButton::clicked, this, &ZmCoursewareToolDelegate::onColorChanged);
    }

    // The letter tells which web view is in use: the pane makes the same test to choose between
    // the CEF and the Qt one.
    const bool cefMode = getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
    m_form->labelVersion->setText(
        QStringLiteral("Win32 %1 %2").arg(cefMode ? QStringLiteral("C") : QStringLiteral("V"), QStringLiteral("3.4.3")));
    m_form->lineEditPage->setValidator(new QIntValidator(0, 999, this));
    updateButtons();
}

// checkedId() is -1 while no button is checked, and the result is then an invalid colour.
QColor ZmCoursewareToolDelegate::currentColor() const
{
    const int index = m_colorGroup->checkedId();
    if (index < 0 || index >= m_colorList.size())
        return QColor();
    return QColor(m_colorList.at(index));
}

// Called by the pane with the state it settled on. Only the named button changes, and the colour
// row stays as long as either of the two is checked.
void ZmCoursewareToolDelegate::setPaintState(bool enabled, bool isText)
{
    (isText ? m_form->btnText : m_form->btnPen)->setChecked(enabled);
    m_form->colorBox->setVisible(m_form->btnPen->isChecked() || m_form->btnText->isChecked());
}

// Page 3 of 20 reads "3/20". The entry field is overwritten as well, so a number half typed is
// lost when the page changes.
void ZmCoursewareToolDelegate::setPageInfo(int totalPage, int page, int)
{
    m_form->labelPage->setText(QStringLiteral("%1/%2").arg(page).arg(totalPage));
    m_form->lineEditPage->setText(QString::number(page));
}

void ZmCoursewareToolDelegate::setHandupChecked(bool checked)
{
    m_form->btnHandup->setChecked(checked);
}

void ZmCoursewareToolDelegate::setPageLabelVisible(bool visible)
{
    m_form->labelPage->setVisible(visible);
}

void ZmCoursewareToolDelegate::updateButtons()
{
    const int type = ZmAppConfig::instance().userInfo().type;
    Ui::ZmCoursewareView *f = m_form;
    f->btnRefresh->hide();
    f->btnHandup->setVisible(type == 1);
    f->btnScreenRecord->setVisible(type == 3);
    f->btnScreenShot->setVisible(type == 3);
    f->btnClear->setVisible(type == 0);
    f->btnText->setVisible(type == 0);
    f->btnPPT->setVisible(type == 0);
    f->btnPen->setEnabled(type == 0);
    // The page tools belong to a teacher who has the courseware open. While no teacher is present
    // every role gets them, so a class can leaf through the pages alone.
    const bool pages = (f->btnPPT->isChecked() && type == 0) || !m_teacherPresent;
    f->btnPrevPage->setVisible(pages);
    f->btnNextPage->setVisible(pages);
    f->lineEditPage->setVisible(pages);
    f->labelPage->setVisible(f->lineEditPage->isVisible());
    f->colorBox->setVisible(f->btnPen->isChecked() || f->btnText->isChecked());
}

// Both page buttons share one time, and a refused click does not prolong the wait: of clicks at 0,
// 600 and 1100 ms the first and the third pass. m_pageClicked is needed because the clock may
// start at 0, where the very first click would otherwise look like a repeated one.
bool ZmCoursewareToolDelegate::acceptPageClick()
{
    const qint64 now = monotonicMs();
    if (m_pageClicked && now - m_lastPageClickMs < PageClickIntervalMs)
        return false;
    m_pageClicked = true;
    m_lastPageClickMs = now;
    return true;
}

void ZmCoursewareToolDelegate::onPrevClicked()
{
    if (acceptPageClick())
        emit onPrevPage();
}

void ZmCoursewareToolDelegate::onNextClicked()
{
    if (acceptPageClick())
        emit onNextPage();
}

void ZmCoursewareToolDelegate::onMessageClicked()
{
    if (m_chatView->isHidden()) {
        // The pane lives in the classroom window, at the bottom right of
        // the content area.
        QWidget *content = m_form->contentWidget;
        QWidget *host = content->window();
        // Changing the parent hides the dialog and moves it to the parent's origin, so the
        // position is set and show() called after this.
        if (m_chatView->parentWidget() != host)
            m_chatView->setParent(host);
        // The dialog keeps 10 pixels from both edges: content of 1000 x 700 and a dialog of 300 x
        // 400 give the corner (690, 290).
        const QPoint corner(content->width() - m_chatView->width() - 10,
                            content->height() - m_chatView->height() - 10);
        const QPoint at = content->mapTo(host, corner);
        // With content smaller than the dialog the corner turns negative; the limit keeps the
        // dialog's top left inside the window.
        m_chatView->move(qMax(0, at.x()), qMax(0, at.y()));
        m_chatView->show();
        m_chatView->raise();
    } else {
        m_chatView->hide();
    }
}

void ZmCoursewareToolDelegate::onUserJoin(int userId)
{
    if (ZmAppConfig::instance().memberInfo(userId).type == 0) {
        m_teacherPresent = true;
        updateButtons();
    }
}

void ZmCoursewareToolDelegate::onUserLeave(int userId)
{
    if (ZmAppConfig::instance().memberInfo(userId).type == 0) {
        m_teacherPresent = false;
        updateButtons();
    }
}

void ZmCoursewareToolDelegate::onScreenShotClicked()
{
    const QString path = getTempPath() + QLatin1Char('/')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral(".jpg");
    // Saving a picture creates no folders, so the folder has to exist before the grab. The name
    // counts whole seconds, and a second shot within the same second gets the same file.
    makePath(QFileInfo(path).absolutePath());
    if (!grabScreen(path))
        qCWarning(lcZmCourseware) << "screenshot could not be taken or saved";
    showPreview(path, true);
}

void ZmCoursewareToolDelegate::onScreenRecordClicked()
{
    if (m_recording) {
        stopRecording(true);
        return;
    }
    libmedia_startup();
    m_recordFile = getTempPath() + QLatin1Char('/') + roomFolder(ZmAppConfig::instance().classInfo().roomId)
        + QLatin1Char('/') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))
        + QStringLiteral(".mp4");
    makePath(QFileInfo(m_recordFile).absolutePath());
    {
        // Creates the file empty, or empties one of the same name. The size test after a refused
        // start depends on this to find a file that holds nothing.
        QFile file(m_recordFile);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    libmedia_set_audioin("");
    // The recorder takes the path in UTF-8 on every platform.
    if (!libmedia_start_record(m_recordFile.toUtf8().constData(), 15, 0)) {
        // The recorder runs one recording at a time: when it refused (the
        // lesson recording runs), the next click must not stop that one.
        qCWarning(lcZmCourseware) << "screen recording did not start";
        if (QFileInfo(m_recordFile).size() == 0)
            QFile::remove(m_recordFile); // no empty file that looks like a recording
        // The click has already checked the button; without this it would show a recording that
        // does not run.
        m_form->btnScreenRecord->setChecked(false);
        return;
    }
    m_recording = true;
}

void ZmCoursewareToolDelegate::stopRecording(bool preview)
{
    // Cleared before the preview, which may stay open for long, so that nothing stops the same
    // recording twice meanwhile.
    m_recording = false;
    // Waiting makes the file complete before it is shown or the pane goes.
    libmedia_stop_record(1);
    if (preview)
        showPreview(m_recordFile, false);
}

void ZmCoursewareToolDelegate::showPreview(const QString &file, bool image)
{
    if (m_options.previewHandler) {
        m_options.previewHandler(file, image);
        return;
    }
    // exec() returns when the dialog is closed, so the click that led here waits until then.
    ZmRecordPreviewer previewer(nullptr);
    if (image)
        previewer.setImageFile(file);
    else
        previewer.setVideoFile(file);
    previewer.exec();
}
