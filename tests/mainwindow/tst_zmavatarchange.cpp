// A student changes the avatar against the local school services: the
// picture is uploaded, the profile is saved, and the profile page, the main
// window's header and the student's lesson cards show it at once and after
// a new sign-in. Screenshots go to <build>/tests/mainwindow/.
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "devschool.h"
#include "devschoolapi.h"
#include "devschoolstorage.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/zmlessonlistitem.h"
#include "view/main/zmloginwidget.h"
#include "view/main/zmmainwidget.h"
#include "view/main/zmmodifyavatarwidget.h"
#include "view/main/zmuserinfodelegate.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/zmpictureloader.h"

#include <kaliveengine.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <memory>

namespace {
// Id the local services give the account "student". signIn() checks it after the login, and
// ownCardAvatars() uses it to find the student among a lesson's members.
const int kStudent = 26;

// Samples only the centre pixel, (80, 80) for a 160 x 160 picture. The limits leave room for small
// colour shifts from scaling or encoding. A null view or one without a picture counts as not red,
// so the waits can poll this before anything has loaded.
bool isRed(const ZmNetworkImagerViewer *view)
{
    if (!view || !view->hasPicture())
        return false;
    const QImage image = view->picture();
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
} // namespace

// One test slot runs the whole story, because each step needs the state the one before left: sign
// in, pick, save, check, sign in again, check. The helpers work on m_window, so signIn() has to
// come before them.
class TestZmAvatarChange : public QObject
{
    Q_OBJECT

public:
    void onSignedIn(const QString &, const RmAny &) { m_signedIn = true; }

private:
    // Declared before m_window and so destroyed after it: the services outlive the window that
    // talks to them.
    std::unique_ptr<DevSchool> m_school;
    std::unique_ptr<ZmMainWidget> m_window;
    QTemporaryDir m_dir;
    // Texts of the questions the program asked, in order, as recorded by the handler set in
    // initTestCase().
    QStringList m_asked;
    bool m_signedIn = false;

    static QString artefactDir()
    {
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/mainwindow");
        QDir().mkpath(dir);
        return dir;
    }

    void signIn()
    {
        // Without this reset the second sign-in would pass its wait on the flag left by the first.
        m_signedIn = false;
        // A fresh record replaces the previous user, so the id and picture address checked after
        // the login come from the services and not from the earlier run.
        ZmAppUserInfo role;
        role.type = 1; // the installation's role: student
        ZmAppConfig::instance().setUserInfo(role);
        auto login = std::make_unique<ZmLoginWidget>();
        login->show();
        login->findChild<QLineEdit *>("loginAccountText")->setText("student");
        login->findChild<QLineEdit *>("loginPasswordText")->setText("student123");
        login->findChild<QPushButton *>("btnLogin")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_signedIn, 60000);
        QCOMPARE(ZmAppConfig::instance().userInfo().id, kStudent);
        m_window = std::make_unique<ZmMainWidget>(nullptr);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    ZmNetworkImagerViewer *header() const { return m_window->form()->avatarWidget->findChild<ZmNetworkImagerViewer *>(); }
    ZmUserInfoDelegate *profile() const { return m_window->userInfoDelegate(); }

    // The student's own avatar on every card that shows the student.
    QList<ZmNetworkImagerViewer *> ownCardAvatars() const
    {
        QList<ZmNetworkImagerViewer *> own;
        for (ZmLessonListItem *card : m_window->findChildren<ZmLessonListItem *>())
            for (const ZmAppUserInfo &m : card->lessonInfo().members)
                if (m.type != 0 && m.id == kStudent && card->avatarView(2))
                    own << card->avatarView(2);
        return own;
    }

