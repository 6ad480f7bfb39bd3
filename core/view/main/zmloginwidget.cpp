#include "zmloginwidget.h"

#include "ui_zmloginpage.h"
#include "ui_zmloginresetpage.h"
#include "ui_zmloginverifypage.h"
#include "ui_zmloginwidget.h"
#include "zmcredentialstore.h"
#include "zmloginlog.h"

#include "http/zmhttpapi.h"
#include "http/zmhttpmanager.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "utils/zmstartupworker.h"
#include "view/zmmessagebox.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDir>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(zmLoginLog, "zemiko.login")

namespace {
const char kAppVersion[] = "3.4.3";

const QString kKeyAccount = QStringLiteral("account");
const QString kKeyPassword = QStringLiteral("password");
const QString kKeyRemember = QStringLiteral("isRemember");

void dispatchNull(const QString &name)
{
    RmEventDispatcher::instance().dispatchEvent(name, RmAny(nullptr));
}

QJsonObject parseObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// "status" must be the text "1"; a number or anything else is a refusal.
bool isAccepted(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("status")).toString() == QLatin1String("1");
}

QString replyMessage(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("msg")).toString();
}

QJsonObject replyData(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("data")).toObject();
}

// The server's user id as given; absent, not a number or not whole gives 0.
// valid is false for a number too large to be an id.
qint64 readUserId(const QJsonObject &object, const QString &key, bool *valid)
{
    const QJsonValue value = object.value(key);
    *valid = true;
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (d != std::floor(d))
        return 0; // not a whole number: read as 0, like an absent one
    if (std::abs(d) > 9.0e15) {
        *valid = false;
        return 0;
    }
    return qint64(d);
}

// The account number of the channels, id * 8 + type, computed in 64 bits:
// false for an id whose number does not fit the uid (0 .. 2^31 - 1).
bool makeUid(qint64 id, int type, int *uid)
{
    const qint64 value = id * 8 + type;
    if (id < 0 || value > std::numeric_limits<int>::max())
        return false;
    *uid = int(value);
    return true;
}

QString userTypeName(int role)
{
    switch (role) {
    case 0: return QStringLiteral("teacher");
    case 1: return QStringLiteral("student");
    case 3: return QStringLiteral("employee");
    default: return QString();
    }
}

// The application key of each role is configuration issued by the school,
// kept in the start-up options file.
QString appKeyFor(int role)
{
    QString option;
    switch (role) {
    case 0: option = QStringLiteral("appKeyTeacher"); break;
    case 1: option = QStringLiteral("appKeyStudent"); break;
    case 3: option = QStringLiteral("appKeyEmployee"); break;
    default: return QString();
    }
    const QString key = ZmAppConfig::instance().startupOption(option);
    if (key.isEmpty())
        qCWarning(zmLoginLog) << "the start-up option" << option << "is not set";
    return key;
}

// An earlier version kept the password in the per-user settings store: the
// Windows data-protection blob in Base64, or the plain text. The blob cannot be
// opened on this platform; a plain value is taken as it is.
QString legacyPassword(const QString &stored)
{
    static const QByteArray dpapiHeader = QByteArray::fromHex("01000000d08c9ddf0115d1118c7a00c04fc297eb");
    const QByteArray decoded = QByteArray::fromBase64(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.startsWith(dpapiHeader)) {
        qCInfo(zmLoginLog) << "a remembered password of the earlier version is protected for another system; dropped";
        return QString();
    }
    return stored;
}

const char kBackgroundPicture[] = ":/image/logon/bg_new.png";

