#pragma once

#include "view/zmcommondialog.h"

#include <QStringList>

class QMovie;

namespace Ui {
class ZmFileDeleteWidget;
}

// A small modal dialog that deletes folders on a worker thread, shows a
// spinning picture with the percentage of files deleted, and closes itself
// when the deletion is complete. Use: deleteDirs, then exec.
class ZmFileDeleteWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmFileDeleteWidget(QWidget *parent = nullptr);
    ~ZmFileDeleteWidget() override;

    void deleteDirs(const QStringList &dirs);

    // The label text for a deletion report. With a total of 0 (files without
    // a dot in their name are not counted) it is "100 %" once files were
    // deleted and "0 %" before.
    static QString percentText(int deleted, int total);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onDeleteFileNumsChanged(int deleted, int total);
    void onDeleteComplete();

    Ui::ZmFileDeleteWidget *ui;
    QMovie *m_movie = nullptr;
    bool m_complete = false;
};
