/*
 * Checks the chat list in three layers: the model that hands out whole chat entries, the
 * delegate's rectangles and painting, and the measures the delegate keeps between layouts.
 * Expected geometry and pixels are worked out here independently, with the same font and wrapping
 * flags the delegate must use, so a change to either has to be made on both sides. layout() is the
 * common ground: the tests check its rectangles first, then use them to choose which pixels to
 * look at. Calling it with a row number allows a kept measure, and calling it without one measures
 * afresh.
 */
#include "zmtestmain.h"

#include "view/classroom/zmchatdelegate.h"
#include "view/classroom/zmchatmodel.h"

#include <QFontMetrics>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>

namespace {

// left, top, right, bottom
QRect edges(int l, int t, int r, int b)
{
    // QRect's right edge is left + width - 1, hence the added ones. Edges 10 to 39 make a badge 30
    // pixels wide.
    return QRect(l, t, r - l + 1, b - t + 1);
}

// Must ask for the same family and pixel size as the delegate, or the measured widths and the
// drawn glyphs no longer match. If the family is not installed, Qt substitutes a font for both
// alike.
QFont chatFont()
{
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(14);
    return font;
}

const QColor kOwn(0xab, 0x7a, 0xff);
const QColor kBackground(59, 59, 59);

// Equal but for antialiasing rounding (at most 4 of 255 in a channel).
bool sameUpToRounding(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // A difference of 4 still passes and 5 fails. Alpha is not compared.
            if (qAbs(p.red() - q.red()) > 4 || qAbs(p.green() - q.green()) > 4 || qAbs(p.blue() - q.blue()) > 4)
                return false;
        }
    }
    return true;
}

} // namespace

