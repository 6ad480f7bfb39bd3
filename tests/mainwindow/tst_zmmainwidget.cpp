#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoravideomanager.h"
#include "ui_zmmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/material/zmmaterialwidget.h"
#include "view/main/zmmainwidget.h"
#include "view/main/zmmainwidgetmanager.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/zmtooltipview.h"

#include <kaliveengine.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTranslator>
#include <QUrl>

#include <memory>

namespace {

qint64 g_now = 1000000;
qint64 fakeNow()
{
    return g_now;
}

void setUser(int type, const QString &token, const QString &name = QStringLiteral("Ada <b>Lane</b>"))
{
    ZmAppUserInfo user;
    user.type = type;
    user.id = 25;
    user.uid = 200;
    user.name = name;
    user.agoraToken = token;
    ZmAppConfig::instance().setUserInfo(user);
}

void setOffer(const QString &versionName, const QString &link)
{
    ZmAppUpdateInfo info;
    info.versionName = versionName;
    info.externalLink = link;
    ZmAppConfig::instance().setUpdateInfo(info);
}

} // namespace

// The main window on its own: the update check, the start of the live class,
// the tips, the start page by role and the one-time cache clearing.
class TestZmMainWidget : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;
    int closeApps = 0;
    void onCloseApp(const QString &, const RmAny &) { ++closeApps; }

public slots:
    void openUrl(const QUrl &url) { opened << url; }

private:
    QStringList m_questions;
    bool m_answer = false;

    static QString artefactDir()
    {
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/mainwindow");
        QDir().mkpath(dir);
        return dir;
    }

    bool engineStarted() const { return ZmAgoraLiveManager::instance().videoManager()->engine() != nullptr; }

