/*
 * Fills the profile page from the JSON kept at sign-in, keeps its dependent lists in step and
 * sends the edits to the server. The constructor reads the regions, fills the boxes and loads the
 * user before it connects any signal, so that loading does not set off the change handlers.
 * Province, city and district form a chain: a change above clears the codes below and refills
 * their lists. A new avatar is only remembered until onSave sends it, and the shared user record
 * changes once the server has accepted it.
 */
#include "zmuserinfodelegate.h"

#include "ui_zmmainwidget.h"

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

// The code stored with the chosen entry, or an empty string when the box has no choice.
QString codeOf(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

// Adds (name, code) entries and selects the one whose code is `code`; an empty
// `code` takes the first entry's.
template<typename List>
void fillList(QComboBox *box, const List &entries, QString &code)
{
    // `code` is a reference to one of the delegate's members, so a default chosen here is written
    // back to it. Once the signals are connected, clearing and filling the city box also runs
    // onCityChanged, which refills the districts along the way.
    box->clear();
    // Entry 0 stays selected when no entry has the wanted code.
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

// Selects the entry with this text; a text that is not in the list leaves the present choice
// alone.
void selectText(QComboBox *box, const QString &text)
{
    const int i = box->findText(text);
    if (i >= 0)
        box->setCurrentIndex(i);
}

} // namespace

ZmUserInfoDelegate::ZmUserInfoDelegate(Ui::ZmMainWidget *form, const QString &regionFile)
    : m_form(form)
{

    // The viewer is a child of the form's avatar widget, which owns it, and takes that widget's
    // size once, here.
    QWidget *avatarParent = m_form->userAvatarWidget;
    m_avatarViewer = new ZmNetworkImagerViewer(avatarParent);
    m_avatarViewer->resize(avatarParent->size());
    m_avatarViewer->setDefaultImage(QStringLiteral(":image/main/img_head.png"));
    m_avatarViewer->setUrl(ZmAppConfig::instance().userInfo().profilePictureUrl);

    // The order matters: loadUserInfo looks up its values in the lists that these two calls
    // prepare.
    initCity(regionFile);
    initCombos();
    loadUserInfo();

    // Connected only after loading. Otherwise filling the province box would run
    // onProvinceChanged, which clears the city and district codes just read from the user's data.
    connect(m_form->btnLesson, &QRadioButton::clicked, this, &ZmUserInfoDelegate::onLessonClicked);
    connect(m_form->btnSave, &QPushButton::clicked, this, &ZmUserInfoDelegate::onSave);
    connect(m_form->btnModifyAvatar, &QPushButton::clicked, this, &ZmUserInfoDelegate::onModifyAvatar);
    connect(m_form->comboBoxProvince, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::onProvinceChanged);
    connect(m_form->comboBoxCity, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::onCityChanged);
    connect(m_form->comboBoxDistric, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::onDistrictChanged);
    // The day list offers only the days of the chosen month, so that no
    // impossible birthday can be saved.
    connect(m_form->comboBoxYear, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::fillDays);
    connect(m_form->comboBoxMonth, &QComboBox::currentTextChanged, this, &ZmUserInfoDelegate::fillDays);
}

ZmUserInfoDelegate::~ZmUserInfoDelegate()
{
    // A save still under way is not stopped, but its reply no longer reaches this object.
    if (m_saveRequest)
        m_saveRequest->disconnect(this);
}

// Missing or mistyped values become empty strings and lists, and text that is not JSON gives an
// empty result. File order is kept because the first entry serves as the default in fillList.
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
    // The plus sign demands at least one character, so an empty name is refused here too. Latin
    // letters pass as well as Chinese ones; spaces and digits do not.
    static const QRegularExpression pattern(QStringLiteral("^[\\x{4E00}-\\x{9FA5}A-Za-z]+$"));
    if (!pattern.match(name).hasMatch())
        return QStringLiteral("请输入正确的中文姓名！");
    // Every character that passed the pattern is a single UTF-16 unit, so size() counts
    // characters: eight pass, nine do not.
    if (name.size() > 8)
        return QStringLiteral("中文姓名超过上限，请重试！");
    return QString();
}

