#include "zmuserinfodelegate.h"

#include "zmmodifyavatarwidget.h"

#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/zmmessagebox.h"
#include "view/zmnetworkimagerviewer.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>

Q_LOGGING_CATEGORY(lcProfile, "zm.profile")

namespace {

const char *const kAvatarEditEvent = "EVT_AVATAR_EDIT";
// The longest level text the profile shows.
const int kMaxLevelChars = 100;

QString codeOf(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

// Adds (name, code) entries and selects the one whose code is `code`; an empty
// `code` takes the first entry's.
template<typename List>
void fillList(QComboBox *box, const List &entries, QString &code)
{
    box->clear();
    int selected = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (code.isEmpty())
            code = entries.at(i).code;
        box->addItem(entries.at(i).name, entries.at(i).code);
        if (entries.at(i).code == code)
            selected = i;
    }
    if (box->count() > 0)
        box->setCurrentIndex(selected);
}

void selectText(QComboBox *box, const QString &text)
{
    const int i = box->findText(text);
    if (i >= 0)
        box->setCurrentIndex(i);
}

} // namespace

ZmUserInfoDelegate::ZmUserInfoDelegate(QWidget *formRoot, const QString &regionFile)
    : m_form(formRoot)
{
    m_chName = widget<QLineEdit>("lineEditChName");
    m_enName = widget<QLineEdit>("lineEditEnName");
    m_year = widget<QComboBox>("comboBoxYear");
    m_month = widget<QComboBox>("comboBoxMonth");
    m_day = widget<QComboBox>("comboBoxDay");
    m_man = widget<QRadioButton>("radioMan");
    m_woman = widget<QRadioButton>("radioWoman");
    m_level = widget<QLabel>("labelLevel");
    m_province = widget<QComboBox>("comboBoxProvince");
    m_city = widget<QComboBox>("comboBoxCity");
    m_district = widget<QComboBox>("comboBoxDistric");
    m_address = widget<QLineEdit>("lineEditAddress");
    m_school = widget<QLineEdit>("lineEditSchool");
    m_grade = widget<QComboBox>("gradeCombox");

    QWidget *avatarParent = widget<QWidget>("userAvatarWidget");
    m_avatarViewer = new ZmNetworkImagerViewer(avatarParent);
    m_avatarViewer->resize(avatarParent->size());
    m_avatarViewer->setDefaultImage(QStringLiteral(":image/main/img_head.png"));
    m_avatarViewer->setUrl(ZmAppConfig::instance().userInfo().profilePictureUrl);

    initCity(regionFile);
    initCombos();
    loadUserInfo();

    connect(widget<QRadioButton>("btnLesson"), &QRadioButton::clicked, this, &ZmUserInfoDelegate::onLessonClicked);
    connect(widget<QPushButton>("btnSave"), &QPushButton::clicked, this, &ZmUserInfoDelegate::onSave);
    connect(widget<QPushButton>("btnModifyAvatar"), &QPushButton::clicked, this, &ZmUserInfoDelegate::onModifyAvatar);
    connect(m_province, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::onProvinceChanged);
    connect(m_city, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::onCityChanged);
    connect(m_district, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::onDistrictChanged);
    // The day list offers only the days of the chosen month, so that no
    // impossible birthday can be saved.
    connect(m_year, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::fillDays);
    connect(m_month, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::fillDays);
}

ZmUserInfoDelegate::~ZmUserInfoDelegate()
{
    if (m_saveRequest)
        m_saveRequest->disconnect(this);
}

template<typename T>
T *ZmUserInfoDelegate::widget(const char *name) const
{
    T *w = m_form->findChild<T *>(QLatin1String(name));
    Q_ASSERT_X(w, "ZmUserInfoDelegate", name);
    return w;
}

QVector<ZmProvinceInfo> ZmUserInfoDelegate::parseRegions(const QByteArray &json)
{
    QVector<ZmProvinceInfo> out;
    const QJsonArray provinces = QJsonDocument::fromJson(json).object().value(QStringLiteral("provinceList")).toArray();
    out.reserve(provinces.size());
    for (const QJsonValue &pv : provinces) {
        const QJsonObject p = pv.toObject();
        ZmProvinceInfo province{p.value(QStringLiteral("name")).toString(), p.value(QStringLiteral("code")).toString(), {}};
        for (const QJsonValue &cv : p.value(QStringLiteral("cityList")).toArray()) {
            const QJsonObject c = cv.toObject();
            ZmCityInfo city{c.value(QStringLiteral("name")).toString(), c.value(QStringLiteral("code")).toString(), {}};
            for (const QJsonValue &av : c.value(QStringLiteral("areaList")).toArray()) {
                const QJsonObject a = av.toObject();
                city.areaList.append({a.value(QStringLiteral("name")).toString(), a.value(QStringLiteral("code")).toString()});
            }
            province.cityList.append(city);
        }
        out.append(province);
    }
    return out;
}