// The picture in the form that painting takes without a conversion. Read as
// PNG without asking the picture plugins, which would load each of them; run
// on the start-up worker, the conversion stays on that thread. It is copied
// onto a premultiplied picture rather than converted: a conversion of this
// size is split over the global thread pool, which would start a thread per
// core in the middle of the start for a fraction of a millisecond's work.
QImage readBackgroundPicture()
{
    QImageReader reader(QString::fromLatin1(kBackgroundPicture), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage decoded = reader.read();
    if (decoded.isNull() || decoded.format() == QImage::Format_ARGB32_Premultiplied)
        return decoded;
    QImage picture(decoded.size(), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return picture;
    picture.setDevicePixelRatio(decoded.devicePixelRatio());
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, decoded);
    return picture;
}

// The window's icon beside the program, every size in it, as the form's
// icon property would read it: from the folder that is current when the
// window is made (the worker may read it after the folder has changed).
const char kWindowIcon[] = "Zemiko.ico";

QList<QImage> readWindowIcon(const QString &path)
{
    QList<QImage> images;
    // No file, no icon, and no warning of the plugin's reading from a device
    // that is not open (this runs on the worker).
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return images;
    // An icon file: only the icon plugin is asked, not every picture plugin.
    QImageReader reader(&file, "ico");
    reader.setAutoDetectImageFormat(false);
    do {
        const QImage image = reader.read();
        if (!image.isNull())
            images << image;
    } while (reader.jumpToNextImage());
    return images;
}

// Runs read on the start-up worker; its result comes in the future.
template <typename Read>
auto readOnWorker(Read read) -> std::shared_future<decltype(read())>
{
    using Result = decltype(read());
    auto promise = std::make_shared<std::promise<Result>>();
    std::shared_future<Result> future = promise->get_future().share();
    ZmStartupWorker::post([promise, read] { promise->set_value(read()); });
    return future;
}

// The family that the style sheets name for every text.
const QString kStyleFamily = QStringLiteral("\u5fae\u8f6f\u96c5\u9ed1");

const QRegularExpression &phonePattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[1]{1,1}[0-9]{10,10}")));
    return re;
}
} // namespace

QString loginFontFamilyRule(const QString &standIn)
{
    // A family name comes from the system's fonts: one that would end the
    // quoted name or the rule early is not put into the sheet.
    const bool plain = !standIn.isEmpty() && std::none_of(standIn.begin(), standIn.end(), [](QChar c) {
        return c.unicode() < 0x20 || c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('{')
               || c == QLatin1Char('}') || c == QLatin1Char(';');
    });
    return QStringLiteral("*{font-family : \"%1\";}").arg(plain ? standIn : kStyleFamily);
}

ZmLoginWidget::ZmLoginWidget(QWidget *parent)
    : ZmCommonDialog(parent), backgroundDecoding(readOnWorker(&readBackgroundPicture)),
      iconDecoding(readOnWorker([path = QDir::current().absoluteFilePath(QString::fromLatin1(kWindowIcon))] {
          return readWindowIcon(path);
      })),
      ui(new Ui::ZmLoginWidget),
      pageUi(new Ui::ZmLoginPage)
{
    // Window flags and translucency first: set after the form, they would
    // re-create the window's style state and restyle the whole tree.
    setFramelessTranslucent();
    // Every text in the family that stands in for the style's own on this
    // system, named as it is: a text that asks for a family the system lacks
    // has the font database sort all the system's fonts for a fallback list,
    // once for each writing system, on the GUI thread, before the stand-in is
    // taken all the same. Set before the form, while the window has no
    // children to restyle.
    setStyleSheet(loginFontFamilyRule(QFont::substitute(kStyleFamily)));
    ui->setupUi(this);
    // The login page's controls are made in their place inside the styled
    // window: made in a page of their own and then put into the stack, each
    // of them would be styled twice.
    pageUi->setupUi(ui->pageLogin);
    setTabOrder(pageUi->btnForget, ui->btnClose);
    setTabOrder(ui->btnClose, ui->btnBack);
    credentialStore = ZmCredentialStore::create(this);
    connect(credentialStore, &ZmCredentialStore::passwordRead, this, &ZmLoginWidget::onStoredPasswordRead);

    ui->btnClose->raise();
    ui->label->raise();
    ui->stakedWidget->raise();
    ui->btnBack->raise();

    const bool coreMode = getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
    ui->labelVersion->setText(QStringLiteral("Win32 %1 %2").arg(coreMode ? QStringLiteral("C") : QStringLiteral("V"),
                                                               QLatin1String(kAppVersion)));

    setPage(PageLogin);

    connect(pageUi->btnForget, &QPushButton::clicked, this, [this] { setPage(PageVerify); });
    connect(ui->btnBack, &QPushButton::clicked, this, [this] { setPage(PageLogin); });
    connect(ui->btnClose, &QPushButton::clicked, this, [] { dispatchNull(QStringLiteral("CLOSE_APP")); });
    connect(pageUi->btnLogin, &QPushButton::clicked, this, &ZmLoginWidget::onLoginClicked);

    ui->labelVersion->installEventFilter(this);
    // The form's background picture is painted here, not by the style
    // sheet: the style would decode it while the window is polished, before
    // it can be shown.
    ui->widgetMain->installEventFilter(this);

    // This label shows texts of the server: never as rich text.
    pageUi->labelLoginError->setTextFormat(Qt::PlainText);

    // The icon goes on as soon as the worker has read it, at the latest a
    // moment after the window is up.
    applyWindowIcon();
}

