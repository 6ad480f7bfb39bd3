/*
 * Exercises the profile page and the avatar editor against a local school server and its storage,
 * both running inside the test. A test stores a student record in the application's configuration,
 * builds the main window's form and puts a ZmUserInfoDelegate on it, which fills the fields and
 * sends them when the save button is clicked. Results are then read from three sides: the widgets,
 * the texts of the message boxes collected in m_messages, and the requests and records held by the
 * server. Server records and stored objects last for the whole run; messages, the school's request
 * log and its planned faults are reset before each test.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "../uploader/uploadfixture.h"
#include "devschoolapi.h"
#include "devschooldata.h"
#include "devschoolfaults.h"
#include "devschoolstate.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/zmmodifyavatarwidget.h"
#include "view/main/zmuserinfodelegate.h"
#include "view/zmnetworkimagerviewer.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QComboBox>
#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>

namespace {

// A small picture as a PNG file's bytes.
QByteArray pictureBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    // The factors keep the gradient within a byte: the largest red is 39 * 6 = 234, the largest
    // green 29 * 8 = 232.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, 100));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Computes the CRC-32 that PNG chunks carry, bit by bit and without a table, which is fast enough
// for the few bytes used here. Empty input gives 0, since the start value and the final inversion
// cancel out.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be
        // sign-extended and flip the upper 24 bits too.
        c ^= quint8(ch);
        // Subtracting the lowest bit from zero gives a mask of all ones when the bit is set and
        // zero when it is not, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

// Builds one chunk as length, type, data and checksum. The type must have four characters, as
// exactly four are copied. An empty chunk such as IEND comes to 12 bytes.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), length.data());
    // The checksum covers type and data but not the length, and the length counts the data alone.
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32Of(body), crc.data());
    return length + body + crc;
}

// A PNG file that names width x height pixels in its header and carries
// almost nothing: whoever decodes it whole pays for every pixel.
QByteArray pngHeader(quint32 width, quint32 height)
{
    // Width and height take the first eight bytes in big-endian order; the five single-byte fields
    // after them stay zero unless set below.
    QByteArray dims(13, '\0');
    qToBigEndian<quint32>(width, dims.data());
    qToBigEndian<quint32>(height, dims.data() + 4);
    // Eight bits per channel, and in the next byte colour type 2, which is plain RGB.
    dims[8] = 8;
    dims[9] = 2;
    // qCompress puts a four-byte length of its own before the zlib stream; mid(4) drops it,
    // because IDAT holds the bare stream.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", dims) + pngChunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4))
        + pngChunk("IEND", QByteArray());
}

// The main window's form, on its profile page.
struct ProfileForm : QDialog
{
    ProfileForm()
    {
        // The widgets become children of this dialog, which destroys them; ui only points to them.
        // A delegate is given the address of ui, so the form has to be declared before the
        // delegate and outlive it.
        ui.setupUi(this);
        ui.userAvatarWidget->resize(96, 96);
        ui.stakedWidget->setCurrentWidget(ui.pageUserInfo);
    }
    // Searches all descendants by object name and yields null if the name or the type does not
    // fit. Callers use the result directly, so the names have to match the form.
    template<typename T>
    T *get(const char *name) const { return findChild<T *>(name); }
    QComboBox *combo(const char *name) const { return get<QComboBox>(name); }
    Ui::ZmMainWidget ui;
};

// Two provinces, the second with two cities.
const char kRegions[] = R"({"provinceList":[
 {"name":"甲省","code":"140000","cityList":[{"name":"甲一市","code":"140100","areaList":[{"name":"甲一区","code":"140101"}]}]},
 {"name":"乙省","code":"320000","cityList":[
   {"name":"乙一市","code":"320100","areaList":[{"name":"乙一甲区","code":"320101"},{"name":"乙一乙区","code":"320102"}]},
   {"name":"乙二市","code":"320200","areaList":[{"name":"乙二甲区","code":"320201"}]}]}]})";

// Counts the avatar announcements made while it exists. The dispatcher is global and holds this
// object's address, so the destructor has to unregister with the same event and method; otherwise
// a later event would call into a dead object.
struct EventCounter
{
    int count = 0;
    EventCounter() { RmEventDispatcher::instance().registEvent("EVT_AVATAR_EDIT", &EventCounter::on, this); }
    ~EventCounter() { RmEventDispatcher::instance().removeEvent("EVT_AVATAR_EDIT", &EventCounter::on, this); }
    void on(const QString &, const RmAny &) { ++count; }
};

} // namespace

// The tests act as student 26, whose session is opened once in initTestCase. Saves change that
// student's record on the server for good, so a test should not assume the record is as it was
// seeded.
class TestZmProfile : public QObject
{
    Q_OBJECT

    UploadFixture m_fx;

    // A picture file beside the fixture's files.
    QString pictureFile(const QString &name)
    {
        // makeFile supplies the path in the fixture's folder, and its content is then replaced by
        // a real PNG.
        const QString path = m_fx.makeFile(name, 1);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(pictureBytes());
        return path;
    }
    // Path of the short region list written from kRegions; the region expectations below rest on
    // it rather than on the embedded list.
    QString m_regionFile;
    // Texts of the message boxes in the order shown, filled by the handler installed in
    // initTestCase.
    QStringList m_messages;
    QString m_token;

    // Milliseconds for 23:00 local time on that day. The late hour exposes a mix-up with UTC: in a
    // zone five hours behind it, 23:00 is already 04:00 of the next day, so a page reading UTC
    // would show the wrong birthday.
    qint64 localMs(int y, int m, int d) const { return QDateTime(QDate(y, m, d), QTime(23, 0)).toMSecsSinceEpoch(); }

    // Signs student 26 in with the given profile fields. It has to run before the delegate is
    // built, as the page is filled from this record.
    void setStudent(const QJsonObject &data, const QString &picture = QStringLiteral("zemiko-avatar/old.png"))
    {
        // The services take only pictures of their own storage as names.
        for (const char *stored : {"zemiko-avatar/old.png", "zemiko-avatar/26-1.png", "zemiko-avatar/26-5.png"})
            m_fx.storage().putObject(QStringLiteral("zemiko"), QLatin1String(stored), pictureBytes());
        ZmAppUserInfo user;
        user.type = 1;
        user.id = 26;
        // Gives 209, the same uid the server session was opened with.
        user.uid = 26 * 8 + 1;
        user.profilePictureUrl = picture;
        // The profile is wrapped in a status and data object, the form in which the delegate reads
        // it from the user record.
        user.infoJson = QString::fromUtf8(QJsonDocument(QJsonObject{{"status", "1"}, {"data", data}}).toJson());
        ZmAppConfig::instance().setUserInfo(user);
    }

    // Reads a student's profile directly from the server's data, so a test can see what a save
    // really stored. The id has to belong to an existing account, because the result is
    // dereferenced unchecked.
    QJsonObject storedProfile(int id = 26)
    {
        auto &data = m_fx.school->module<DevSchoolApi>()->data();
        // The returned copy is made before the lock is released, so the caller can read it without
        // holding the mutex.
        std::lock_guard<std::mutex> lock(data.mutex());
        return data.findAccount("student", id)->profile;
    }

    // Bodies of the profile saves that reached the server, oldest first. As init empties the log,
    // they all belong to the running test or data row.
    QList<QJsonObject> editBodies()
    {
        QList<QJsonObject> out;
        for (const DevSchoolRequest &r : m_fx.school->state().requests())
            if (r.path.endsWith("student/edit.json"))
                out << QJsonDocument::fromJson(r.body).object();
        return out;
    }

    void waitForSave(ZmUserInfoDelegate &d)
    {
        // On a timeout the macro records the failure and leaves just this helper; the calling test
        // continues. A save refused by the name rules is not running, so this returns at once.
        QTRY_VERIFY(!d.isSaving());
    }

private slots:
    void initTestCase()
    {
        DevSchool::Options options;
        options.seedDemo = true;
        m_fx.school.reset(new DevSchool(options));
        // The school has to be running before its address, certificate path and session can be
        // used below.
        QVERIFY(m_fx.school->start());
        m_fx.configure(DevSchoolStorage::demoAccessKeySecret(), DevSchoolStorage::demoOperatorPassword());
        QJsonObject startup = ZmAppConfig::instance().startupOptions();
        startup.insert("url", m_fx.school->apiBaseUrl());
        startup.insert("caCertificates", m_fx.school->caCertificatePath());
        ZmAppConfig::instance().setStartupOptions(startup);
        setApiBaseUrl(m_fx.school->apiBaseUrl());
        m_token = m_fx.school->state().openSession(DevSchoolSession{"student", 26, 26 * 8 + 1});
        setApiToken(m_token);
        // Takes the place of a user at the message boxes: each text is recorded and answered with
        // yes, so no box waits for a click.
        ZmTest::answerQuestions([this](const QString &text) {
            m_messages << text;
            return true;
        });
        m_regionFile = m_fx.files.filePath("regions.json");
        QFile f(m_regionFile);
        // The file is closed, and so written out, when f leaves this function; the delegates of
        // later tests then find it complete.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kRegions);
    }

    void init()
    {
        m_messages.clear();
        m_fx.school->state().clearRequests();
        // Without this a fault planned by one data row would also hit the saves of the next.
        m_fx.school->faults().clear();
    }

    void cleanup()
    {
        // Waits until no request object is left, so that a late reply cannot arrive in the middle
        // of the next test.
        QTRY_COMPARE(ZmHttpRequest::liveCount(), 0);
    }

    void cleanupTestCase()
    {
        // The installed handler captures this object, so it is taken out before the object goes
        // away.
        ZmTest::answerQuestions({});
    }

    // The embedded list: provinces, cities and districts with six-digit codes,
    // every city with districts.
    void embeddedRegionList()
    {
        QFile f(":/city.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QVector<ZmProvinceInfo> regions = ZmUserInfoDelegate::parseRegions(f.readAll());
        QCOMPARE(regions.size(), 33);
        const QRegularExpression sixDigits("^[0-9]{6}$");
        for (const ZmProvinceInfo &p : regions) {
            // Codes are nested: a province ends in 0000, and its cities share the first two digits
            // and end in 00, as 320000 and 320100 do.
            QVERIFY2(p.code.endsWith("0000") && sixDigits.match(p.code).hasMatch(), qPrintable(p.code));
            QVERIFY(!p.cityList.isEmpty());
            for (const ZmCityInfo &c : p.cityList) {
                QVERIFY2(c.code.endsWith("00") && c.code.startsWith(p.code.left(2)), qPrintable(c.code));
                QVERIFY(!c.areaList.isEmpty());
                for (const ZmAreaInfo &a : c.areaList)
                    QVERIFY(sixDigits.match(a.code).hasMatch() && !a.name.isEmpty());
            }
        }
    }

    // The server's level is shown as plain text and cut (rich text of many
    // nested levels would cost its layout on every showing).
    void levelShownPlainAndCut()
    {
        QString level;
        // The sixteen openings add up to 294 characters and the run of letters brings the text to
        // 5294, of which at most 101 may be left. The tags themselves have to appear in the label,
        // which shows that they are not interpreted.
        for (int i = 0; i < 16; ++i)
            level += QStringLiteral("<table><tr><td>L%1 ").arg(i);
        level += QString(5000, QLatin1Char('w'));
        setStudent(QJsonObject{{"name", "李明"}, {"studentLevel", level}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        QLabel *label = form.get<QLabel>("labelLevel");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->text().size() <= 101);
        QVERIFY(label->text().startsWith(QStringLiteral("<table><tr><td>L0 ")));
    }

    // The page shows what was kept at sign-in.
    void loadsTheStoredInformation()
    {
        setStudent(QJsonObject{{"name", "李明"}, {"englishName", "Leo"}, {"school", "一小"}, {"address", "路 1 号"},
                               {"sex", "female"}, {"studentLevel", "L3"}, {"grade", "三年级"},
                               {"birthday", double(localMs(2010, 6, 1))}, {"provinceCode", "320000"},
                               {"cityCode", "320200"}, {"areaCode", "320201"}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        QCOMPARE(form.get<QLineEdit>("lineEditChName")->text(), QStringLiteral("李明"));
        QVERIFY(form.get<QRadioButton>("radioWoman")->isChecked());
        QCOMPARE(form.get<QLabel>("labelLevel")->text(), QStringLiteral("L3"));
        QCOMPARE(form.combo("gradeCombox")->currentText(), QStringLiteral("三年级"));
        QCOMPARE(form.combo("gradeCombox")->count(), 7);
        QCOMPARE(form.combo("comboBoxYear")->count(), 60);
        QCOMPARE(form.combo("comboBoxYear")->currentText(), QStringLiteral("2010"));
        QCOMPARE(form.combo("comboBoxMonth")->currentText(), QStringLiteral("6"));
        QCOMPARE(form.combo("comboBoxDay")->currentText(), QStringLiteral("1"));
        QCOMPARE(form.combo("comboBoxProvince")->currentText(), QStringLiteral("乙省"));
        QCOMPARE(form.combo("comboBoxCity")->currentText(), QStringLiteral("乙二市"));
        // The visible text is the district's name, while the item data carries the code that a
        // save sends.
        QCOMPARE(form.combo("comboBoxDistric")->currentData().toString(), QStringLiteral("320201"));
        QCOMPARE(form.get<QLabel>("txtVersion")->text(), QStringLiteral("Win32 V 3.4.3"));
        // A stored object name is shown under the storage's web address.
        QCOMPARE(d.avatarViewer()->url(), ZmModifyAvatarWidget::storageWebBase() + "/zemiko-avatar/old.png");
        // Guards the comparison above: if the web base were empty, both sides could agree on a
        // bare path that no viewer can load.
        QVERIFY(d.avatarViewer()->url().startsWith("http://") || d.avatarViewer()->url().startsWith("https://"));

        // The lessons button goes back to the lesson page.
        form.get<QRadioButton>("btnLesson")->click();
        QCOMPARE(form.get<QStackedWidget>("stakedWidget")->currentWidget()->objectName(), QStringLiteral("pageCourse"));
    }

    // Another province selects its first city and district; empty codes the first of each.
    void regionCascade()
    {
        setStudent(QJsonObject{{"sex", "male"}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        QVERIFY(form.get<QRadioButton>("radioMan")->isChecked());
        QCOMPARE(form.combo("comboBoxProvince")->currentText(), QStringLiteral("甲省"));
        QCOMPARE(form.combo("comboBoxDistric")->currentText(), QStringLiteral("甲一区"));
        // Index 1 is the province with two cities. The lists below it are refilled from the top
        // down, ending on the first district of its first city.
        form.combo("comboBoxProvince")->setCurrentIndex(1);
        QCOMPARE(form.combo("comboBoxCity")->currentText(), QStringLiteral("乙一市"));
        QCOMPARE(form.combo("comboBoxDistric")->currentText(), QStringLiteral("乙一甲区"));
        form.combo("comboBoxCity")->setCurrentIndex(1);
        QCOMPARE(form.combo("comboBoxDistric")->currentText(), QStringLiteral("乙二甲区"));

        // A missing list leaves the region lists empty.
        ProfileForm bare;
        // Has to come before the delegate is built, because the warning is given by the
        // constructor; the test also fails if the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, "json.txt is lost");
        ZmUserInfoDelegate none(&bare.ui, m_fx.files.filePath("missing.json"));
        QCOMPARE(bare.combo("comboBoxProvince")->count(), 0);
    }

    // No impossible birthday can be chosen: the days follow the month.
    void daysFollowTheMonth()
    {
        setStudent(QJsonObject{{"birthday", double(localMs(2012, 1, 31))}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        QCOMPARE(form.combo("comboBoxDay")->count(), 31);
        // The chosen day 31 does not exist in February, so the page moves to the last valid day
        // instead of jumping back to 1.
        form.combo("comboBoxMonth")->setCurrentText("2");
        QCOMPARE(form.combo("comboBoxDay")->count(), 29); // 2012 is a leap year
        QCOMPARE(form.combo("comboBoxDay")->currentText(), QStringLiteral("29"));
        // Changing the year alone also has to recount the days, from 29 to 28.
        form.combo("comboBoxYear")->setCurrentText("2011");
        QCOMPARE(form.combo("comboBoxDay")->count(), 28);
        QCOMPARE(form.combo("comboBoxDay")->currentText(), QStringLiteral("28"));
    }

    void nameRules_data()
    {
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("message"); // empty: sent
        // The limit is eight characters, tested on both sides. The first field takes Latin letters
        // but no digit or blank and must not be empty; the English name may be empty and may
        // contain a blank, as in "Leo Li". The refused rows break a single rule each, so the
        // message shows which check spoke.
        QTest::newRow("eight ideographs") << "一二三四五六七八" << "" << "";
        QTest::newRow("nine ideographs") << "一二三四五六七八九" << "Leo" << "中文姓名超过上限，请重试！";
        QTest::newRow("latin letters") << "Leo" << "Leo Li" << "";
        QTest::newRow("digit") << "李明2" << "" << "请输入正确的中文姓名！";
        QTest::newRow("blank") << "李 明" << "" << "请输入正确的中文姓名！";
        QTest::newRow("empty") << "" << "" << "请输入正确的中文姓名！";
        QTest::newRow("english with digit") << "李明" << "Leo2" << "请输入正确的英文姓名！";
    }

    void nameRules()
    {
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QFETCH(QString, message);
        setStudent(QJsonObject{});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        form.get<QLineEdit>("lineEditChName")->setText(chinese);
        form.get<QLineEdit>("lineEditEnName")->setText(english);
        // The checks run on this click, before anything is sent.
        form.get<QPushButton>("btnSave")->click();
        waitForSave(d);
        if (message.isEmpty()) {
            QCOMPARE(editBodies().size(), 1);
            QCOMPARE(m_messages, QStringList({"个人信息修改成功!"}));
        } else {
            // The server's log is the proof here: the message alone would not show that the
            // request was held back.
            QVERIFY(editBodies().isEmpty());
            QCOMPARE(m_messages, QStringList({message}));
        }
    }

    // A save sends the page and lands in the student's own record; a second
    // click while it runs sends nothing more.
    void saveRoundTrip()
    {
        setStudent(QJsonObject{{"name", "李明"}, {"englishName", "Leo"}, {"sex", "male"}, {"studentLevel", "L2"},
                               {"grade", "二年级"}, {"birthday", double(localMs(2010, 6, 1))},
                               {"provinceCode", "320000"}, {"cityCode", "320100"}, {"areaCode", "320102"}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        form.get<QLineEdit>("lineEditSchool")->setText("实验小学");
        form.get<QPushButton>("btnSave")->click();
        // Follows without the event loop running in between, so the first save is still under way.
        form.get<QPushButton>("btnSave")->click();
        waitForSave(d);
        QCOMPARE(editBodies().size(), 1);
        const QJsonObject body = editBodies().first();
        QCOMPARE(body.value("id").toInt(), 26);
        QCOMPARE(body.value("age").toInt(), 10);
        QCOMPARE(body.value("sex").toString(), QStringLiteral("male"));
        QCOMPARE(qint64(body.value("birthday").toDouble()), localMs(2010, 6, 1));
        // The second district of its city on purpose: a page that fell back to the first entry
        // would send 320101.
        QCOMPARE(body.value("areaCode").toString(), QStringLiteral("320102"));
        QCOMPARE(body.value("grade").toString(), QStringLiteral("二年级"));
        // The stored object name is sent, not the full web address the viewer shows for it.
        QCOMPARE(body.value("profilePictureUrl").toString(), QStringLiteral("zemiko-avatar/old.png"));
        // Looks into the server's record, as a correct request body alone does not prove that the
        // value was stored.
        QCOMPARE(storedProfile().value("school").toString(), QStringLiteral("实验小学"));
        QCOMPARE(m_messages, QStringList({"个人信息修改成功!"}));
    }

    // A refused or failed save is a failure: the reply's message is shown as
    // text and the user record keeps its avatar.
    void refusedAndFailedSaves_data()
    {
        // The fault kind travels as an int, which test data can hold without registering the enum
        // as a metatype.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // This reply arrives normally and says no through its status field. Its message is
        // escaped, since the box text has a <br> of its own and is read as rich text; <b> has to
        // reach the user as characters.
        QTest::newRow("refused") << int(DevSchoolFault::Body) << QByteArray(R"({"status":"0","msg":"<b>bad</b> grade"})")
                                 << "个人信息修改失败!<br>&lt;b&gt;bad&lt;/b&gt; grade";
        QTest::newRow("server error") << int(DevSchoolFault::Status) << QByteArray() << "个人信息修改失败!";
    }

    void refusedAndFailedSaves()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        setStudent(QJsonObject{{"name", "李明"}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        // Stands in for the avatar dialog and returns the name of an uploaded picture.
        d.setAvatarPicker([] { return QStringLiteral("zemiko-avatar/26-1.png"); });
        // A new avatar is picked first, so the failed save has a change that it must not take
        // over.
        form.get<QPushButton>("btnModifyAvatar")->click();
        DevSchoolFault f;
        f.kind = DevSchoolFault::Kind(kind);
        // Only the profile edit is made to fail; other requests are answered as usual.
        f.path = "/api/student/edit.json";
        f.body = body;
        m_fx.school->faults().add(f);
        EventCounter events;
        form.get<QPushButton>("btnSave")->click();
        waitForSave(d);
        QCOMPARE(m_messages, QStringList({message}));
        QCOMPARE(ZmAppConfig::instance().userInfo().profilePictureUrl, QStringLiteral("zemiko-avatar/old.png"));
        // Other parts of the program learn of a new avatar through this event, so a failed save
        // must not raise it.
        QCOMPARE(events.count, 0);
    }

    // A new avatar is sent and announced once; a cancelled second dialog keeps the old one.
    void avatarChange()
    {
        setStudent(QJsonObject{{"name", "李明"}});
        ProfileForm form;
        ZmUserInfoDelegate d(&form.ui, m_regionFile);
        QString next = QStringLiteral("zemiko-avatar/26-5.png");
        // The picker captures next by reference, so changing the variable later changes what the
        // next dialog returns.
        d.setAvatarPicker([&next] { return next; });
        EventCounter events;

        form.get<QPushButton>("btnModifyAvatar")->click();
        // The viewer shows the new picture before it is saved; the user record follows only after
        // the save succeeds.
        QCOMPARE(d.avatarViewer()->url(), ZmModifyAvatarWidget::storageWebBase() + "/zemiko-avatar/26-5.png");
        form.get<QPushButton>("btnSave")->click();
        waitForSave(d);
        QCOMPARE(editBodies().last().value("profilePictureUrl").toString(), next);
        QCOMPARE(ZmAppConfig::instance().userInfo().profilePictureUrl, next);
        QCOMPARE(events.count, 1);
        form.get<QPushButton>("btnSave")->click();
        waitForSave(d);
        // The second save carries no new avatar, so the count stays at 1.
        QCOMPARE(events.count, 1);

        next.clear(); // the second dialog uploads nothing
        form.get<QPushButton>("btnModifyAvatar")->click();
        // A cancelled dialog clears the pending name but leaves the shown picture alone.
        QVERIFY(d.avatarName().isEmpty());
        QCOMPARE(d.avatarViewer()->url(), ZmModifyAvatarWidget::storageWebBase() + "/zemiko-avatar/26-5.png");
        form.get<QPushButton>("btnSave")->click();
        waitForSave(d);
        // With no pending name the save falls back to the one in the user record, so cancelling
        // does not wipe the avatar on the server.
        QCOMPARE(editBodies().last().value("profilePictureUrl").toString(), QStringLiteral("zemiko-avatar/26-5.png"));
        QCOMPARE(events.count, 1);
    }

    // The local services change only the signed-in student's own record.
    void editChangesOnlyTheOwnRecord()
    {
        const QString before = storedProfile(27).value("name").toString();
        // The session belongs to student 26 while the body names 27, so the server has to decide
        // by the session and not by the id sent.
        ZmHttpRequest *r = apiStudentEdit(QJsonObject{{"id", 27}, {"name", "冒名"}});
        QString reply;
        connect(r, &ZmHttpRequest::onSuccess, this, [&reply](const QString &text) { reply = text; });
        QTRY_VERIFY(!reply.isEmpty());
        // The refusal comes as an ordinary reply, hence through onSuccess; it is recognised by a
        // status other than 1.
        QVERIFY(!reply.contains("\"status\":\"1\""));
        QCOMPARE(storedProfile(27).value("name").toString(), before);
    }

    void avatarKeys_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        // The key is the user id, a dash, the time in milliseconds and the suffix exactly as
        // written, so JPG stays in capitals. The folder and the file's own name are dropped, and a
        // file without a suffix leaves the dot at the end.
        QTest::newRow("upper-case suffix") << "/home/u/photo.JPG" << "zemiko-avatar/25-1700000000123.JPG";
        QTest::newRow("png") << "face.png" << "zemiko-avatar/25-1700000000123.png";
        QTest::newRow("no suffix") << "/tmp/noext" << "zemiko-avatar/25-1700000000123.";
    }

    void avatarKeys()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(ZmModifyAvatarWidget::avatarKey(25, 1700000000123, path), key);
    }

    // A file that is no picture, or one too large in bytes or in pixels, is
    // refused with a message when "保存" is pressed, and nothing is uploaded;
    // a picture is previewed whatever its name.
    void editorRefusesUnusablePictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << "notes.png" << QByteArray("just text") << "头像无法使用：这不是可用的图片（只支持 PNG、JPEG、BMP、GIF）。";
        // Starts with a valid picture, so only the size can be the reason: 5 << 20 is 5242880
        // bytes, above the limit of 4 MB.
        QTest::newRow("too many bytes") << "big.png" << (pictureBytes() + QByteArray(5 << 20, 'x'))
                                        << "头像无法使用：图片文件太大（最大 4 MB）。";
        // The opposite case: a tiny file that claims 400 million pixels. It has to be refused from
        // its header, as decoding it at four bytes per pixel would take 1.6 GB.
        QTest::newRow("too many pixels") << "wide.png" << pngHeader(20000, 20000)
                                         << "头像无法使用：图片尺寸太大（最多 1677 万像素）。";
        QTest::newRow("picture, bracket and quote in its name") << "my (face)'s.png" << pictureBytes() << "";
    }

    void editorRefusesUnusablePictures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        setStudent(QJsonObject{});
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closed before the editor opens the file, so that no bytes are still waiting in the
        // buffer.
        f.close();
        ZmModifyAvatarWidget editor;
        editor.setLocalImage(path);
        editor.show();
        auto *preview = editor.findChild<ZmNetworkImagerViewer *>();
        QVERIFY(preview);
        m_fx.storage().clearRequests();
        m_fx.storage().holdRequests(QStringLiteral("upload"), true); // an upload, if any, stays visible
        editor.findChild<QPushButton *>("btnSave")->click();
        if (message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(preview->hasPicture(), 30000);
            // The upload is held back by the storage, so it cannot finish before this check.
            QVERIFY(editor.isUploading());
            QVERIFY(m_messages.isEmpty());
        } else {
            // Checked right after the click without waiting, so the refusal has to be complete
            // when the click returns.
            QCOMPARE(m_messages, QStringList{message});
            QVERIFY(!editor.isUploading());
            QVERIFY(editor.isVisible());
            QVERIFY(!preview->hasPicture());
        }
        m_fx.storage().holdRequests(QStringLiteral("upload"), false);
        // Lets a held upload finish before the editor is destroyed at the end of the test.
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isUploading(), 30000);
        if (!message.isEmpty())
            QVERIFY(m_fx.storage().requests().isEmpty());
    }

    // "保存" uploads once however often it is pressed, the editor cannot be
    // closed while the upload runs, and it closes with the stored name.
    void avatarUpload()
    {
        setStudent(QJsonObject{});
        const QString picture = pictureFile("face.png");
        ZmModifyAvatarWidget editor;
        editor.setLocalImage(picture);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Set before the click, so the upload is certain to be still running while the ways of
        // closing are tried.
        m_fx.storage().holdRequests(QStringLiteral("upload"), true);
        m_fx.storage().clearRequests();
        QPushButton *save = editor.findChild<QPushButton *>("btnSave");
        save->click();
        save->click();
        QVERIFY(editor.isUploading());
        // Three ways out are tried in turn: the Escape key, the cancel button and closing the
        // window.
        QTest::keyClick(&editor, Qt::Key_Escape);
        editor.findChild<QPushButton *>("btnCancel")->click();
        editor.close();
        QVERIFY(editor.isVisible());
        m_fx.storage().holdRequests(QStringLiteral("upload"), false);
        QTRY_VERIFY(!editor.isVisible());
        // The REST storage keeps the object below the key, under a name of its own.
        QVERIFY2(QRegularExpression("^tolm/zemiko-avatar/26-[0-9]+/[0-9a-f]{32}\\.png$").match(editor.remoteName()).hasMatch(),
                 qPrintable(editor.remoteName()));
        QFile file(picture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The stored object has to equal the file byte for byte; the picture is not encoded again
        // on the way.
        QCOMPARE(m_fx.storage().object("zemiko", editor.remoteName()), file.readAll());
        // Keys are counted rather than requests, because a single upload may need several requests
        // for the same key.
        QSet<QString> keys;
        for (const auto &r : m_fx.storage().requests())
            keys.insert(r.key);
        QCOMPARE(keys.size(), 1);
        QVERIFY(m_messages.isEmpty());
    }

    void avatarUploadFailure()
    {
        setStudent(QJsonObject{});
        const QString picture = pictureFile("face2.png");
        ZmModifyAvatarWidget editor;
        editor.setLocalImage(picture);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Makes the storage refuse the first stage of an upload, so no part of the picture is
        // stored.
        m_fx.storage().failRestStage(QStringLiteral("initiate"));
        editor.findChild<QPushButton *>("btnSave")->click();
        QTRY_VERIFY(!editor.isUploading());
        // The setting stays until it is cleared, and init does not touch the storage, so it is
        // reset here for later uploads.
        m_fx.storage().failRestStage(QString());
        QCOMPARE(m_messages, QStringList({"头像上传失败！"}));
        QVERIFY(editor.isVisible());
        // An empty name tells the caller that there is no new avatar; the editor stays open so the
        // user can try again.
        QVERIFY(editor.remoteName().isEmpty());
        // Cancel when idle closes with nothing uploaded.
        editor.findChild<QPushButton *>("btnCancel")->click();
        QVERIFY(!editor.isVisible());
        QVERIFY(editor.remoteName().isEmpty());
    }
};

ZM_TEST_MAIN(TestZmProfile)
#include "tst_zmprofile.moc"
