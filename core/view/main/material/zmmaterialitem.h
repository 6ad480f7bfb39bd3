#pragma once

#include <QMetaType>
#include <QString>
#include <QWidget>

namespace Ui {
class ZmMaterialItem;
}

// One row of the materials window's courseware page: a lesson and its material.
struct ZmLessonMaterial
{
    QString name;        // the lesson's name (text from the school, shown as plain text)
    int materialId = 0;  // key of the material manager
    int tchLessonId = 0; // the teacher's lesson id (kept, not used by the page)
};
Q_DECLARE_METATYPE(ZmLessonMaterial)

// One local lesson recording: an entry of the upload queue and one row of the
// recordings page.
struct ZmVideoRecordInfo
{
    enum State { Waiting = -1, Uploading = 0, Complete = 1, Failed = 2 };

    QString folderName; // name of the folder holding the file (the recorder's: the lesson's room id)
    QString filePath;   // absolute path; the identity of an entry
    int failures = 0;   // failed upload attempts
    int state = Waiting;
};
Q_DECLARE_METATYPE(ZmVideoRecordInfo)

// The thin progress strip of a recordings row.
class ZmMaterialItemProgress : public QWidget
{
    Q_OBJECT
public:
    explicit ZmMaterialItemProgress(QWidget *parent = nullptr);

    void setValue(float value); // share of the strip to fill, 0 to 1
    float value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    float m_value = 0;
};

// A row of the materials window (600 x 50). Mode 0: a courseware row that
// follows its material in the material manager; any other mode: a recording
// row driven by the recordings page.
class ZmMaterialItem : public QWidget
{
    Q_OBJECT
public:
    explicit ZmMaterialItem(QWidget *parent = nullptr);
    ~ZmMaterialItem() override;

    void setMode(int mode);
    int mode() const { return m_mode; }

    void setMaterial(const ZmLessonMaterial &material);
    ZmLessonMaterial material() const { return m_material; }
    // Shows the state of the row's material as the manager knows it now.
    void refreshMaterial();
    bool isChecked() const;
    void setCheckEnabled(bool enabled);

    void setRecord(const ZmVideoRecordInfo &record);
    ZmVideoRecordInfo record() const { return m_record; }
    void setRecordState(int state);
    void setProgress(float progress);

    // The size text of a file: megabytes truncated to two decimals, then "M".
    static QString sizeText(qint64 bytes);

    Ui::ZmMaterialItem *form() const { return ui; }
    ZmMaterialItemProgress *progressStrip() const { return m_progress; }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The view button of a recording row: the recording to play.
    void onViewVideo(QString filePath);

private:
    Ui::ZmMaterialItem *ui;
    ZmLessonMaterial m_material;
    ZmVideoRecordInfo m_record;
    int m_mode = 0;
    ZmMaterialItemProgress *m_progress = nullptr;
};