private slots:
    void initTestCase()
    {
        KaLiveEngineManager::instance().setTestMode(true);
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        ZmTest::answerQuestions([this](const QString &text) {
            m_questions << text;
            return m_answer;
        });
        RmEventDispatcher::instance().registEvent(QStringLiteral("CLOSE_APP"), &TestZmMainWidget::onCloseApp, this);
        // The cache clearing has run for this version unless a test asks otherwise.
        setConfigValue(QStringLiteral("clearCaches"), QStringLiteral("3.4.3"));
    }

    void cleanupTestCase()
    {
        RmEventDispatcher::instance().removeEvent(QStringLiteral("CLOSE_APP"), &TestZmMainWidget::onCloseApp, this);
        ZmTest::answerQuestions(nullptr);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void init()
    {
        m_questions.clear();
        m_answer = false;
        opened.clear();
        closeApps = 0;
        setOffer(QString(), QString());
    }

    // A token without the application id: logged, the engine is not started
    // (runs first: nothing has started it).
    void tokenWithoutColon()
    {
        setUser(0, QStringLiteral("no-colon-token"));
        ZmMainWidget window;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("signalling token carries no application id"));
        QVERIFY(!window.initLiveManager());
        QVERIFY(!engineStarted());
        setUser(0, QStringLiteral("1::x"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("signalling token carries no application id"));
        QVERIFY(!window.initLiveManager());
        QVERIFY(!engineStarted());
    }

    // Yes: the link opens, the program closes 200 ms later, the live class is
    // not started. (Runs before anything else starts the engine.)
    void updateYesQuitsWithoutInit()
    {
        QVERIFY(!engineStarted());
        setUser(0, QStringLiteral("1:zemiko:secret"));
        setOffer(QStringLiteral("zemiko_3.4.4"), QStringLiteral("https://updates.example.invalid/setup.exe"));
        m_answer = true;
        ZmMainWidget window;
        QTRY_COMPARE(m_questions.size(), 1);
        QCOMPARE(opened, QList<QUrl>{QUrl("https://updates.example.invalid/setup.exe")});
        QTRY_COMPARE(closeApps, 1);
        QVERIFY(!engineStarted());


        // A link that is not a web address is not opened; the program goes
        // on and starts the live class.
        opened.clear();
        closeApps = 0;
        m_questions.clear();
        setOffer(QStringLiteral("zemiko_3.4.4"), QStringLiteral("file:///etc/passwd"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("update link refused"));
        window.checkUpdate();
        QCOMPARE(m_questions.size(), 1);
        QVERIFY(opened.isEmpty());
        QVERIFY(engineStarted());
        QCOMPARE(closeApps, 0);
    }

    void versionTable_data()
    {
        QTest::addColumn<QString>("versionName");
        QTest::addColumn<bool>("newer");
        QTest::newRow("3.4.4") << "zemiko_3.4.4" << true;
        QTest::newRow("3.10.0") << "zemiko_teacher_3.10.0" << true;
        QTest::newRow("3.4.3.0") << "3.4.3.0" << true;
        QTest::newRow("3.4.3") << "zemiko_3.4.3" << false;
        QTest::newRow("3.4.2") << "zemiko_3.4.2" << false;
        QTest::newRow("letters") << "zemiko_beta" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing _") << "zemiko_3.4.4_" << false;
    }

    // Only a newer last part asks; a no starts the live class as usual.
    void versionTable()
    {
        QFETCH(QString, versionName);
        QFETCH(bool, newer);
        QCOMPARE(ZmMainWidget::isNewerVersion(versionName), newer);

        setUser(0, QStringLiteral("1:zemiko:secret"));
        setOffer(versionName, QStringLiteral("https://updates.example.invalid/setup.exe"));
        ZmMainWidget window;
        // The check the window posts for itself (a question's own event loop
        // would deliver it anyway).
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
        QCOMPARE(m_questions, newer ? QStringList{"new version need to upadte,do it right now?"} : QStringList());
        QVERIFY(opened.isEmpty());
        QVERIFY(engineStarted());
        QCOMPARE(ZmAgoraLiveManager::instance().clientInfo().userId, QStringLiteral("200"));
        QCOMPARE(ZmAgoraLiveManager::instance().clientInfo().buildVersion, QStringLiteral("3.4.3"));
    }

    // Six tips leave five (the oldest goes at once); expired tips go and the
    // rest move up.
    void toastStack()
    {
        setUser(0, QStringLiteral("1:zemiko:secret"));
        ZmMainWidget::Options options;
        options.tipsNow = &fakeNow;
        ZmMainWidget window(nullptr, options);
        window.resize(1000, 700);
        for (int i = 0; i < 6; ++i) {
            if (i == 3)
                g_now += 2000;
            RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_SHOW_TOOLTIPS"),
                                                        RmAny(QStringLiteral("tip %1").arg(i)));
        }
        QVector<ZmToolTipView *> toasts = window.toasts();
        QCOMPARE(toasts.size(), 5);
        QCOMPARE(toasts.first()->text(), QStringLiteral("tip 1"));
        QCOMPARE(toasts.last()->text(), QStringLiteral("tip 5"));
        const int h = toasts.first()->height();
        const int w = toasts.first()->width();
        for (int i = 0; i < toasts.size(); ++i)
            QCOMPARE(toasts.at(i)->pos(), QPoint(1000 / 2 - w / 2 + 90, i * (h + 20) + 100));

        // Tips 1 and 2 expire; 3, 4 and 5 move to the top places.
        g_now += 1500;
        QTRY_COMPARE(window.toasts().size(), 3);
        toasts = window.toasts();
        QCOMPARE(toasts.first()->text(), QStringLiteral("tip 3"));
        for (int i = 0; i < toasts.size(); ++i)
            QCOMPARE(toasts.at(i)->pos().y(), i * (h + 20) + 100);
        g_now += 5000;
        QTRY_COMPARE(window.toasts().size(), 0);
    }

    // The user's name and the tips come from outside: shown as one line of
    // plain text, cut to what the window shows (a name of megabytes would
    // cost the label seconds).
    void longTextsCut_data()
    {
        QTest::addColumn<bool>("tip"); // false: the user's name
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString x300(300, QLatin1Char('x'));
        const QString x200(200, QLatin1Char('x'));
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("name, long") << false << QString(4000000, QLatin1Char('x')) << x200 + ellipsis;
        QTest::newRow("name, at the limit") << false << x200 << x200;
        QTest::newRow("name, lines") << false << QStringLiteral("Ada\nLane") << QStringLiteral("Ada Lane");
        QTest::newRow("tip, long") << true << QString(4000000, QLatin1Char('x')) << x300 + ellipsis;
        QTest::newRow("tip, at the limit") << true << x300 << x300;
        QTest::newRow("tip, lines") << true << QStringLiteral("a\r\nb") << QStringLiteral("a  b");
    }
    void longTextsCut()
    {
        QFETCH(bool, tip);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        setUser(0, QStringLiteral("1:zemiko:secret"), tip ? QStringLiteral("Ada") : text);
        ZmMainWidget::Options options;
        options.tipsNow = &fakeNow;
        ZmMainWidget window(nullptr, options);
        if (!tip) {
            QCOMPARE(window.form()->txtUserName->text(), shown);
            QCOMPARE(window.form()->txtUserName->textFormat(), Qt::PlainText);
            return;
        }
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_SHOW_TOOLTIPS"), RmAny(text));
        QCOMPARE(window.toasts().size(), 1);
        QCOMPARE(window.toasts().first()->text(), shown);
    }

    void startPageByRole_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("afterAvatar");
        QTest::newRow("teacher") << 0 << "pageCourse" << "pageCourse";
        QTest::newRow("student") << 1 << "pageCourse" << "pageUserInfo";
        QTest::newRow("supervisor") << 3 << "pageJianKe" << "pageJianKe";
    }

    // The start page, the header, and the profile page only for students;
    // a picture of each role's window is kept.
    void startPageByRole()
    {
        QFETCH(int, role);
        QFETCH(QString, page);
        QFETCH(QString, afterAvatar);
        setUser(role, QStringLiteral("1:zemiko:secret"));
        ZmMainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Ui::ZmMainWidget *form = window.form();
        QCOMPARE(form->stakedWidget->currentWidget()->objectName(), page);
        QCOMPARE(form->txtUserName->text(), QStringLiteral("Ada <b>Lane</b>"));
        QCOMPARE(form->txtUserName->textFormat(), Qt::PlainText);
        // The supervisor's course list loads at once, behind its loading overlay.
        if (role != 3)
            QVERIFY(form->loadingWidget->isHidden());
        QVERIFY(form->btnLesson->isChecked());
        QVERIFY(window.manager()->lessonList());
        QVERIFY(window.grab().save(artefactDir() + QStringLiteral("/main-role%1.png").arg(role)));

        auto *avatar = form->avatarWidget->findChild<ZmNetworkImagerViewer *>();
        QVERIFY(avatar);
        QTest::mouseClick(avatar, Qt::LeftButton);
        QCOMPARE(form->stakedWidget->currentWidget()->objectName(), afterAvatar);

        // " Materials" shows the materials window and hides it again.
        QVERIFY(window.materialWidget()->isHidden());
        form->btnMaterial->click();
        QVERIFY(window.materialWidget()->isVisible());
        form->btnMaterial->click();
        QVERIFY(window.materialWidget()->isHidden());
    }

    // The quit question in the QObject context; only yes closes.
    void quitQuestion()
    {
        setUser(0, QStringLiteral("1:zemiko:secret"));
        ZmMainWidget window;
        window.form()->btnClose->click();
        QCOMPARE(m_questions, QStringList{"Do you want to quit the platform ?"});
        QCOMPARE(closeApps, 0);
        m_answer = true;
        window.form()->btnClose->click();
        QCOMPARE(closeApps, 1);

        // The Chinese catalogue gives the question in the QObject context.
        QTranslator cn;
        QVERIFY(cn.load(QStringLiteral(":/language_CN.qm")));
        QCoreApplication::installTranslator(&cn);
        m_questions.clear();
        m_answer = false;
        window.form()->btnClose->click();
        QCoreApplication::removeTranslator(&cn);
        QCOMPARE(m_questions, QStringList{QStringLiteral("是否退出平台？")});
    }

    // Window titles that no text of the program gives in Chinese stay as
    // they are: the catalogue has no entry for them.
    void catalogueLeavesFormTitles()
    {
        QTranslator cn;
        QVERIFY(cn.load(QStringLiteral(":/language_CN.qm")));
        for (const char *context : {"ZmLessPreviewWidget", "ZmMaterialPreviewView", "ZmToolTipView",
                                    "ZmVideoListWidget", "ZmVideoViewer"})
            QVERIFY2(cn.translate(context, "Form").isEmpty(), context);
        // The entries next to them stay.
        QCOMPARE(cn.translate("ZmToolTipView", "Tips"), QStringLiteral("提示"));
        QCOMPARE(cn.translate("QObject", "Do you want to quit the platform ?"), QStringLiteral("是否退出平台？"));
    }

    // The unpacked materials are deleted on the first showing for a version,
    // never again.
    void clearCachesOnce()
    {
        setUser(0, QStringLiteral("1:zemiko:secret"));
        setConfigValue(QStringLiteral("clearCaches"), QString());
        const QString stale = getMaterialPath() + QStringLiteral("/7/template.html");
        QVERIFY(QDir().mkpath(QFileInfo(stale).absolutePath()));
        QFile f(stale);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
        f.close();

        ZmMainWidget window;
        window.show();
        QTRY_COMPARE(getConfigValue(QStringLiteral("clearCaches")).toString(), QStringLiteral("3.4.3"));
        QVERIFY(!QFileInfo::exists(stale));

        // Later showings find the setting written and leave new files alone.
        QVERIFY(QDir().mkpath(QFileInfo(stale).absolutePath()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
        f.close();
        window.hide();
        window.show();
        window.clearCachesOnce();
        QCoreApplication::processEvents();
        QVERIFY(QFileInfo::exists(stale));
    }
};

ZM_TEST_MAIN(TestZmMainWidget)
#include "tst_zmmainwidget.moc"
