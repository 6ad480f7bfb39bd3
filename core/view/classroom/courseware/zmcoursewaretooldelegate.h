#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QWidget;
class ZmChatView;

namespace Ui {
class ZmCoursewareView;
}

// The controller of the courseware pane's tool bar: decides which tools each
// role sees, turns clicks into the signals the pane acts on, owns the
// classroom's chat dialog and takes screenshots and screen recordings.
// GUI thread only.
class ZmCoursewareToolDelegate : public QObject
{
    Q_OBJECT
public:
    // Smallest distance between two accepted previous/next clicks.
    static constexpr qint64 PageClickIntervalMs = 1000;

    // What the tool bar asks of its surroundings; each left empty is the real
    // thing.
    struct Options
    {
        // The monotonic clock of the page-button throttle (ms).
        std::function<qint64()> clock;
        // Runs instead of the modal previewer for a file (picture: image true).
        std::function<void(const QString &file, bool image)> previewHandler;
        // Replaces the screen grab (returns false when it fails).
        std::function<bool(const QString &path)> screenGrabber;
        // Picks the palette's first colour (argument: the palette size).
        std::function<int(int)> initialColorPicker;
    };

    explicit ZmCoursewareToolDelegate(Ui::ZmCoursewareView *form, Options options = Options());
    // Stops and completes a screen recording that still runs.
    ~ZmCoursewareToolDelegate() override;

    QColor currentColor() const;
    void setPaintState(bool enabled, bool isText);
    void setPageInfo(int totalPage, int page, int frame);
    void setHandupChecked(bool checked);
    void setPageLabelVisible(bool visible);
    void updateButtons();

    ZmChatView *chatView() const;
    QButtonGroup *colorGroup() const { return m_colorGroup; }
    QStringList colorList() const { return m_colorList; }
    bool isTeacherPresent() const { return m_teacherPresent; }
    bool isRecording() const { return m_recording; }
    QString recordFile() const { return m_recordFile; }

signals:
    void onOpenPaint(bool open, bool isText);
    void onOpenPPT(bool open);
    void onGotoPage(int page, int frame);
    void onPrevPage();
    void onNextPage();
    void onColorChanged();
    void onClearPaint();
    void onHandup(bool handup);

private:
    void initColorBox();
    void onPrevClicked();
    void onNextClicked();
    bool acceptPageClick();
    void onMessageClicked();
    void onScreenShotClicked();
    void onScreenRecordClicked();
    void onUserJoin(int userId);
    void onUserLeave(int userId);
    void showPreview(const QString &file, bool image);
    void stopRecording(bool preview);
    qint64 monotonicMs() const;
    bool grabScreen(const QString &path) const;

    Ui::ZmCoursewareView *m_form = nullptr;
    const Options m_options;
    QButtonGroup *m_colorGroup = nullptr;
    QStringList m_colorList;
    // Owned here; a child of the classroom window once shown.
    QPointer<ZmChatView> m_chatView;
    bool m_teacherPresent = false;
    qint64 m_lastPageClickMs = 0;
    bool m_pageClicked = false; // an accepted click exists (its time is m_lastPageClickMs)
    QString m_recordFile;
    bool m_recording = false;
};
