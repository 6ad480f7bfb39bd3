#pragma once

#include "zmapplessoninfo.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class ZmMaterialManager;
class ZmNetworkImagerViewer;

namespace Ui {
class ZmLessonListItem;
}

// The courseware download progress, painted as a bar behind the card's
// "Preview PPT" strip.
class ZmLessonProgressWidget : public QWidget
{
public:
    explicit ZmLessonProgressWidget(QWidget *parent = nullptr);
    ~ZmLessonProgressWidget() override;

    void setProgress(float progress);
    float progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    float m_progress = 0;
};

// One lesson of the main window's lesson list: poster, names, times, members,
// the courseware's state and the lesson's actions. Once a second it updates
// the enter button and the countdown from the server time.
class ZmLessonListItem : public QWidget
{
    Q_OBJECT
public:
    // materials: the material manager the card follows (the process-wide one
    // when null); clock: where the server time comes from.
    explicit ZmLessonListItem(QWidget *parent = nullptr, ZmMaterialManager *materials = nullptr,
                              const ZmLessonClock &clock = ZmLessonClock::system());
    ~ZmLessonListItem() override;

    void setLessonInfo(const ZmAppLessonInfo &info);
    void updateLessonInfo(const ZmAppLessonInfo &info);
    ZmAppLessonInfo lessonInfo() const { return lesson; }

    // The per-second update of the enter button and the time label.
    void updateClock();

    Ui::ZmLessonListItem *form() const { return ui; }
    ZmNetworkImagerViewer *posterView() const { return poster; }
    ZmNetworkImagerViewer *avatarView(int slot) const;
    ZmLessonProgressWidget *progressView() const { return progressBar; }

    // The folder of a material's pages that a delete may remove: the folder
    // holding templatePath, when that is an absolute path of a folder inside
    // the courseware folder (and neither the working nor the program folder
    // nor one above them); empty otherwise.
    static QString deletableMaterialFolder(const QString &templatePath);

    // Whether the card is inside an event loop of its own (a question, or
    // the evaluation, the viewer or the preview it opened). The list that
    // holds it does not drop it meanwhile.
    bool isInsideLoop() const { return m_loops > 0; }

    // The longest name, title or level text a card shows; longer ones are cut.
    static constexpr int kMaxShownChars = 200;

signals:
    void onEnvalueUser(int tchLessonID, int userId);
    // The recordings button: the main window opens its video viewer with them.
    void onPlayVideos(const QStringList &videoUrls);
    // The card left the last of its event loops (see isInsideLoop()).
    void loopsEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void updateMembers();
    void updateMaterialState();
    ZmNetworkImagerViewer *makeAvatar(QWidget *holder, QLayout *layout, const ZmAppUserInfo &member);
    void showMember(ZmNetworkImagerViewer *viewer, const ZmAppUserInfo &member);
    void onMaterialChanged(int materialId);
    void onMaterialCleared();
    void onDownloadClicked();
    void onDeleteClicked();
    void onEnterClicked();
    void onPreviewClicked();
    void onVideosClicked();
    void onReadingClicked();
    // Runs work that may run an event loop, counted in m_loops.
    void runLoop(const std::function<void()> &work);

    Ui::ZmLessonListItem *ui;
    ZmAppLessonInfo lesson;
    ZmNetworkImagerViewer *poster = nullptr;
    ZmNetworkImagerViewer *teacherAvatar = nullptr;
    ZmNetworkImagerViewer *studentAvatar1 = nullptr;
    ZmNetworkImagerViewer *studentAvatar2 = nullptr;
    ZmLessonProgressWidget *progressBar = nullptr;
    ZmMaterialManager *m_materials;
    ZmLessonClock m_clock;
    int m_loops = 0;
};