bool ZmUserInfoDelegate::isValidEnglishName(const QString &name)
{
    // The star lets an empty name pass, so the English name is optional.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z ]*$"));
    return pattern.match(name).hasMatch();
}

// When the file cannot be opened the region list stays empty, and so do the three region boxes.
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
    // The setting only decides the letter in the version text.
    const bool coreMode = getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
    m_form->txtVersion
        ->setText(QStringLiteral("Win32 %1 %2").arg(coreMode ? QStringLiteral("C") : QStringLiteral("V"),
                                                   QStringLiteral("3.4.3")));
    for (int y = 1957; y <= 2016; ++y)
        m_form->comboBoxYear->addItem(QString::number(y));
    // Preselects the last year, 2016, which stays if the user's birth year is not in the list.
    m_form->comboBoxYear->setCurrentIndex(m_form->comboBoxYear->count() - 1);
    for (int m = 1; m <= 12; ++m)
        m_form->comboBoxMonth->addItem(QString::number(m));
    // All 31 days are offered at first, so loadUserInfo can select any day before fillDays
    // shortens the list.
    for (int d = 1; d <= 31; ++d)
        m_form->comboBoxDay->addItem(QString::number(d));
    for (const char *grade : {"幼儿园", "一年级", "二年级", "三年级", "四年级", "五年级", "六年级"})
        m_form->gradeCombox->addItem(QString::fromUtf8(grade));
    m_form->gradeCombox->setCurrentIndex(0);
}

// Copies the sign-in data into the page. A missing key reads as an empty string, which blanks a
// text field and leaves a list at its present choice.
void ZmUserInfoDelegate::loadUserInfo()
{
    const QJsonObject data = QJsonDocument::fromJson(ZmAppConfig::instance().userInfo().infoJson.toUtf8())
                                 .object()
                                 .value(QStringLiteral("data"))
                                 .toObject();
    const auto text = [&data](const char *key) { return data.value(QLatin1String(key)).toString(); };
    m_form->lineEditChName->setText(text("name"));
    m_form->lineEditEnName->setText(text("englishName"));
    m_form->lineEditSchool->setText(text("school"));
    m_form->lineEditAddress->setText(text("address"));
    // The server's level is shown as plain text, cut, and saved back as it came.
    m_levelText = text("studentLevel");
    m_form->labelLevel->setTextFormat(Qt::PlainText);
    m_form->labelLevel->setText(displayText(m_levelText, kMaxLevelChars));

    const QString sex = text("sex");
    // "female" must be tested first, because it contains "male". With neither word the buttons
    // stay as they are.
    if (sex.contains(QLatin1String("female")))
        m_form->radioWoman->setChecked(true);
    else if (sex.contains(QLatin1String("male")))
        m_form->radioMan->setChecked(true);

    selectText(m_form->gradeCombox, text("grade"));

    // Milliseconds since 1970, turned into a date in local time, as onSave writes it. A missing
    // value reads as 0, the start of 1970 in UTC.
    const QDate birthday =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(data.value(QStringLiteral("birthday")).toDouble())).date();
    selectText(m_form->comboBoxYear, QString::number(birthday.year()));
    selectText(m_form->comboBoxMonth, QString::number(birthday.month()));
    selectText(m_form->comboBoxDay, QString::number(birthday.day()));
    // Called by hand, since the year and month signals are not connected yet. It comes after the
    // day was chosen and keeps that day where the month has it.
    fillDays();

    // All three codes are set before the lists are filled: the cities depend on the province, and
    // the districts on both.
    m_provinceCode = text("provinceCode");
    m_cityCode = text("cityCode");
    m_areaCode = text("areaCode");
    fillProvinces();
    fillCities();
    fillDistricts();
}