void ZmLoginWidget::applyWindowIcon()
{
    if (!iconDecoding.valid())
        return;
    if (iconDecoding.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        QTimer::singleShot(5, this, &ZmLoginWidget::applyWindowIcon);
        return;
    }
    QIcon icon;
    for (const QImage &image : iconDecoding.get())
        icon.addPixmap(QPixmap::fromImage(image));
    iconDecoding = std::shared_future<QList<QImage>>();
    setWindowIcon(icon);
}

ZmLoginWidget::~ZmLoginWidget()
{
    delete resetUi;
    delete verifyUi;
    delete pageUi;
    delete ui;
}

void ZmLoginWidget::ensureVerifyPage()
{
    if (verifyUi)
        return;
    verifyUi = new Ui::ZmLoginVerifyPage;
    verifyUi->setupUi(ui->pageVerify);
    connect(verifyUi->btnGetVerifi, &QPushButton::clicked, this, &ZmLoginWidget::onGetCodeClicked);
    connect(verifyUi->btnVerfyNextStep, &QPushButton::clicked, this, &ZmLoginWidget::onVerifyNextClicked);
    // It shows texts of the server: never as rich text.
    verifyUi->labelVerifyError->setTextFormat(Qt::PlainText);
    // In the focus chain after the login page's last field.
    QWidget *previous = pageUi->btnForget;
    for (QWidget *next : {static_cast<QWidget *>(verifyUi->verifyPhoneNumTextedit),
                          static_cast<QWidget *>(verifyUi->btnGetVerifi),
                          static_cast<QWidget *>(verifyUi->verifyCodeTextedit),
                          static_cast<QWidget *>(verifyUi->btnVerfyNextStep)}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void ZmLoginWidget::ensureResetPage()
{
    if (resetUi)
        return;
    ensureVerifyPage();
    resetUi = new Ui::ZmLoginResetPage;
    resetUi->setupUi(ui->pageResetPassword);
    connect(resetUi->btnSubmitPassword, &QPushButton::clicked, this, &ZmLoginWidget::onSubmitPasswordClicked);
    // It shows texts of the server: never as rich text.
    resetUi->labelPasswordError->setTextFormat(Qt::PlainText);
    QWidget *previous = verifyUi->btnVerfyNextStep;
    for (QWidget *next : {static_cast<QWidget *>(resetUi->passwordTextedit_1),
                          static_cast<QWidget *>(resetUi->passwordTextedit_2),
                          static_cast<QWidget *>(resetUi->btnSubmitPassword)}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

QString ZmLoginWidget::macId()
{
    const QString key = QStringLiteral("macId");
    QString id = getConfigValue(key).toString();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        setConfigValue(key, id);
    }
    return id;
}

void ZmLoginWidget::setPage(int page)
{
    currentPage = page;
    ui->btnBack->setVisible(page != PageLogin);
    switch (page) {
    case PageLogin:
        pageUi->loginErrorWidget->hide();
        ui->stakedWidget->setCurrentWidget(ui->pageLogin);
        pageUi->btnForget->setVisible(ZmAppConfig::instance().userInfo().type == 1);
        loadRemembered();
        pageUi->checkBoxRemember->setChecked(remember);
        pageUi->loginAccountText->setText(account);
        pageUi->loginPasswordText->setText(password);
        break;
    case PageVerify:
        ensureVerifyPage();
        ui->stakedWidget->setCurrentWidget(ui->pageVerify);
        verifyUi->btnVerifyError->hide();
        verifyUi->labelVerifyError->hide();
        verifyUi->verifyPhoneNumTextedit->setText(account);
        break;
    case PageResetPassword:
        ensureResetPage();
        ui->stakedWidget->setCurrentWidget(ui->pageResetPassword);
        resetUi->btnPasswordError->hide();
        resetUi->labelPasswordError->hide();
        break;
    default:
        break;
    }
}

// Account and switch come from the per-user settings store, the password from
// the desktop key store (it arrives later, see onStoredPasswordRead).
void ZmLoginWidget::loadRemembered()
{
    if (rememberLoaded)
        return;
    QSettings settings;
    account = settings.value(kKeyAccount).toString();
    remember = settings.value(kKeyRemember, true).toBool();
    const QString stored = settings.value(kKeyPassword).toString();
    rememberLoaded = true;

    if (!stored.isEmpty()) {
        // Move a value of the earlier version out of the settings store.
        password = legacyPassword(stored);
        settings.setValue(kKeyPassword, QString());
        if (remember && !password.isEmpty())
            credentialStore->writePassword(password);
        return;
    }
    if (remember && !account.isEmpty())
        credentialStore->readPassword();
}

void ZmLoginWidget::onStoredPasswordRead(const QString &storedPassword, bool found)
{
    // Typing or a reset in the meantime wins over the stored value.
    if (!found || storedPassword.isEmpty() || !password.isEmpty() || !pageUi->loginPasswordText->text().isEmpty())
        return;
    password = storedPassword;
    if (currentPage == PageLogin)
        pageUi->loginPasswordText->setText(password);
}

// The settings store keeps the account and the switch only; the password goes
// to the key store. Without a key store the account alone is remembered.
void ZmLoginWidget::saveRemembered()
{
    QSettings settings;
    settings.setValue(kKeyPassword, QString());
    if (remember) {
        settings.setValue(kKeyAccount, account);
        settings.setValue(kKeyRemember, true);
        credentialStore->writePassword(password);
    } else {
        settings.setValue(kKeyAccount, QString());
        settings.setValue(kKeyRemember, false);
        credentialStore->removePassword();
    }
}

void ZmLoginWidget::track(ZmHttpRequest *&marker, ZmHttpRequest *request, TextSlot onReply, FailSlot onFail)
{
    marker = request;
    connect(request, &ZmHttpRequest::onSuccess, this, onReply);
    connect(request, &ZmHttpRequest::onFail, this, onFail);
}

bool ZmLoginWidget::acceptReply(const QString &reply, QJsonObject &object, TextSlot showError)
{
    object = parseObject(reply);
    if (isAccepted(object))
        return true;
    (this->*showError)(replyMessage(object));
    return false;
}

void ZmLoginWidget::showLoginError(const QString &text)
{
    pageUi->btnLogin->setText(QStringLiteral("登录"));
    pageUi->loginErrorWidget->setVisible(true);
    pageUi->labelLoginError->setText(text);
}

void ZmLoginWidget::onLoginClicked()
{
    account = pageUi->loginAccountText->text();
    password = pageUi->loginPasswordText->text();
    remember = pageUi->checkBoxRemember->isChecked();
    pageUi->loginErrorWidget->hide();

    if (account.isEmpty()) {
        showLoginError(tr("pls enter your account !"));
        return;
    }
    if (password.isEmpty()) {
        showLoginError(tr("pls enter your password !"));
        return;
    }
    if (loginRequest)
        return;

    saveRemembered();
    pageUi->btnLogin->setText(tr("Login..."));

    const int role = ZmAppConfig::instance().userInfo().type;
    const QString userType = userTypeName(role);
    if (userType.isEmpty()) {
        qCWarning(zmLoginLog) << "no sign-in for the role" << role;
        return;
    }
    track(loginRequest, apiAuthLogin(account, password, appKeyFor(role), userType, macId()),
          &ZmLoginWidget::onLoginReply, &ZmLoginWidget::onLoginFailed);
}

void ZmLoginWidget::onLoginReply(const QString &reply)
{
    loginRequest = nullptr;
    QJsonObject object;
    if (!acceptReply(reply, object, &ZmLoginWidget::showLoginError))
        return;
    const QJsonObject data = replyData(object);
    setApiToken(data.value(QStringLiteral("token")).toString());

    const QJsonObject verDet = data.value(QStringLiteral("verDet")).toObject();
    ZmAppUpdateInfo update;
    update.externalLink = verDet.value(QStringLiteral("externalLink")).toString();
    update.versionDesc = verDet.value(QStringLiteral("versionDesc")).toString();
    update.versionName = verDet.value(QStringLiteral("versionName")).toString();
    update.updateStatus = verDet.value(QStringLiteral("updateStatus")).toString().toInt(nullptr, 10);
    ZmAppConfig::instance().setUpdateInfo(update);

    ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    if (user.type == 3) {
        bool valid = false;
        const qint64 id = readUserId(data, QStringLiteral("uid"), &valid);
        if (!valid || !makeUid(id, user.type, &user.uid)) {
            refuseUserId();
            return;
        }
        user.id = int(id);
        user.name = QStringLiteral("admin_%1").arg(user.id);
        ZmAppConfig::instance().setUserInfo(user);
        requestSignalToken();
        return;
    }
    requestUserInfo();
}

void ZmLoginWidget::requestUserInfo()
{
    track(loginRequest, ZmAppConfig::instance().userInfo().type == 0 ? apiTeacherInfo() : apiStudentInfo(),
          &ZmLoginWidget::onUserInfoReply, &ZmLoginWidget::onLoginFailed);
}

void ZmLoginWidget::onUserInfoReply(const QString &reply)
{
    loginRequest = nullptr;
    QJsonObject object;
    if (!acceptReply(reply, object, &ZmLoginWidget::showLoginError))
        return;
    const QJsonObject data = replyData(object);
    ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    if (user.type == 1) {
        user.name = data.value(QStringLiteral("name")).toString();
        user.infoJson = reply;
    } else {
        user.name = data.value(QStringLiteral("firstName")).toString();
    }
    bool valid = false;
    const qint64 id = readUserId(data, QStringLiteral("id"), &valid);
    int uid = 0;
    if (!valid || !makeUid(id, user.type, &uid)) {
        refuseUserId();
        return;
    }
    user.profilePictureUrl = data.value(QStringLiteral("profilePictureUrl")).toString();
    user.id = int(id);
    user.uid = uid;
    ZmAppConfig::instance().setUserInfo(user);
    requestSignalToken();
}

void ZmLoginWidget::requestSignalToken()
{
    track(loginRequest, apiServeAgoraSign(ZmAppConfig::instance().userInfo().uid),
          &ZmLoginWidget::onSignalTokenReply, &ZmLoginWidget::onLoginFailed);
}

void ZmLoginWidget::onSignalTokenReply(const QString &reply)
{
    loginRequest = nullptr;
    const QString token = replyData(parseObject(reply)).value(QStringLiteral("token")).toString();
    if (token.isEmpty()) {
        showLoginError(QStringLiteral("Request Agora token failed "));
        return;
    }
    ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    user.agoraToken = token;
    ZmAppConfig::instance().setUserInfo(user);
    // The application deletes this window inside the dispatch: nothing after it.
    dispatchNull(QStringLiteral("APP_LOGIN_SUCCESS"));
}

// A user id whose account number would not fit: no signalling sign-in with
// a wrong number.
void ZmLoginWidget::refuseUserId()
{
    qCWarning(zmLoginLog) << "the server's user id does not fit an account number";
    showLoginError(QStringLiteral("%1 [%2]").arg(tr("Login failed"), QStringLiteral("invalid user id")));
}

void ZmLoginWidget::onLoginFailed(int errType, int errCode, const QString &err)
{
    loginRequest = nullptr;
    qCWarning(zmLoginLog) << "sign-in request failed:" << errType << errCode << err;
    showLoginError(QStringLiteral("%1 [%2]").arg(tr("Login failed"), err));
}

bool ZmLoginWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->widgetMain && event->type() == QEvent::Paint)
        paintBackground(ui->widgetMain);
    // The question's modal loop never runs inside the filter: it comes from
    // the event loop, once the press has been delivered.
    if (watched == ui->labelVersion && event->type() == QEvent::MouseButtonPress && !modeQuestionPending) {
        modeQuestionPending = true;
        QTimer::singleShot(0, this, &ZmLoginWidget::askEngineMode);
    }
    return ZmCommonDialog::eventFilter(watched, event);
}

void ZmLoginWidget::paintBackground(QWidget *target)
{
    if (backgroundDecoding.valid()) {
        background = backgroundDecoding.get();
        backgroundDecoding = std::shared_future<QImage>();
    }
    // As the style sheet drew it: at the top left corner, once, clipped to
    // the widget.
    const QRect area = QRect(QPoint(0, 0), background.size()).intersected(target->rect());
    if (area.isEmpty())
        return;
    QPainter painter(target);
    painter.drawImage(QRectF(area), background, QRectF(area));
}

void ZmLoginWidget::askEngineMode()
{
    const bool coreMode = getConfigValue(QStringLiteral("CoreMode")).toString() == QLatin1String("TRUE");
    const QString question = coreMode ? QStringLiteral("Do u want to change to the compatible mode ?")
                                      : QStringLiteral("Do u want to change to the core mode ?");
    QPointer<ZmLoginWidget> self(this);
    const bool yes = ZmMessageBox::ask(question);
    // The sign-in may have completed while the question was open: the
    // application has deleted this window then, and the answer is void.
    if (!self)
        return;
    modeQuestionPending = false;
    if (!yes)
        return;
    setConfigValue(QStringLiteral("CoreMode"), coreMode ? QStringLiteral("FALSE") : QStringLiteral("TRUE"));
    // The new engine applies at the next start.
    QTimer::singleShot(200, [] { dispatchNull(QStringLiteral("CLOSE_APP")); });
}

// ---- password reset ----

void ZmLoginWidget::onGetCodeClicked()
{
    if (codeRequest || tokenRequest)
        return;
    const QString phone = verifyUi->verifyPhoneNumTextedit->text();
    if (!phonePattern().match(phone).hasMatch()) {
        showVerifyError(QStringLiteral("手机号码格式不正确!"));
        return;
    }
    if (ZmHttpManager::instance()->token().isEmpty()) {
        // Sending a code needs an API token: sign in anonymously as a student first.
        track(tokenRequest, apiAuthLogin(QString(), QString(), appKeyFor(1), QStringLiteral("student"), macId()),
              &ZmLoginWidget::onTokenReply, &ZmLoginWidget::onTokenFailed);
        return;
    }
    track(codeRequest, apiServeSendCode(phone, false),
          &ZmLoginWidget::onSendCodeReply, &ZmLoginWidget::onSendCodeFailed);
}

void ZmLoginWidget::onTokenReply(const QString &reply)
{
    tokenRequest = nullptr;
    QJsonObject object;
    if (!acceptReply(reply, object, &ZmLoginWidget::showVerifyError))
        return;
    const QString token = replyData(object).value(QStringLiteral("token")).toString();
    if (token.isEmpty()) {
        // Asking again would only loop.
        showVerifyError(QStringLiteral("get token failed !"));
        return;
    }
    setApiToken(token);
    onGetCodeClicked();
}

void ZmLoginWidget::onTokenFailed(int errType, int errCode, const QString &err)
{
    tokenRequest = nullptr;
    qCWarning(zmLoginLog) << "anonymous sign-in failed:" << errType << errCode << err;
    showVerifyError(QStringLiteral("get token failed !"));
}

void ZmLoginWidget::onSendCodeReply(const QString &reply)
{
    codeRequest = nullptr;
    QJsonObject object;
    acceptReply(reply, object, &ZmLoginWidget::showVerifyError);
}

void ZmLoginWidget::onSendCodeFailed(int errType, int errCode, const QString &err)
{
    codeRequest = nullptr;
    qCWarning(zmLoginLog) << "code request failed:" << errType << errCode << err;
    showVerifyError(QStringLiteral("get verify code failed !"));
}

void ZmLoginWidget::onVerifyNextClicked()
{
    if (codeRequest)
        return;
    if (!phonePattern().match(verifyUi->verifyPhoneNumTextedit->text()).hasMatch()) {
        showVerifyError(QStringLiteral("手机号码格式不正确!"));
        return;
    }
    static const QRegularExpression codePattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,6}")));
    if (!codePattern.match(verifyUi->verifyCodeTextedit->text()).hasMatch()) {
        showVerifyError(QStringLiteral("请输入6位数字验证码!"));
        return;
    }
    setPage(PageResetPassword);
}

