// The yardstick of the start-up benchmark: a bare Qt Widgets window, drawn
// without OpenGL as the login window is, so that it loads no GL driver.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    return app.exec();
}