    void expectEverywhere(const QString &shot, bool cards)
    {
        QTRY_VERIFY_WITH_TIMEOUT(isRed(header()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(isRed(profile()->avatarViewer()), 60000);
        if (cards) {
            // The cards arrive some time after the window shows. Without this wait an empty list
            // would let the loop below pass without checking anything.
            QTRY_VERIFY_WITH_TIMEOUT(!ownCardAvatars().isEmpty(), 60000);
            for (ZmNetworkImagerViewer *v : ownCardAvatars())
                QTRY_VERIFY_WITH_TIMEOUT(isRed(v), 60000);
        }
        QVERIFY(m_window->grab().save(artefactDir() + QStringLiteral("/avatar-") + shot + QStringLiteral("-lessons.png")));
        m_window->form()->stakedWidget->setCurrentWidget(m_window->form()->pageUserInfo);
        QVERIFY(m_window->grab().save(artefactDir() + QStringLiteral("/avatar-") + shot + QStringLiteral("-profile.png")));
        // Leaves the lessons page in front again, the page the first grab of a later call expects.
        m_window->form()->stakedWidget->setCurrentWidget(m_window->form()->pageCourse);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        KaLiveEngineManager::instance().setTestMode(true);
        m_school = std::make_unique<DevSchool>(DevSchool::Options());
        QVERIFY(m_school->start());
        DevSchoolApi *api = m_school->module<DevSchoolApi>();
        QJsonObject options{{"appMode", "2"},
                            {"organization", "zemiko"},
                            {"url", m_school->apiBaseUrl()},
                            {"caCertificates", m_school->caCertificatePath()},
                            {"materialHost", QUrl(m_school->httpsBaseUrl()).authority()},
                            {"appKeyStudent", api->appKey(QStringLiteral("student"))}};
        // Has to run before setStartupOptions(), which is given the finished set.
        m_school->module<DevSchoolStorage>()->addClientOptions(options, m_school->baseUrl());
        ZmAppConfig::instance().setStartupOptions(options);
        setApiBaseUrl(m_school->apiBaseUrl());
        // Marks the one-time cache clearing as already done for this version, so the main window
        // does not start it during the test.
        setConfigValue(QStringLiteral("clearCaches"), QStringLiteral("3.4.3"));
        // Records each question and answers no, so no message box waits for a user.
        ZmTest::answerQuestions([this](const QString &text) {
            m_asked << text;
            return false;
        });
        RmEventDispatcher::instance().registEvent("APP_LOGIN_SUCCESS", &TestZmAvatarChange::onSignedIn, this);
    }

    void cleanupTestCase()
    {
        RmEventDispatcher::instance().removeEvent("APP_LOGIN_SUCCESS", &TestZmAvatarChange::onSignedIn, this);
        m_window.reset();
        // The handler captures this, so it is removed before the test object goes.
        ZmTest::answerQuestions(nullptr);
    }

    void changeShowsEverywhereNowAndAfterANewSignIn()
    {
        signIn();
        QVERIFY(!header()->hasPicture());
        // A picture whose file name would break a style sheet.
        QImage picture(160, 160, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QString file = m_dir.path() + QStringLiteral("/my (face)'s.png");
        QVERIFY(picture.save(file, "PNG"));

        QString uploaded;
        // The picker runs inside the click on btnModifyAvatar below, which is why uploaded can be
        // checked right after it. On a timeout it returns an empty name and uploaded stays empty.
        profile()->setAvatarPicker([&] {
            ZmModifyAvatarWidget editor;
            editor.setLocalImage(file);
            editor.show();
            auto *preview = editor.findChild<ZmNetworkImagerViewer *>();
            // qWaitFor() and not a QTRY macro: those leave with a bare return, which a lambda
            // returning QString cannot have.
            if (!QTest::qWaitFor([&] { return preview->hasPicture(); }, 30000))
                return QString();
            editor.grab().save(artefactDir() + QStringLiteral("/avatar-editor.png"));
            editor.findChild<QPushButton *>("btnSave")->click();
            if (!QTest::qWaitFor([&] { return !editor.isVisible(); }, 60000))
                return QString();
            uploaded = editor.remoteName();
            return uploaded;
        });
        m_window->form()->stakedWidget->setCurrentWidget(m_window->form()->pageUserInfo);
        m_window->findChild<QPushButton *>("btnModifyAvatar")->click();
        QVERIFY2(!uploaded.isEmpty(), qPrintable(m_asked.join('|')));
        QTRY_VERIFY_WITH_TIMEOUT(isRed(profile()->avatarViewer()), 60000);
        // Picking changes only the profile page's preview; the header follows once the profile is
        // saved.
        QVERIFY(!isRed(header())); // not saved yet
        // Drops earlier texts, so the comparison below holds only if saving asks exactly this one
        // question.
        m_asked.clear();
        m_window->findChild<QPushButton *>("btnSave")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_asked, QStringList{QStringLiteral("个人信息修改成功!")}, 60000);
        QCOMPARE(ZmAppConfig::instance().userInfo().profilePictureUrl, uploaded);
        m_window->form()->stakedWidget->setCurrentWidget(m_window->form()->pageCourse);
        expectEverywhere(QStringLiteral("changed"), true);

        // A new run: signed in again, nothing in the picture cache.
        m_window.reset();
        // With the cached files gone, a red picture after the next sign-in has to be fetched again
        // from the services.
        QDir(ZmPictureLoader::instance()->options().cacheDir).removeRecursively();
        signIn();
        QCOMPARE(ZmAppConfig::instance().userInfo().profilePictureUrl, uploaded);
        expectEverywhere(QStringLiteral("after-restart"), true);
    }
};

ZM_TEST_MAIN(TestZmAvatarChange)
#include "tst_zmavatarchange.moc"
