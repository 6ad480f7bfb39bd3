// The screen scale read straight from the X server, before any Qt
// application runs, matches what Qt's X11 platform reports for the screen;
// and the login window's kind of window on a real X server.
// Runs under Xvfb (once at its default size, once at 144 dpi).
#include "zmtestmain.h"

#include "zmapp.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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

    // A window shown as a raster window needs no OpenGL driver; the next
    // window is OpenGL-capable again, as the web views need.
    void rasterWindowThenOpenGLCapableAgain()
    {
        QWidget login;
        showAsRasterWindow(&login);
        QVERIFY(login.windowHandle());
        QCOMPARE(login.windowHandle()->surfaceType(), QSurface::RasterSurface);
        QVERIFY(!QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets));
        QWidget later;
        later.show();
        QVERIFY(later.windowHandle());
        QCOMPARE(later.windowHandle()->surfaceType(), QSurface::RasterGLSurface);
    }
};

ZM_TEST_MAIN(TestZmScreenScale)

#include "tst_zmscreenscale.moc"
