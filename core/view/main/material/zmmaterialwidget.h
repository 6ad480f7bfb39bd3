#pragma once

#include "view/zmcommondialog.h"
#include "zmvideorecorddelegate.h"

#include <QVector>

namespace Ui {
class ZmMaterialWidget;
}
class ZmMaterialDelegate;

// The materials window: the courseware page (downloads of the lessons'
// courseware) and the recordings page (upload of lesson recordings), the
// recordings folder and the clearing of the courseware caches. Made once by
// the main window; closing hides it.
class ZmMaterialWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmMaterialWidget(QWidget *parent = nullptr,
                              const ZmVideoRecordDelegate::Options &recordOptions = ZmVideoRecordDelegate::Options());
    ~ZmMaterialWidget() override;

    // Stops a running recording upload (before a lesson is entered).
    void stopRecordUpload();
    // 0 the courseware page, 1 the recordings page.
    void setPage(int page);
    int page() const { return m_page; }
    void setUploadNodes(const QVector<OssUploadNode> &nodes);
    // What plays a recording of the recordings page (the video viewer).
    void setVideoPlayer(ZmVideoRecordDelegate::VideoPlayer player);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showCoursewarePage();
    void showVideoPage();
    void onClearCaches();
    void onOpenRecordFolder();

    Ui::ZmMaterialWidget *ui;
    int m_page = 0;
    ZmVideoRecordDelegate *m_videoDelegate = nullptr;
    ZmMaterialDelegate *m_materialDelegate = nullptr;
};
