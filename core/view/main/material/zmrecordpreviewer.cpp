/*
 * Shows a finished picture or recording with its path. A picture is painted as the content
 * widget's border image; a video gets a player and a renderer, made at the first setVideoFile and
 * kept until destruction. Playing starts only from the preview button.
 */
#include "zmrecordpreviewer.h"

#include "ui_zmrecordpreviewer.h"
#include "video/zmvideoplayer.h"
#include "video/zmvideorender.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

ZmRecordPreviewer::ZmRecordPreviewer(QWidget *parent)
    : ZmCommonDialog(parent)
    , m_form(new Ui::ZmRecordPreviewer)
{
    m_form->setupUi(this);
    setFramelessTranslucent();
    connect(m_form->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_form->btnFilePath, &QPushButton::clicked, this, &ZmRecordPreviewer::openFolder);
    connect(m_form->btnPreview, &QPushButton::clicked, this, &ZmRecordPreviewer::play);
}

ZmRecordPreviewer::~ZmRecordPreviewer()
{
    // The player was handed the renderer, so it is stopped before the renderer is deleted.
    if (m_player) {
        m_player->stop();
        delete m_renderer;
        m_renderer = nullptr;
        delete m_player; // ends and joins the player's threads
        m_player = nullptr;
    }
    delete m_form;
}

void ZmRecordPreviewer::setImageFile(const QString &path)
{
    m_imageFile = path;
    m_form->contentWidget->setStyleSheet(QStringLiteral("border-image:url(%1);").arg(path));
    m_form->lineEditFilePath->setText(path);
}

void ZmRecordPreviewer::setVideoFile(const QString &path)
{
    m_videoFile = path;
    m_form->lineEditFilePath->setText(path);
    // A later file reuses the player and only changes the path, which play() reads at the next
    // click.
    if (m_player)
        return;
    m_player = new ZmVideoPlayer(this);
    m_renderer = new ZmVideoRender(m_form->contentWidget);
    m_player->setVideoRender(m_renderer);
    m_form->mainLayout->addWidget(m_renderer);
}

void ZmRecordPreviewer::play()
{
    if (!m_player || m_videoFile.isEmpty())
        return;
    m_player->play(m_videoFile);
    m_player->pause(false);
}

void ZmRecordPreviewer::openFolder()
{
    // The picture wins when both are set; "/a/b/shot.png" opens "/a/b".
    const QString file = !m_imageFile.isEmpty() ? m_imageFile : m_videoFile;
    if (file.isEmpty())
        return;
    // A file URL of the folder: the path is never read as a URL of its own.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteDir().absolutePath()));
}