// Fits the day list to the chosen year and month. If these give no valid date, all 31 days are
// offered.
void ZmUserInfoDelegate::fillDays()
{
    const QDate first(m_form->comboBoxYear->currentText().toInt(), m_form->comboBoxMonth->currentText().toInt(), 1);
    const int days = first.isValid() ? first.daysInMonth() : 31;
    // The list holds the days from 1 up without gaps, so an equal count means an equal list, and
    // the choice is left untouched.
    if (m_form->comboBoxDay->count() == days)
        return;
    // Keeps the chosen day within the new month: 31 becomes 28 for February 2015. A box without
    // text reads as 0 and gives 1.
    const int chosen = std::max(1, std::min(m_form->comboBoxDay->currentText().toInt(), days));
    // Clearing and refilling would otherwise emit a change signal for each passing choice.
    const QSignalBlocker block(m_form->comboBoxDay);
    m_form->comboBoxDay->clear();
    for (int d = 1; d <= days; ++d)
        m_form->comboBoxDay->addItem(QString::number(d));
    m_form->comboBoxDay->setCurrentIndex(chosen - 1);
}

void ZmUserInfoDelegate::fillProvinces()
{
    fillList(m_form->comboBoxProvince, m_regions, m_provinceCode);
}

// Takes the cities of the chosen province, or of the first one when no code is set. An unknown
// code leaves the box empty.
void ZmUserInfoDelegate::fillCities()
{
    QVector<ZmCityInfo> cities;
    for (const ZmProvinceInfo &p : qAsConst(m_regions)) {
        if (m_provinceCode.isEmpty() || p.code == m_provinceCode) {
            cities = p.cityList;
            break;
        }
    }
    fillList(m_form->comboBoxCity, cities, m_cityCode);
}

void ZmUserInfoDelegate::fillDistricts()
{
    QVector<ZmAreaInfo> areas;
    for (const ZmProvinceInfo &p : qAsConst(m_regions)) {
        // Skips on to the chosen province; without a code the first one is taken. The city is
        // picked by the same rule inside it, and the outer loop ends there.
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
    fillList(m_form->comboBoxDistric, areas, m_areaCode);
}

void ZmUserInfoDelegate::onProvinceChanged(const QString &)
{
    // The codes below belong to the old province. Cleared, they make fillCities and fillDistricts
    // take the first entries of the new one.
    m_provinceCode = codeOf(m_form->comboBoxProvince);
    m_cityCode.clear();
    m_areaCode.clear();
    fillCities();
    fillDistricts();
}

void ZmUserInfoDelegate::onCityChanged(const QString &)
{
    m_cityCode = codeOf(m_form->comboBoxCity);
    m_areaCode.clear();
    fillDistricts();
}

// Nothing depends on the district, and onSave reads its code straight from the box.
void ZmUserInfoDelegate::onDistrictChanged(const QString &)
{
}

void ZmUserInfoDelegate::onLessonClicked()
{
    // Users of type 3 are not taken to the course page.
    if (ZmAppConfig::instance().userInfo().type == 3)
        return;
    m_form->stakedWidget->setCurrentWidget(m_form->pageCourse);
    m_form->btnLesson->setChecked(true);
}

// Gives the stored name of a new picture, or an empty string when the file dialog is cancelled. An
// injected picker replaces both dialogs.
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
    // Blocks until the editor closes; the name is asked for only afterwards.
    editor.exec();
    return editor.remoteName();
}

// Changes only what this page shows. The user record keeps its old picture until a save succeeds.
void ZmUserInfoDelegate::onModifyAvatar()
{
    const QString name = pickAvatar();
    m_avatarName = name;
    if (!m_avatarName.isEmpty())
        m_avatarViewer->setUrl(m_avatarName); // a stored name: shown from the storage's web address
}

