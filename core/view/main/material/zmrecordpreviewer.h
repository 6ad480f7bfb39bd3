#pragma once

#include "view/zmcommondialog.h"

#include <QString>

class ZmVideoPlayer;
class ZmVideoRender;

namespace Ui {
class ZmRecordPreviewer;
}

// Shows a screenshot or a screen recording just made in the classroom: its
// path, the picture or (on request) the video, and a button that opens the
// folder holding the file. Run modally; GUI thread only.
class ZmRecordPreviewer : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmRecordPreviewer(QWidget *parent = nullptr);
    ~ZmRecordPreviewer() override;

    void setImageFile(const QString &path);
    void setVideoFile(const QString &path);

    // For inspection.
    Ui::ZmRecordPreviewer *form() const { return m_form; }
    QString imageFile() const { return m_imageFile; }
    QString videoFile() const { return m_videoFile; }
    ZmVideoPlayer *player() const { return m_player; }
    ZmVideoRender *renderer() const { return m_renderer; }

private:
    void play();
    void openFolder();

    Ui::ZmRecordPreviewer *m_form = nullptr;
    QString m_imageFile;
    QString m_videoFile;
    ZmVideoRender *m_renderer = nullptr;
    ZmVideoPlayer *m_player = nullptr;
};
