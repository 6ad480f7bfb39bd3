// Every embedded picture that the program's code and forms name exists.
#include "zmtestmain.h"

#include <QDirIterator>
#include <QMovie>
#include <QRegularExpression>

// Scans the source tree for picture paths written as text and looks each one up among the
// resources built into the test binary, so a picture dropped or renamed on one side only fails
// here. The scan proves existence alone; a second test decodes a few pictures and the animation.
class TestZmClassroomResources : public QObject
{
    Q_OBJECT

private slots:
    void everyNamedPictureResolves()
    {
        const QString root = QString::fromLocal8Bit(qgetenv("ZM_SOURCE_DIR"));
        // With the variable unset, root is empty and this tests "/core", so a missing setting
        // normally fails here instead of scanning nothing.
        QVERIFY(QFileInfo(root + QStringLiteral("/core")).isDir());
        // ":/image/x.png", "://image/x.png", ":image/x.png" and
        // "url(:/image/x.png)" forms; "%1" stands for a number (the volume
        // levels 1 to 3).
        const QRegularExpression pattern(QStringLiteral(R"(:/{0,2}(image/[A-Za-z0-9_./%-]+\.(png|gif|ico|jpg|svg)))"));
        QStringList missing;
        int named = 0;
        QDirIterator it(root + QStringLiteral("/core"), {"*.cpp", "*.h", "*.ui"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // The capture starts at "image/", so each spelling ends up with one prefix:
            // "://image/x.png" gives "image/x.png" and then ":/image/x.png".
            for (auto m = pattern.globalMatch(text); m.hasNext();) {
                const QString path = QStringLiteral(":/") + m.next().captured(1);
                const QStringList variants = path.contains(QStringLiteral("%1"))
                                                 ? QStringList{QString(path).replace("%1", "1"),
                                                               QString(path).replace("%1", "2"),
                                                               QString(path).replace("%1", "3")}
                                                 : QStringList{path};
                for (const QString &p : variants) {
                    ++named;
                    // A path starting with ":/" is looked up in the Qt resource system, not on
                    // disk. Misses are collected, so one run reports them all.
                    if (!QFile::exists(p))
                        missing << QStringLiteral("%1 (%2)").arg(p, QFileInfo(file.fileName()).fileName());
                }
            }
        }
        // Without this, a pattern that matched nothing would leave the list empty and pass.
        // Repeats count again, and a "%1" path counts three times.
        QVERIFY(named > 20);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    // The pictures are real pictures, in the double-slash form too, and the
    // reward animation plays once.
    void picturesLoad()
    {
        for (const QString &p : {QStringLiteral(":/image/icon_teacher.png"), QStringLiteral("://image/icon_brush.png"),
                                 QStringLiteral(":/image/teacher.ico"), QStringLiteral(":/image/img_signal_1.png")}) {
            // QImage is null when the data cannot be decoded, which a mere existence check would
            // not notice.
            QVERIFY2(!QImage(p).isNull(), qPrintable(p));
        }
        QMovie movie(QStringLiteral("://image/reward.gif"));
        QVERIFY(movie.isValid());
        QVERIFY(movie.frameCount() > 10);
        QCOMPARE(movie.loopCount(), 0);
    }
};

ZM_TEST_MAIN(TestZmClassroomResources)
#include "tst_zmclassroomresources.moc"
