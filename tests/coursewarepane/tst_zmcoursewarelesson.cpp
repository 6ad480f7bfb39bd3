/*
 * Runs one lesson across two processes and checks that the pupil's pane follows the teacher's. The
 * setup starts the relay, logs the teacher in and launches the pupil, whose standard output is
 * collected line by line in `m_lines`. The test then works the teacher's widgets, waits for the
 * local page or shape signal, and polls the collected lines for the pupil's matching report. The
 * steps build on each other: the stroke is drawn on the page and step that the earlier clicks
 * reached.
 */
#include "zmtestmain.h"

#include "../webview/webviewtestutil.h"

#include "../sipra/relayschool.h"
#include "panetestutil.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "ui_zmcoursewareview.h"
#include "utils/zmcommon.h"
#include "view/classroom/courseware/zmcoursewarecodec.h"
#include "view/classroom/courseware/zmcoursewareview.h"
#include "view/classroom/web/webview/zmwebviewbase.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"

#include <kaliveengine.h>

#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>

#include <memory>

namespace {

// Delivers the event synchronously, so its effects can be checked right after the call. `buttons`
// is the state after the event, which is why a release passes `Qt::NoButton`.
void mouse(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

// A teacher (this process) and a pupil (zmcoursewarepane_peer) in one lesson,
// connected through the local relay; the live engine runs in its test mode.
class TestZmCoursewareLesson : public QObject, private RelaySchool
{
    Q_OBJECT

private:
    QProcess m_pupil;
    // Everything the pupil has printed so far, oldest first. It is not cleared between waits.
    QStringList m_lines;

    // Searches the whole history, so a line that arrived before the call counts too, and a report
    // the pupil repeats cannot be told from its first one.
    bool pupilSays(const QString &line, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (m_lines.contains(line))
                return true;
            // A pupil that has ended will print nothing more, so there is no point in using up the
            // timeout.
            if (m_pupil.state() == QProcess::NotRunning)
                break;
            // Waiting this way runs the event loop, which lets the reader connected in
            // `initTestCase` fill `m_lines`.
            QTest::qWait(50);
        }
        qWarning() << "pupil said" << m_lines;
        return m_lines.contains(line);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startSchool());
        // Must be set before the pupil starts, because a child process inherits the environment of
        // its parent at launch.
        qputenv("ZM_SIGNAL_RELAY_URL", url().toString().toUtf8());
        KaLiveEngineManager::instance().setTestMode(true);
        // The lesson's material on disk, as the material manager leaves it.
        QVERIFY(PaneTest::copyTree(QStringLiteral(ZM_DEMO_COURSEWARE), getMaterialPath() + "/1"));

        PaneTest::setClass(0);
        const QString account = QString::number(PaneTest::TeacherUid);
        ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
        session.init("zemiko-test", token(account), {"teacher", "WIN32", account, "Debian 12", QString(), "3.4.3"});
        // The spy has to exist before the login, or an early join signal would go unseen.
        QSignalSpy joined(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        session.loginSignalChannel(QStringLiteral("room-5001"), QStringLiteral("unused"));
        QVERIFY(joined.wait(10000));

        // The pupil's error output goes straight to the test's own, which leaves standard output
        // for the report lines alone.
        m_pupil.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_pupil, &QProcess::readyReadStandardOutput, this, [this] {
            // One notification may carry several lines or only part of one; an unfinished line
            // stays buffered until its line break arrives.
            while (m_pupil.canReadLine())
                m_lines << QString::fromUtf8(m_pupil.readLine()).trimmed();
        });
        m_pupil.start(QStringLiteral(ZM_PANE_PEER), {token(QString::number(PaneTest::StudentUid)), QStringLiteral(ZM_DEMO_COURSEWARE)});
        QVERIFY(m_pupil.waitForStarted(30000));
        QVERIFY(pupilSays("joined"));
        // The pupil's pane loads and shows the first page by itself.
        QVERIFY(pupilSays("page 1 0", 120000));
    }

    void cleanupTestCase()
    {
        // Asks the pupil to quit, kills it only after 30 s, and waits once more so that the
        // process is gone before the relay stops. A pupil that never started is skipped.
        if (m_pupil.state() != QProcess::NotRunning) {
            m_pupil.write("quit\n");
            if (!m_pupil.waitForFinished(30000))
                m_pupil.kill();
            m_pupil.waitForFinished(5000);
        }
        stopSchool();
    }

    void pupilFollowsPagesAndDrawing()
    {
        ZmCoursewareView teacher;
        teacher.resize(1024, 868);
        teacher.show();
        QVERIFY(QTest::qWaitForWindowExposed(&teacher));
        QSignalSpy pages(teacher.webView(), &ZmWebViewBase::onPageInfo);
        teacher.form()->btnPPT->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 120000);
        // The values are page count, page and step: four pages, page 1, step 0.
        QCOMPARE(pages.takeFirst(), QVariantList({4, 1, 0}));

        // Page field: page 3.
        teacher.form()->lineEditPage->setText("3");
        // `setText` does not emit `returnPressed`, so the signal is raised by hand.
        emit teacher.form()->lineEditPage->returnPressed();
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 60000);
        QCOMPARE(pages.takeFirst(), QVariantList({4, 3, 0}));
        QVERIFY(pupilSays("page 3 0"));

        // Next button: the next step of page 3.
        teacher.form()->btnNextPage->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 60000);
        QCOMPARE(pages.takeFirst(), QVariantList({4, 3, 1}));
        QVERIFY(pupilSays("page 3 1"));

        // The pen opens the layer everywhere; a stroke drawn here appears there.
        teacher.form()->btnPen->click();
        ZmCoursewareCanvas *canvas = teacher.paintView()->canvas();
        QVERIFY(canvas->paintEnabled());
        QSignalSpy shapes(canvas, &ZmCoursewareCanvas::onCanvasShape);
        const QPoint start(300, 200);
        mouse(canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, QPoint(340, 230), Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, QPoint(380, 260), Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, QPoint(380, 260), Qt::NoButton);
        // Press, two moves and release make one shape, reported once.
        QCOMPARE(shapes.count(), 1);
        const QSize size = teacher.paintView()->size();
        QPoint expected;
        // The pupil receives the start point as four-decimal text, which can cost a pixel, so the
        // expected point takes the same trip through the codec instead of using (300, 200)
        // directly.
        QVERIFY(ZmCoursewareCodec::decodeStrokePoint(ZmCoursewareCodec::encodePoint(start, size), size, &expected));
        QVERIFY(pupilSays(QStringLiteral("shapes 3 1 %1,%2 %3x%4")
                              .arg(expected.x())
                              .arg(expected.y())
                              .arg(size.width())
                              .arg(size.height())));
    }
};

ZM_WEBENGINE_TEST_MAIN(TestZmCoursewareLesson)
#include "tst_zmcoursewarelesson.moc"
