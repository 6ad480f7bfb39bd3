/*
 * Fills a list with video names and turns row changes into onSelectVideo. The row number indexes
 * m_videos, and m_currentVideo filters out changes to the video already current.
 */
#include "zmvideolistwidget.h"

#include "ui_zmvideolistwidget.h"

#include <QFileInfo>
#include <QUrl>

ZmVideoListWidget::ZmVideoListWidget(QWidget *parent)
    : QWidget(parent)
    , m_form(new Ui::ZmVideoListWidget)
{
    m_form->setupUi(this);
    connect(m_form->listWidget, &QListWidget::currentRowChanged, this, &ZmVideoListWidget::onRowChanged);
}

ZmVideoListWidget::~ZmVideoListWidget()
{
    delete m_form;
}

QString ZmVideoListWidget::displayName(const QString &video)
{
    // A local path is not a URL: "#" or "%" in it are part of the name.
    const QUrl url(video);
    // A plain path has no scheme, and "C:/v/a.mp4" parses with the one-letter scheme "c", so both
    // count as paths.
    if (url.scheme().size() <= 1)
        return QFileInfo(video).fileName();
    if (url.isLocalFile())
        return QFileInfo(url.toLocalFile()).fileName();
    return url.fileName(QUrl::FullyDecoded);
}

void ZmVideoListWidget::setVideoList(const QStringList &videos)
{
    if (videos != m_videos)
        m_videos = videos;
    for (const QString &video : videos)
        m_form->listWidget->addItem(displayName(video));
}

void ZmVideoListWidget::setCurrentVideo(const QString &video)
{
    // Set before the row, since setCurrentRow signals at once: onRowChanged then finds a listed
    // video already current and emits nothing.
    m_currentVideo = video;
    const int row = m_videos.indexOf(video);
    m_form->listWidget->setCurrentRow(row < 0 ? 0 : row);
}

void ZmVideoListWidget::onRowChanged(int row)
{
    if (m_videos.isEmpty() || row < 0 || row >= m_videos.size())
        return;
    if (m_videos.at(row) == m_currentVideo)
        return;
    m_currentVideo = m_videos.at(row);
    emit onSelectVideo(m_currentVideo);
}