QString ZmUserInfoDelegate::checkChineseName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[\\x{4E00}-\\x{9FA5}A-Za-z]+$"));
    if (!pattern.match(name).hasMatch())
        return QStringLiteral("请输入正确的中文姓名！");
    if (name.size() > 8)
        return QStringLiteral("中文姓名超过上限，请重试！");
    return QString();
}

bool ZmUserInfoDelegate::isValidEnglishName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z ]*$"));
    return pattern.match(name).hasMatch();
}

void ZmUserInfoDelegate::initCity(const QString &regionFile)
{
    QFile file(regionFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcProfile) << "json.txt is lost";
        return;
    }
    m_regions = parseRegions(file.readAll());
}

void ZmUserInfoDelegate::initCombos()
{
    const bool coreMode = getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
    widget<QLabel>("txtVersion")
        ->setText(QStringLiteral("Win32 %1 %2").arg(coreMode ? QStringLiteral("C") : QStringLiteral("V"),
                                                   QStringLiteral("3.4.3")));
    for (int y = 1957; y <= 2016; ++y)
        m_year->addItem(QString::number(y));
    m_year->setCurrentIndex(m_year->count() - 1);
    for (int m = 1; m <= 12; ++m)
        m_month->addItem(QString::number(m));
    for (int d = 1; d <= 31; ++d)
        m_day->addItem(QString::number(d));
    for (const char *grade : {"幼儿园", "一年级", "二年级", "三年级", "四年级", "五年级", "六年级"})
        m_grade->addItem(QString::fromUtf8(grade));
    m_grade->setCurrentIndex(0);
}

void ZmUserInfoDelegate::loadUserInfo()
{
    const QJsonObject data = QJsonDocument::fromJson(ZmAppConfig::instance().userInfo().infoJson.toUtf8())
                                 .object()
                                 .value(QStringLiteral("data"))
                                 .toObject();
    const auto text = [&data](const char *key) { return data.value(QLatin1String(key)).toString(); };
    m_chName->setText(text("name"));
    m_enName->setText(text("englishName"));
    m_school->setText(text("school"));
    m_address->setText(text("address"));
    // The server's level is shown as plain text, cut, and saved back as it came.
    m_levelText = text("studentLevel");
    m_level->setTextFormat(Qt::PlainText);
    m_level->setText(displayText(m_levelText, kMaxLevelChars));

    const QString sex = text("sex");
    if (sex.contains(QLatin1String("female")))
        m_woman->setChecked(true);
    else if (sex.contains(QLatin1String("male")))
        m_man->setChecked(true);

    selectText(m_grade, text("grade"));

    const QDate birthday =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(data.value(QStringLiteral("birthday")).toDouble())).date();
    selectText(m_year, QString::number(birthday.year()));
    selectText(m_month, QString::number(birthday.month()));
    selectText(m_day, QString::number(birthday.day()));
    fillDays();

    m_provinceCode = text("provinceCode");
    m_cityCode = text("cityCode");
    m_areaCode = text("areaCode");
    fillProvinces();
    fillCities();
    fillDistricts();
}

void ZmUserInfoDelegate::fillDays()
{
    const QDate first(m_year->currentText().toInt(), m_month->currentText().toInt(), 1);
    const int days = first.isValid() ? first.daysInMonth() : 31;
    if (m_day->count() == days)
        return;
    const int chosen = std::max(1, std::min(m_day->currentText().toInt(), days));
    const QSignalBlocker block(m_day);
    m_day->clear();
    for (int d = 1; d <= days; ++d)
        m_day->addItem(QString::number(d));
    m_day->setCurrentIndex(chosen - 1);
}

void ZmUserInfoDelegate::fillProvinces()
{
    fillList(m_province, m_regions, m_provinceCode);
}

void ZmUserInfoDelegate::fillCities()
{
    QVector<ZmCityInfo> cities;
    for (const ZmProvinceInfo &p : qAsConst(m_regions)) {
        if (m_provinceCode.isEmpty() || p.code == m_provinceCode) {
            cities = p.cityList;
            break;
        }
    }
    fillList(m_city, cities, m_cityCode);
}

void ZmUserInfoDelegate::fillDistricts()
{
    QVector<ZmAreaInfo> areas;
    for (const ZmProvinceInfo &p : qAsConst(m_regions)) {
        if (!m_provinceCode.isEmpty() && p.code != m_provinceCode)
            continue;
        for (const ZmCityInfo &c : p.cityList) {
            if (m_cityCode.isEmpty() || c.code == m_cityCode) {
                areas = c.areaList;
                break;
            }
        }
        break;
    }
    fillList(m_district, areas, m_areaCode);
}