void ZmLoginWidget::onSubmitPasswordClicked()
{
    if (resetRequest)
        return;
    const QString newPassword = resetUi->passwordTextedit_1->text();
    static const QRegularExpression passwordPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{6,16}")));
    if (!passwordPattern.match(newPassword).hasMatch()) {
        showResetError(QStringLiteral("请输入6-16位字母和数字密码！"));
        return;
    }
    if (resetUi->passwordTextedit_2->text() != newPassword) {
        showResetError(QStringLiteral("两次输入的密码不一致！"));
        return;
    }
    track(resetRequest,
          apiServeStudentFindPass(verifyUi->verifyPhoneNumTextedit->text(), getMd5Hex(newPassword),
                                  verifyUi->verifyCodeTextedit->text()),
          &ZmLoginWidget::onResetReply, &ZmLoginWidget::onResetFailed);
}

void ZmLoginWidget::onResetReply(const QString &reply)
{
    resetRequest = nullptr;
    QJsonObject object;
    if (!acceptReply(reply, object, &ZmLoginWidget::showResetError))
        return;
    account = verifyUi->verifyPhoneNumTextedit->text();
    password = resetUi->passwordTextedit_1->text();
    setPage(PageLogin);
}

void ZmLoginWidget::onResetFailed(int errType, int errCode, const QString &err)
{
    resetRequest = nullptr;
    qCWarning(zmLoginLog) << "password reset failed:" << errType << errCode << err;
    showResetError(QStringLiteral("验证码错误！"));
}

void ZmLoginWidget::showVerifyError(const QString &text)
{
    verifyUi->btnVerifyError->show();
    verifyUi->labelVerifyError->show();
    verifyUi->labelVerifyError->setText(text);
}

void ZmLoginWidget::showResetError(const QString &text)
{
    resetUi->btnPasswordError->show();
    resetUi->labelPasswordError->show();
    resetUi->labelPasswordError->setText(text);
}
