#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;
class ZmHttpRequest;
class ZmNetworkImagerViewer;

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
// lets the student upload a new avatar. It reaches the page's widgets by
// object name below the main window's form.
class ZmUserInfoDelegate : public QObject
{
public:
    // formRoot: the widget the main window's form was set up on; regionFile:
    // the region list (the embedded one unless a test names another).
    explicit ZmUserInfoDelegate(QWidget *formRoot, const QString &regionFile = QStringLiteral(":/city.txt"));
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

    template<typename T>
    T *widget(const char *name) const;

    QWidget *m_form = nullptr;
    ZmNetworkImagerViewer *m_avatarViewer = nullptr;
    QPointer<ZmHttpRequest> m_saveRequest;
    QString m_avatarName;
    QVector<ZmProvinceInfo> m_regions;
    QString m_provinceCode;
    QString m_cityCode;
    QString m_areaCode;
    AvatarPicker m_avatarPicker;

    QLineEdit *m_chName = nullptr;
    QLineEdit *m_enName = nullptr;
    QComboBox *m_year = nullptr;
    QComboBox *m_month = nullptr;
    QComboBox *m_day = nullptr;
    QRadioButton *m_man = nullptr;
    QRadioButton *m_woman = nullptr;
    QLabel *m_level = nullptr;
    QString m_levelText; // as the server gave it (the label shows it cut)
    QComboBox *m_province = nullptr;
    QComboBox *m_city = nullptr;
    QComboBox *m_district = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_school = nullptr;
    QComboBox *m_grade = nullptr;
};
