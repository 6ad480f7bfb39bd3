#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class ZmHttpRequest;
class ZmNetworkImagerViewer;

namespace Ui {
class ZmMainWidget;
}

struct ZmAreaInfo
{
    QString name;
    QString code;
};

struct ZmCityInfo
{
    QString name;
    QString code;
    QVector<ZmAreaInfo> areaList;
};

struct ZmProvinceInfo
{
    QString name;
    QString code;
    QVector<ZmCityInfo> cityList;
};

// The profile page of the main window: fills the student's names, birthday,
// sex, level, region, address, school, grade and avatar from the information
// kept at sign-in, checks and saves the edits with "student/edit.json", and
// lets the student upload a new avatar. It works on the page's widgets of
// the main window's form.
class ZmUserInfoDelegate : public QObject
{
public:
    // form: the main window's form; regionFile: the region list (the
    // embedded one unless a test names another).
    explicit ZmUserInfoDelegate(Ui::ZmMainWidget *form, const QString &regionFile = QStringLiteral(":/city.txt"));
    ~ZmUserInfoDelegate() override;

    // The region list of a JSON text {"provinceList": [...]}, in file order.
    static QVector<ZmProvinceInfo> parseRegions(const QByteArray &json);
    // Whether a Chinese name passes the page's rules: "" when it does, else
    // the message to show.
    static QString checkChineseName(const QString &name);
    static bool isValidEnglishName(const QString &name);

    const QVector<ZmProvinceInfo> &regions() const { return m_regions; }
    QString avatarName() const { return m_avatarName; }
    bool isSaving() const { return m_saveRequest != nullptr; }
    ZmNetworkImagerViewer *avatarViewer() const { return m_avatarViewer; }

    // Test seam: what the avatar step does instead of the file dialog and the
    // editor; returns the stored object's name, empty when nothing was uploaded.
    using AvatarPicker = std::function<QString()>;
    void setAvatarPicker(AvatarPicker picker) { m_avatarPicker = std::move(picker); }

private:
    void initCity(const QString &regionFile);
    void initCombos();
    void loadUserInfo();
    void fillProvinces();
    void fillCities();
    void fillDistricts();
    void fillDays();
    void onProvinceChanged(const QString &text);
    void onCityChanged(const QString &text);
    void onDistrictChanged(const QString &text);
    void onModifyAvatar();
    void onSave();
    void onSaveReply(const QString &response);
    void onSaveFailed(int errType, int errCode, const QString &err);
    void onLessonClicked();
    QString pickAvatar();

    Ui::ZmMainWidget *m_form = nullptr;
    ZmNetworkImagerViewer *m_avatarViewer = nullptr;
    QPointer<ZmHttpRequest> m_saveRequest;
    QString m_avatarName;
    QVector<ZmProvinceInfo> m_regions;
    QString m_provinceCode;
    QString m_cityCode;
    QString m_areaCode;
    AvatarPicker m_avatarPicker;

    QString m_levelText; // as the server gave it (the label shows it cut)
};
