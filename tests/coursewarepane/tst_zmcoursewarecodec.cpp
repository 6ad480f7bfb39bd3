/*
 * Checks the text forms that courseware points, colours and media commands take, working on plain
 * values without a widget. Each `_data` slot fills a table, and the slot it is named after runs
 * once per row. Points map x linearly to -1..1 across the width and y to -1..-0.15 down the
 * height, written with four decimals, so a decoded point can lie a pixel off the one that was
 * encoded. Refused input must leave its output untouched or empty.
 */
#include "zmtestmain.h"

#include "view/classroom/courseware/zmcoursewarecodec.h"

using namespace ZmCoursewareCodec;

class TestZmCoursewareCodec : public QObject
{
    Q_OBJECT

private slots:
    // The vertical range is 0.85 high, not 2: y = 300 of 600 gives -1 + 0.85 * 0.5 = -0.5750, and
    // the bottom edge gives -0.1500.
    void pointsOut_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("centre of 800x600") << QPoint(400, 300) << QSize(800, 600) << "0.0000,-0.5750";
        QTest::newRow("top left") << QPoint(0, 0) << QSize(800, 600) << "-1.0000,-1.0000";
        QTest::newRow("1024x768") << QPoint(100, 50) << QSize(1024, 768) << "-0.8047,-0.9447";
        QTest::newRow("bottom right") << QPoint(800, 600) << QSize(800, 600) << "1.0000,-0.1500";
    }

    void pointsOut()
    {
        QFETCH(QPoint, point);
        QFETCH(QSize, size);
        QFETCH(QString, text);
        QCOMPARE(encodePoint(point, size), text);
    }

    void pointsIn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("stroke");
        QTest::addColumn<QPoint>("anchor");
        QTest::newRow("same size") << "0.0000,-0.5750" << QSize(800, 600) << QPoint(400, 300) << QPoint(400, 300);
        QTest::newRow("half size") << "0.0000,-0.5750" << QSize(400, 300) << QPoint(200, 150) << QPoint(200, 150);
        // x comes back as (1 - 0.8047) * 512 = 99.99 and y as 0.0553 / 0.85 * 768 = 49.96. Both
        // are cut, not rounded, so (100, 50) returns as (99, 49).
        QTest::newRow("four decimals lose a pixel") << "-0.8047,-0.9447" << QSize(1024, 768) << QPoint(99, 49)
                                                    << QPoint(99, 49);
        // The exact y is 0.646 / 0.85 * 600 = 456, so the smallest rounding error decides between
        // 456 and 455. The two decoders differ here, and a change of number type in either one
        // shows up in this row.
        QTest::newRow("stroke narrows before truncating") << "-0.6925,-0.3540" << QSize(800, 600) << QPoint(123, 456)
                                                          << QPoint(123, 455);
    }

    void pointsIn()
    {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QFETCH(QPoint, stroke);
        QFETCH(QPoint, anchor);
        QPoint p;
        QVERIFY(decodeStrokePoint(text, size, &p));
        QCOMPARE(p, stroke);
        QVERIFY(decodeTextPoint(text, size, &p));
        QCOMPARE(p, anchor);
    }

    void malformedPointsAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("no comma") << "0.5000";
        QTest::newRow("trailing comma") << "0.5000,";
        QTest::newRow("leading comma") << ",0.5000";
        QTest::newRow("three parts") << "0.1,0.2,0.3";
        QTest::newRow("words") << "left,top";
        // Qt's number parsing accepts `nan` and `inf`, so a successful parse alone does not make a
        // valid coordinate.
        QTest::newRow("not a number") << "0.5,nan";
        QTest::newRow("infinite") << "inf,0";
        // 1e39 fits a double but lies beyond the float maximum of about 3.4e38.
        QTest::newRow("huge") << "1e39,0";
    }

    void malformedPointsAreRefused()
    {
        QFETCH(QString, text);
        // The start value (7, 7) reveals any write to the output by a decoder that then refuses
        // the text.
        QPoint p(7, 7);
        QVERIFY(!decodeStrokePoint(text, QSize(800, 600), &p));
        QVERIFY(!decodeTextPoint(text, QSize(800, 600), &p));
        QCOMPARE(p, QPoint(7, 7));
    }

    void colours()
    {
        // Alpha comes first in the text: 218, 54, 54 at full alpha becomes ff, da, 36, 36. Six
        // digits without alpha are read as opaque.
        QCOMPARE(colorText(QColor(218, 54, 54)), QStringLiteral("#ffda3636"));
        QCOMPARE(colorText(QColor(0, 0, 0, 128)), QStringLiteral("#80000000"));
        QCOMPARE(parseColor("#ffda3636"), QColor(218, 54, 54));
        QCOMPARE(parseColor("#80000000"), QColor(0, 0, 0, 128));
        QCOMPARE(parseColor("#2FCB8D"), QColor(0x2f, 0xcb, 0x8d));
        QVERIFY(!parseColor("#zz").isValid());
    }

    void mediaScripts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("id");
        const auto none = int(MediaCommand::None);
        QTest::newRow("play") << "document.getElementById(\"clip1\").play();" << int(MediaCommand::Play) << "clip1";
        QTest::newRow("pause") << "document.getElementById(\"a-b_c.d\").pause();" << int(MediaCommand::Pause)
                               << "a-b_c.d";
        QTest::newRow("stop") << stopScript("clip1") << int(MediaCommand::Stop) << "clip1";
        // A stop is two statements that must name the same element; with two different ids the
        // text is no command at all.
        QTest::newRow("stop of two ids") << "document.getElementById(\"a\").pause(); "
                                            "document.getElementById(\"b\").currentTime = 0;"
                                         << none << "";
        QTest::newRow("play then more") << "document.getElementById(\"a\").play();alert(1)" << none << "";
        QTest::newRow("quote in the id") << "document.getElementById(\"a\\\");alert(1);//\").play();" << none << "";
        QTest::newRow("other call") << "fetch('http://127.0.0.1/x')" << none << "";
        QTest::newRow("dot-dot id") << "document.getElementById(\"..\").play();" << none << "";
        QTest::newRow("empty") << "" << none << "";
        QTest::newRow("line break after") << "document.getElementById(\"a\").play();\nalert(1)" << none << "";
    }

    void mediaScripts()
    {
        QFETCH(QString, script);
        QFETCH(int, command);
        QFETCH(QString, id);
        QString got;
        const MediaCommand c = parseMediaScript(script, &got);
        QCOMPARE(int(c), command);
        QCOMPARE(got, id);
        // A recognised script must be rebuilt from its command and id to exactly the same text,
        // which keeps parser and writer in step.
        if (c != MediaCommand::None)
            QCOMPARE(mediaScript(c, got), script);
    }
};

ZM_TEST_GUILESS_MAIN(TestZmCoursewareCodec)
#include "tst_zmcoursewarecodec.moc"
