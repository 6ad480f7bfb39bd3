// The screen scale read straight from the X server, before any Qt
// application runs, matches what Qt's X11 platform reports for the screen.
// Runs under Xvfb (once at its default size, once at 144 dpi).
#include "zmtestmain.h"

#include "zmapp.h"

#include <QGuiApplication>
#include <QScreen>

class TestZmScreenScale : public QObject
{
    Q_OBJECT
private slots:
    void readsWhatQtReports()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        double ratio = 0;
        QVERIFY(x11PrimaryScreenRatio(&ratio));
        const double qtRatio = screen->logicalDotsPerInch() / 96.0 * screen->devicePixelRatio();
        QVERIFY2(qAbs(ratio - qtRatio) < 1e-6, qPrintable(QStringLiteral("%1 against %2").arg(ratio).arg(qtRatio)));
        QCOMPARE(scaleFactorForRatio(ratio), scaleFactorForRatio(qtRatio));
        const QByteArray expectFactor = qgetenv("ZM_EXPECT_SCALE_FACTOR");
        if (!expectFactor.isEmpty())
            QVERIFY(qAbs(scaleFactorForRatio(ratio) - expectFactor.toFloat()) < 1e-6f);
    }
};

ZM_TEST_MAIN(TestZmScreenScale)

#include "tst_zmscreenscale.moc"