void ZmUserInfoDelegate::onSave()
{
    // One save at a time: the pointer is set until a reply or failure arrives, or the request
    // object is deleted.
    if (m_saveRequest)
        return;
    const QString chName = m_form->lineEditChName->text();
    const QString nameProblem = checkChineseName(chName);
    if (!nameProblem.isEmpty()) {
        ZmMessageBox::ask(nameProblem);
        return;
    }
    if (!isValidEnglishName(m_form->lineEditEnName->text())) {
        ZmMessageBox::ask(QStringLiteral("请输入正确的英文姓名！"));
        return;
    }
    const QDate date(m_form->comboBoxYear->currentText().toInt(), m_form->comboBoxMonth->currentText().toInt(),
                     m_form->comboBoxDay->currentText().toInt());
    if (!date.isValid())
        return; // the day list follows the month, so this is not reachable by hand
    // The time of day does not matter to loadUserInfo, which keeps only the date. At UTC+8, 23:00
    // is 15:00 UTC on the same day.
    const qint64 birthday = QDateTime(date, QTime(23, 0)).toMSecsSinceEpoch();

    const ZmAppUserInfo &user = ZmAppConfig::instance().userInfo();
    // The level goes back uncut, unlike its label, and the old picture is sent when no new one was
    // chosen. The birthday is a double because JSON numbers are; millisecond values are held
    // exactly.
    const QJsonObject body{
        {"id", user.id},
        {"name", chName},
        {"englishName", m_form->lineEditEnName->text()},
        {"sex", m_form->radioMan->isChecked() ? QStringLiteral("male") : QStringLiteral("female")},
        {"age", 10},
        {"school", m_form->lineEditSchool->text()},
        {"studentLevel", m_levelText},
        {"profilePictureUrl", m_avatarName.isEmpty() ? user.profilePictureUrl : m_avatarName},
        {"birthday", double(birthday)},
        {"address", m_form->lineEditAddress->text()},
        {"grade", m_form->gradeCombox->currentText()},
        {"provinceCode", codeOf(m_form->comboBoxProvince)},
        {"cityCode", codeOf(m_form->comboBoxCity)},
        {"areaCode", codeOf(m_form->comboBoxDistric)},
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
    // The status must be the string "1". A number 1 would read as an empty string here and count
    // as refused.
    if (reply.value(QStringLiteral("status")).toString() != QLatin1String("1")) {
        const QString msg = reply.value(QStringLiteral("msg")).toString().left(200);
        // The message is cut to 200 characters and percent-encoded, so line breaks in it cannot
        // split the log entry. Spaces stay readable.
        qCWarning(lcProfile).noquote() << "profile save refused:" << msg.toUtf8().toPercentEncoding(" ");
        // The text contains a <br> tag, so the server's part is escaped and shows as plain
        // characters.
        ZmMessageBox::ask(msg.isEmpty() ? QStringLiteral("个人信息修改失败!")
                                        : QStringLiteral("个人信息修改失败!<br>") + msg.toHtmlEscaped());
        return;
    }
    // Read afresh, as a copy, so that changes made to the record while the save was running are
    // kept.
    ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    if (!m_avatarName.isEmpty() && m_avatarName != user.profilePictureUrl) {
        user.profilePictureUrl = m_avatarName;
        ZmAppConfig::instance().setUserInfo(user);
        // Sent after setUserInfo, so that listeners who read the user record find the new picture.
        RmEventDispatcher::instance().dispatchEvent(QString::fromLatin1(kAvatarEditEvent), RmAny(nullptr));
    }
    ZmMessageBox::ask(QStringLiteral("个人信息修改成功!"));
}

// The request failed without a usable reply; clearing the pointer allows another try.
void ZmUserInfoDelegate::onSaveFailed(int, int, const QString &)
{
    m_saveRequest = nullptr;
    ZmMessageBox::ask(QStringLiteral("个人信息修改失败!"));
}