// The chat lines and their speech bubbles.
class TestZmChatDelegate : public QObject
{
    Q_OBJECT

private slots:
    void modelRolesAndRows()
    {
        ZmChatModel model;
        // A lookup by name finds the type only once it has been registered with the meta-type
        // system, so this checks more than that the type can be held in a QVariant.
        QVERIFY(QMetaType::type("ZmChatInfo") != QMetaType::UnknownType);
        QSignalSpy inserted(&model, &ZmChatModel::rowsInserted);
        QSignalSpy relaid(&model, &ZmChatModel::layoutChanged);
        model.addChatInfo({QStringLiteral("one"), true});
        model.addChatInfo({QStringLiteral("two"), false});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(inserted.size(), 2);
        // The arguments of rowsInserted are parent, first and last, so this is the first row of
        // the second insertion: new lines go to the end.
        QCOMPARE(inserted[1][1].toInt(), 1);

        const QModelIndex second = model.index(1);
        // Both roles carry the whole entry, text and side together, and not just the text.
        for (int role : {int(Qt::UserRole), int(Qt::EditRole)}) {
            const ZmChatInfo info = second.data(role).value<ZmChatInfo>();
            QCOMPARE(info.text, QStringLiteral("two"));
            QCOMPARE(info.own, false);
        }
        QVERIFY(model.index(0).data(Qt::UserRole).value<ZmChatInfo>().own);
        // Nothing for the roles a plain view or a tool tip would show.
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::DecorationRole)})
            QVERIFY(!second.data(role).isValid());
        // Row 2 is past the end, so index() gives an invalid index and its data is an invalid
        // QVariant.
        QVERIFY(!model.index(2).data(Qt::UserRole).isValid());
        // The list is flat, so a valid parent has no rows below it.
        QCOMPARE(model.rowCount(model.index(0)), 0);

        // refresh() announces a new layout and keeps the lines, whereas clear() removes them.
        model.refresh();
        QCOMPARE(relaid.size(), 1);
        QCOMPARE(model.rowCount(), 2);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("own");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wraps");
        // Sixty ideographs and sixteen letters. At 14 pixels an ideograph they need roughly 840
        // pixels, more than the 759 left for text in a view 900 wide, so even that row wraps.
        const QString longText = QString::fromUtf8("一二三四五六七八九十").repeated(6) + QStringLiteral("abcdefghijklmnop");
        QTest::newRow("short other") << QStringLiteral("ab") << false << 320 << false;
        QTest::newRow("short own") << QStringLiteral("ab") << true << 320 << false;
        QTest::newRow("long other") << longText << false << 320 << true;
        QTest::newRow("long own") << longText << true << 320 << true;
        QTest::newRow("long own, wide view") << longText << true << 900 << true;
        QTest::newRow("no blank to wrap at") << QString(300, QLatin1Char('w')) << false << 320 << true;
        QTest::newRow("markup measured as written") << QStringLiteral("<b>a</b>") << true << 320 << false;
        QTest::newRow("empty") << QString() << false << 320 << false;
    }

    // Rectangles from the bubble formulas, with the text measured in the
    // chat font, wrapping anywhere within the view's width less 140.
    void geometry()
    {
        QFETCH(QString, text);
        QFETCH(bool, own);
        QFETCH(int, width);
        QFETCH(bool, wraps);

        ZmChatDelegate delegate;
        // A top of 57 instead of 0 reveals rectangles that ignore the item's position. The height
        // of 40 enters none of the expected values.
        const QRect item(0, 57, width, 40);
        const int W = width - 1; // right minus left
        const int T = 57;
        // The extra 1 turns an edge distance into a width: for a view of 320, W is 319 and the
        // text gets 180 pixels, so its right minus left is at most 179.
        const QRect m = QFontMetrics(chatFont()).boundingRect(
            QRect(0, 0, W - 140 + 1, 30),
            Qt::TextWrapAnywhere | Qt::AlignTop | (own ? Qt::AlignRight : Qt::AlignLeft), text);
        const int w = m.width() - 1;
        const int h = m.height() - 1;
        const int lineHeight = QFontMetrics(chatFont()).height();
        // h is a height less one, so two full lines give at least 2 * lineHeight - 1. This
        // confirms that the row really tests wrapping, or really does not.
        QCOMPARE(h >= 2 * lineHeight - 1, wraps);
        QVERIFY(w <= W - 140);

        const ZmChatDelegate::Layout l = delegate.layout(item, {text, own});
        QCOMPARE(l.textWidth, w);
        QCOMPARE(l.textHeight, h);
        if (own) {
            // Own lines mirror the others: the badge is 10 from the edge, the bubble 50, and the
            // text 10 inside the bubble. With the widest text in a view of 320 (w 179) an own
            // bubble spans 70 to 269 and another's 50 to 249, which is where the 140 comes from.
            QCOMPARE(l.badge, edges(W - 39, T, W - 10, T + 29));
            QCOMPARE(l.bubble, edges(W - w - 70, T, W - 50, T + h + 20));
            QCOMPARE(l.text, edges(W - w - 60, T + 10, W - 60, T + h + 10));
        } else {
            QCOMPARE(l.badge, edges(10, T, 39, T + 29));
            QCOMPARE(l.bubble, edges(50, T, w + 70, T + h + 20));
            QCOMPARE(l.text, edges(60, T + 10, w + 60, T + h + 10));
        }

        // A list view asks for the view's width and h + 31.
        ZmChatModel model;
        model.addChatInfo({text, own});
        QListView view;
        view.resize(width, 300);
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        QStyleOptionViewItem option;
        // Copies the view's rectangle into the option, so the width is available although the view
        // is never shown.
        option.initFrom(&view);
        // The bubble reaches from T to T + h + 20, which is h + 21 pixels, and the other 10 are
        // the gap before the next line.
        QCOMPARE(delegate.sizeHint(option, model.index(0)), QSize(width, h + 31));
    }

    // The bubble in the side's colour, the text drawn as plain text.
    void painting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("own");
        QTest::newRow("tags, own") << QStringLiteral("<b>bold</b> <i>x</i> &amp;") << true;
        QTest::newRow("image and link, other")
            << QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\"><a href=\"http://127.0.0.1:9/\">go</a>") << false;
        QTest::newRow("html document")
            << QStringLiteral("<html><body><h1>Big</h1><table><tr><td>cell</td></tr></table></body></html>") << false;
    }

    void painting()
    {
        QFETCH(QString, text);
        QFETCH(bool, own);
        ZmChatDelegate delegate;
        const ZmChatInfo info{text, own};
        // The height can be 0 because the layout takes its height from the text. The image below
        // is made as tall as sizeHint() would ask.
        const QRect item(0, 0, 420, 0);
        const ZmChatDelegate::Layout l = delegate.layout(item, info);

        QImage painted(420, l.textHeight + 31, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, and the gap beside the bubble is compared with
        // this colour.
        painted.fill(kBackground);
        {
            QPainter p(&painted);
            // The inner block ends the painter before the image is read or copied.
            delegate.paintLine(&p, item, info);
        }
        const QColor brush = own ? kOwn : QColor(Qt::white);
        // Three pixels in from the left is inside the bubble but still within the 10 pixel margin,
        // so no glyph can cover the sample.
        QCOMPARE(painted.pixelColor(l.bubble.left() + 3, l.bubble.center().y()), brush);
        QCOMPARE(painted.pixelColor(l.badge.center().x(), l.badge.top() + 3), brush);
        // Four pixels past the bubble must be untouched. For an own line that lies in the 10 pixel
        // gap between bubble and badge.
        QCOMPARE(painted.pixelColor(l.bubble.right() + 4, l.bubble.center().y()), kBackground);

        // The text area holds exactly the characters as written, drawn as
        // plain text; markup rendered as rich text would differ.
        QImage literal = painted.copy(l.text);
        // The copy is made for its size and format. Filling it with the bubble colour removes the
        // delegate's text before the reference text is drawn.
        literal.fill(brush);
        {
            QPainter p(&literal);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::black);
            p.setFont(chatFont());
            // Drawn from the origin, because this image is just the text rectangle cut out of the
            // line.
            p.drawText(QRect(QPoint(0, 0), l.text.size()), Qt::TextWrapAnywhere | Qt::AlignTop | Qt::AlignLeft, text);
        }
        QVERIFY(sameUpToRounding(painted.copy(l.text), literal));
        QImage blank = literal;
        blank.fill(brush);
        // If the text drew nothing, two empty areas would match and the comparison above would
        // prove nothing. This rules that out.
        QVERIFY(literal != blank);
    }
    void longHistoryIsMeasuredOncePerLine()
    {
        // Each new line makes the list lay out every line again: the text of
        // an earlier line is not measured again for it.
        ZmChatModel model;
        ZmChatDelegate delegate;
        QListView view;
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.resize(320, 400);
        view.show();
        // Measuring every line again for each new one would take 400 * 401 / 2 = 80,200
        // measurements, against the limit of 1,600 checked below.
        const int lines = 400;
        for (int i = 0; i < lines; ++i) {
            // The number makes each text different, so lines cannot share a measure by having
            // equal text. The 40 ideographs need about 560 pixels and so wrap, and every third
            // line is an own one.
            model.addChatInfo({QStringLiteral("line %1 ").arg(i) + QString(40, QChar(0x4e2d)), i % 3 == 0});
            view.scrollToBottom(); // lays the list out now
        }
        QCoreApplication::processEvents();
        // A few times per line (the list asks at its own width, paints at
        // the item's), not once per line and earlier line (80,000 here).
        QVERIFY2(delegate.measureCount() <= 4 * lines, qPrintable(QString::number(delegate.measureCount())));
        const int before = delegate.measureCount();
        view.resize(260, 400);
        view.scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(delegate.measureCount() > before); // a new width measures anew

        // The kept measure is the measure: the same layout as measured afresh.
        const QModelIndex last = model.index(lines - 1);
        const ZmChatInfo info = last.data(Qt::UserRole).value<ZmChatInfo>();
        const QRect item(0, 0, 260, 0);
        // The row number lets the delegate answer from the measure it kept while the view was laid
        // out. The call after it omits the row, and the two must agree.
        const ZmChatDelegate::Layout kept = delegate.layout(item, info, lines - 1);
        const ZmChatDelegate::Layout fresh = delegate.layout(item, info);
        QCOMPARE(kept.text, fresh.text);
        QCOMPARE(kept.bubble, fresh.bubble);
    }

    void clearedModelForgetsMeasures()
    {
        ZmChatModel model;
        ZmChatDelegate delegate;
        // Both texts are laid out as row 0, so a measure left from "short" could be taken for the
        // long text. The connection is made here, outside model and delegate, and clear() must
        // reset the model for it to work.
        connect(&model, &QAbstractItemModel::modelReset, &delegate, &ZmChatDelegate::forgetMeasures);
        const QRect item(0, 0, 320, 0);
        model.addChatInfo({QStringLiteral("short"), false});
        const int shortHeight =
            delegate.layout(item, model.index(0).data(Qt::UserRole).value<ZmChatInfo>(), 0).textHeight;
        model.clear();
        model.addChatInfo({QString(600, QLatin1Char('w')), false});
        const int longHeight =
            delegate.layout(item, model.index(0).data(Qt::UserRole).value<ZmChatInfo>(), 0).textHeight;
        // At this width 600 letters without a blank take many lines, so equal heights would mean
        // that the old measure was used again.
        QVERIFY(longHeight > shortHeight);
    }
};

ZM_TEST_MAIN(TestZmChatDelegate)
#include "tst_zmchatdelegate.moc"
