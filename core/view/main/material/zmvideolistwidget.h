#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace Ui {
class ZmVideoListWidget;
}

// The video viewer's playlist panel: one row per video, showing its file
// name. Picking the row of a video other than the current one announces it.
class ZmVideoListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZmVideoListWidget(QWidget *parent = nullptr);
    ~ZmVideoListWidget() override;

    // Appends one row per entry; rows already present stay.
    void setVideoList(const QStringList &videos);
    // Makes `video` current and selects its row (row 0 when it is not listed);
    // emits nothing.
    void setCurrentVideo(const QString &video);

    QString currentVideo() const { return m_currentVideo; }
    QStringList videoList() const { return m_videos; }
    Ui::ZmVideoListWidget *form() const { return m_form; }

    // The name a row shows for a video: the file name of its path or URL.
    static QString displayName(const QString &video);

signals:
    void onSelectVideo(QString videoUrl);

private:
    void onRowChanged(int row);

    Ui::ZmVideoListWidget *m_form = nullptr;
    QStringList m_videos;
    QString m_currentVideo;
};
