// Renders SVG pictures into PNG (or ICO) files of a given size:
//   zm_svgrender IN.svg OUT.png WIDTH HEIGHT [IN.svg OUT.png WIDTH HEIGHT ...]
// The program's images are drawn as SVG and rendered with it by
// scripts/render-images.sh.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    if (args.isEmpty() || args.size() % 4 != 0) {
        err << "usage: zm_svgrender IN.svg OUT.png WIDTH HEIGHT [...]\n";
        return 2;
    }
    for (int i = 0; i < args.size(); i += 4) {
        QSvgRenderer svg(args.at(i));
        const int w = args.at(i + 2).toInt();
        const int h = args.at(i + 3).toInt();
        if (!svg.isValid() || w <= 0 || h <= 0) {
            err << "cannot render " << args.at(i) << "\n";
            return 1;
        }
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        if (!image.save(args.at(i + 1))) {
            err << "cannot write " << args.at(i + 1) << "\n";
            return 1;
        }
    }
    return 0;
}
