#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class RmAny;
class ZmPictureLoader;

// Shows one picture stretched over the widget: a picture from the server
// (setUrl: an address or a storage name, resolved by ZmPictureLoader), or a
// local file (setLocalImage), with the default picture while there is none.
// The picture is fetched, checked and decoded by the loader off the GUI
// thread at the widget's size, and painted as a pixmap.
class ZmNetworkImagerViewer : public QWidget
{
    Q_OBJECT
public:
    // loader: the program's loader when null.
    explicit ZmNetworkImagerViewer(QWidget *parent = nullptr, ZmPictureLoader *loader = nullptr);
    ~ZmNetworkImagerViewer() override;

    // A resource of the program (":image/main/img_head.png").
    void setDefaultImage(const QString &path);
    QString defaultImage() const { return m_defaultImage; }
    void setLocalImage(const QString &path);
    // Rounded corners of this radius (0: square).
    void setCornerRadius(int radius);
    int cornerRadius() const { return m_radius; }

    // The picture of a server's address (see ZmPictureLoader::resolve); an
    // address that cannot be used shows the default picture.
    void setUrl(const QString &address);
    // The resolved address last given (empty when none or refused).
    QString url() const { return m_url; }
    // The picture follows the signed-in user's profile picture, now and
    // whenever it changes (EVT_AVATAR_EDIT).
    void setFollowsSignedInUser(bool on);

    // A picture (not the default) is shown.
    bool hasPicture() const { return !m_picture.isNull(); }
    QImage picture() const { return m_picture.toImage(); }

signals:
    // The picture shown changed (a picture arrived, or the default returned).
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void request();
    void onPicture(int generation, const QImage &image);
    void onAvatarEdit(const QString &name, const RmAny &data);
    QSize targetSize() const;

    ZmPictureLoader *m_loader = nullptr;
    QString m_defaultImage;
    QPixmap m_default;
    QString m_url;
    QString m_localPath;
    QPixmap m_picture;
    QSize m_requestedSize;
    int m_generation = 0;
    int m_radius = 0;
    bool m_following = false;
    bool m_reloadQueued = false;
};