void ZmUserInfoDelegate::onProvinceChanged(const QString &)
{
    m_provinceCode = codeOf(m_province);
    m_cityCode.clear();
    m_areaCode.clear();
    fillCities();
    fillDistricts();
}

void ZmUserInfoDelegate::onCityChanged(const QString &)
{
    m_cityCode = codeOf(m_city);
    m_areaCode.clear();
    fillDistricts();
}

void ZmUserInfoDelegate::onDistrictChanged(const QString &)
{
}

void ZmUserInfoDelegate::onLessonClicked()
{
    if (ZmAppConfig::instance().userInfo().type == 3)
        return;
    widget<QStackedWidget>("stakedWidget")->setCurrentWidget(widget<QWidget>("pageCourse"));
    widget<QRadioButton>("btnLesson")->setChecked(true);
}

QString ZmUserInfoDelegate::pickAvatar()
{
    if (m_avatarPicker)
        return m_avatarPicker();
    const QString path = QFileDialog::getOpenFileName(nullptr, QObject::tr("Open "), QStringLiteral("./"),
                                                      QObject::tr("File( *.jpg *.jpeg *.bmp *.png)"));
    if (path.isEmpty())
        return QString();
    ZmModifyAvatarWidget editor(nullptr);
    editor.setLocalImage(path);
    editor.exec();
    return editor.remoteName();
}

void ZmUserInfoDelegate::onModifyAvatar()
{
    const QString name = pickAvatar();
    m_avatarName = name;
    if (!m_avatarName.isEmpty())
        m_avatarViewer->setUrl(m_avatarName); // a stored name: shown from the storage's web address
}

void ZmUserInfoDelegate::onSave()
{
    if (m_saveRequest)
        return;
    const QString chName = m_chName->text();
    const QString nameProblem = checkChineseName(chName);
    if (!nameProblem.isEmpty()) {
        ZmMessageBox::ask(nameProblem);
        return;
    }
    if (!isValidEnglishName(m_enName->text())) {
        ZmMessageBox::ask(QStringLiteral("请输入正确的英文姓名！"));
        return;
    }
    const QDate date(m_year->currentText().toInt(), m_month->currentText().toInt(), m_day->currentText().toInt());
    if (!date.isValid())
        return; // the day list follows the month, so this is not reachable by hand
    const qint64 birthday = QDateTime(date, QTime(23, 0)).toMSecsSinceEpoch();

    const ZmAppUserInfo &user = ZmAppConfig::instance().userInfo();
    const QJsonObject body{
        {"id", user.id},
        {"name", chName},
        {"englishName", m_enName->text()},
        {"sex", m_man->isChecked() ? QStringLiteral("male") : QStringLiteral("female")},
        {"age", 10},
        {"school", m_school->text()},
        {"studentLevel", m_levelText},
        {"profilePictureUrl", m_avatarName.isEmpty() ? user.profilePictureUrl : m_avatarName},
        {"birthday", double(birthday)},
        {"address", m_address->text()},
        {"grade", m_grade->currentText()},
        {"provinceCode", codeOf(m_province)},
        {"cityCode", codeOf(m_city)},
        {"areaCode", codeOf(m_district)},
    };
    m_saveRequest = apiStudentEdit(body);
    connect(m_saveRequest, &ZmHttpRequest::onSuccess, this, &ZmUserInfoDelegate::onSaveReply);
    connect(m_saveRequest, &ZmHttpRequest::onFail, this, &ZmUserInfoDelegate::onSaveFailed);
}

void ZmUserInfoDelegate::onSaveReply(const QString &response)
{
    m_saveRequest = nullptr;
    // A reply that refuses the change is a failure: the user record stays.
    const QJsonObject reply = QJsonDocument::fromJson(response.toUtf8()).object();
    if (reply.value(QStringLiteral("status")).toString() != QLatin1String("1")) {
        const QString msg = reply.value(QStringLiteral("msg")).toString().left(200);
        qCWarning(lcProfile).noquote() << "profile save refused:" << msg.toUtf8().toPercentEncoding(" ");
        ZmMessageBox::ask(msg.isEmpty() ? QStringLiteral("个人信息修改失败!")
                                        : QStringLiteral("个人信息修改失败!<br>") + msg.toHtmlEscaped());
        return;
    }
    ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    if (!m_avatarName.isEmpty() && m_avatarName != user.profilePictureUrl) {
        user.profilePictureUrl = m_avatarName;
        ZmAppConfig::instance().setUserInfo(user);
        RmEventDispatcher::instance().dispatchEvent(QString::fromLatin1(kAvatarEditEvent), RmAny(nullptr));
    }
    ZmMessageBox::ask(QStringLiteral("个人信息修改成功!"));
}

void ZmUserInfoDelegate::onSaveFailed(int, int, const QString &)
{
    m_saveRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("个人信息修改失败!"));
}
