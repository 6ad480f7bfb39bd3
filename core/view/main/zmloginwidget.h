#pragma once

#include "view/zmcommondialog.h"

#include <QImage>
#include <QList>
#include <QString>

#include <future>

class QJsonObject;
class ZmCredentialStore;
class ZmHttpRequest;

namespace Ui {
class ZmLoginWidget;
class ZmLoginPage;
class ZmLoginVerifyPage;
class ZmLoginResetPage;
}

// The window's style rule for the family of all its texts: the family that
// stands in for the style sheets' family on this system (QFont::substitute of
// it, the family itself where none does), named in the sheet only when the
// name stays one quoted name there; else the style sheets' family as before.
QString loginFontFamilyRule(const QString &standIn);

// The first window of the program. Signs a user of the installation's role in
// (account login, user information, signalling token), fills the session state
// and announces APP_LOGIN_SUCCESS; a student may reset the password by phone
// code on the two further pages. The application deletes the window inside the
// APP_LOGIN_SUCCESS and CLOSE_APP dispatches, so nothing of the window is
// touched after either.
class ZmLoginWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmLoginWidget(QWidget *parent = nullptr);
    ~ZmLoginWidget() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Page { PageLogin = 0, PageVerify = 1, PageResetPassword = 2 };

    void setPage(int page);
    // The two password-reset pages are made the first time they are shown:
    // most starts never show them.
    void ensureVerifyPage();
    void ensureResetPage();
    void loadRemembered();
    void saveRemembered();
    // The device id kept in the settings file (made once).
    static QString macId();
    void onStoredPasswordRead(const QString &storedPassword, bool found);
    void showLoginError(const QString &text);

    using TextSlot = void (ZmLoginWidget::*)(const QString &);
    using FailSlot = void (ZmLoginWidget::*)(int errType, int errCode, const QString &err);
    // Keeps request as the pending marker and routes its outcome to the two slots.
    void track(ZmHttpRequest *&marker, ZmHttpRequest *request, TextSlot onReply, FailSlot onFail);
    // Parses reply into object; a refusal shows its "msg" through showError and gives false.
    bool acceptReply(const QString &reply, QJsonObject &object, TextSlot showError);

    // sign-in chain
    void onLoginClicked();
    void onLoginReply(const QString &reply);
    void requestUserInfo();
    void onUserInfoReply(const QString &reply);
    void requestSignalToken();
    void onSignalTokenReply(const QString &reply);
    void onLoginFailed(int errType, int errCode, const QString &err);
    void refuseUserId();
    void askEngineMode();

    // password reset
    void onGetCodeClicked();
    void onTokenReply(const QString &reply);
    void onTokenFailed(int errType, int errCode, const QString &err);
    void onSendCodeReply(const QString &reply);
    void onSendCodeFailed(int errType, int errCode, const QString &err);
    void onVerifyNextClicked();
    void onSubmitPasswordClicked();
    void onResetReply(const QString &reply);
    void onResetFailed(int errType, int errCode, const QString &err);
    void showVerifyError(const QString &text);
    void showResetError(const QString &text);

    // The background picture of the form, decoded on the start-up worker
    // while the form is built, and painted from the first paint on.
    std::shared_future<QImage> backgroundDecoding;
    QImage background;
    void paintBackground(QWidget *target);
    // The window's icon, read on the start-up worker; set once it is there.
    std::shared_future<QList<QImage>> iconDecoding;
    void applyWindowIcon();

    Ui::ZmLoginWidget *ui = nullptr;
    Ui::ZmLoginPage *pageUi = nullptr;
    Ui::ZmLoginVerifyPage *verifyUi = nullptr;
    Ui::ZmLoginResetPage *resetUi = nullptr;
    int currentPage = PageLogin;
    QString account;
    QString password;
    bool remember = false;
    bool rememberLoaded = false;
    // Markers of pending requests; the requests delete themselves.
    ZmHttpRequest *loginRequest = nullptr;
    ZmHttpRequest *codeRequest = nullptr;
    ZmHttpRequest *resetRequest = nullptr;
    ZmHttpRequest *tokenRequest = nullptr;
    ZmCredentialStore *credentialStore = nullptr;
    bool modeQuestionPending = false; // the engine-mode question is asked or about to be
};
