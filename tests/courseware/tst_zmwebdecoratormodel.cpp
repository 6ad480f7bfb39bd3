// The overlay list of a courseware package: its format, its defaults and what
// a missing or damaged list logs.
#include "zmtestmain.h"

#include "view/classroom/web/zmwebdecoratormodel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

// JSON text written with single quotes.
static QByteArray J(const char *text)
{
    // Every single quote becomes a double one, so a value in such a text can't hold an apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// All tests share one temporary folder and keep apart by the name they give to course(). Only the
// rows of a data-driven test reuse a name, and opening the list with WriteOnly empties the earlier
// row's text first.
class TestZmWebDecoratorModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A courseware folder with the given list; returns the page file's path.
    QString course(const QString &name, const QByteArray &index)
    {
        const QString folder = m_dir.filePath(name);
        QDir().mkpath(folder + QStringLiteral("/plugins"));
        // A null array means that no list is written, though the plugins folder still exists. An
        // empty array that is not null would write an empty file.
        if (!index.isNull()) {
            QFile file(folder + QStringLiteral("/plugins/index.json"));
            if (!file.open(QIODevice::WriteOnly))
                return QString();
            // The file is closed, and so flushed, when it goes out of scope at the end of this
            // block, before a model can read it.
            file.write(index);
        }
        // The page itself is not created; the model gets its path and works out the folder from
        // that.
        return folder + QStringLiteral("/template.html");
    }

private slots:
    void readsTheList()
    {
        // The two elements for page 2, frame 0 have one for page 3 between them, so a lookup that
        // stopped at the first match or at the first gap would miss p2.
        const QString url = course(QStringLiteral("a"), J("{'data':["
"            {'page':2,'frame':0,'data':[{'x':100,'y':200,'w':3000,'h':4000,'id':'p1','data':'/data/a.png','type':1}]},"
"            {'page':3,'frame':1,'data':[{'x':1,'y':2,'w':3,'h':4,'id':'v','data':'/data/v.mp4','type':0}]},"
"            {'page':2,'frame':0,'data':[{'x':0,'y':0,'w':10,'h':10,'id':'p2','data':'/data/b.gif','type':2}]}"
"        ]}"));
        ZmWebDecoratorModel model;
        const QString folder = m_dir.filePath(QStringLiteral("a"));
        // The expected message has to be registered before load() runs. The test fails if it does
        // not arrive, and the text must match exactly, spelling included.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("load json frome file : ") + folder
                                                   + QStringLiteral("/plugins/index.json")));
        model.load(url);
        QCOMPARE(model.url(), url);
        QCOMPARE(model.folder(), folder);
        QCOMPARE(model.pluginsFolder(), folder + QStringLiteral("/plugins"));
        QCOMPARE(model.indexPath(), folder + QStringLiteral("/plugins/index.json"));
        // Records are flat: three page elements with one overlay each give three records.
        QCOMPARE(model.records().size(), 3);

        // Repeated page elements: all their overlays, in file order.
        const QVector<ZmWebItemInfo> page2 = model.items(2, 0);
        QCOMPARE(page2.size(), 2);
        QCOMPARE(page2.at(0).id, QStringLiteral("p1"));
        QCOMPARE(page2.at(1).id, QStringLiteral("p2"));
        const ZmWebItemInfo &p1 = page2.at(0);
        // An overlay has no page or frame of its own in the list; both come from the page element
        // around it.
        QCOMPARE(p1.page, 2);
        QCOMPARE(p1.frame, 0);
        QCOMPARE(QVector<int>({p1.x, p1.y, p1.w, p1.h}), QVector<int>({100, 200, 3000, 4000}));
        QCOMPARE(p1.data, QStringLiteral("/data/a.png"));
        // The path is the folder followed by the list's text, while data keeps that text
        // unchanged.
        QCOMPARE(p1.path, folder + QStringLiteral("/data/a.png"));
        QVERIFY(p1.webKey.isEmpty());
        QCOMPARE(p1.type, 1);
        QCOMPARE(model.items(3, 1).size(), 1);
        // Both numbers must match: page 3 exists with frame 1 only, and page 2 with frame 0 only.
        QVERIFY(model.items(3, 0).isEmpty());
        QVERIFY(model.items(2, 1).isEmpty());
    }

    void fieldValues_data()
    {
        QTest::addColumn<QByteArray>("overlay");
        QTest::addColumn<QVector<int>>("numbers"); // x, y, w, h, type
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("data");
        QTest::newRow("missing keys") << QByteArray("{}") << QVector<int>{0, 0, 0, 0, 0} << QString() << QString();
        // 12.5, -0.25 and 1.5 are not whole and read as 0. 2000.0 is whole and is kept. 1e12 is
        // whole but does not fit an int, so it reads as 0 too and is not cut down to some other
        // number.
        QTest::newRow("not whole") << QByteArray(J("{'x':12.5,'y':-0.25,'w':2000.0,'h':1e12,'type':1.5}"))
                                   << QVector<int>{0, 0, 2000, 0, 0} << QString() << QString();
        // Nothing is converted between kinds: the text '100' does not become 100, true does not
        // become 1, and the number 5 does not become an id.
        QTest::newRow("wrong kinds") << QByteArray(J("{'x':'100','y':true,'w':null,'h':[1],'id':5,'data':{'a':1}}"))
                                     << QVector<int>{0, 0, 0, 0, 0} << QString() << QString();
        QTest::newRow("negative whole") << QByteArray(J("{'x':-50,'y':3,'w':4,'h':5,'type':2,'id':'g','data':'/x.gif'}"))
                                        << QVector<int>{-50, 3, 4, 5, 2} << QStringLiteral("g") << QStringLiteral("/x.gif");
    }

    void fieldValues()
    {
        QFETCH(QByteArray, overlay);
        QFETCH(QVector<int>, numbers);
        QFETCH(QString, id);
        QFETCH(QString, data);
        // The overlay goes into an element with page 4 and frame 2. The last check expects those
        // two numbers in every row, so a bad overlay field must not disturb them.
        const QString url = course(QStringLiteral("f"), "{\"data\":[{\"page\":4,\"frame\":2,\"data\":[" + overlay + "]}]}");
        ZmWebDecoratorModel model;
        model.load(url);
        // Unusable fields fall back to their defaults, but the overlay itself is still kept.
        QCOMPARE(model.records().size(), 1);
        const ZmWebItemInfo info = model.records().first();
        QCOMPARE(QVector<int>({info.x, info.y, info.w, info.h, info.type}), numbers);
        QCOMPARE(info.id, id);
        QCOMPARE(info.data, data);
        QCOMPARE(QVector<int>({info.page, info.frame}), QVector<int>({4, 2}));
    }

    void pageElementDefaults()
    {
        // Page and step missing or not whole read as 0; an element without overlays adds nothing.
        const QString url = course(QStringLiteral("d"), J("{'data':["
"            {'data':[{'id':'a'}]}, {'page':1.5,'frame':'2','data':[{'id':'b'}]}, {'page':9}, 7]}"));
        ZmWebDecoratorModel model;
        model.load(url);
        // 'a' has neither number, and 'b' has 1.5 and the text '2', so both end up under page 0,
        // frame 0.
        const QVector<ZmWebItemInfo> found = model.items(0, 0);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).id, QStringLiteral("a"));
        QCOMPARE(found.at(1).id, QStringLiteral("b"));
        // Counting all records shows that the element for page 9 and the bare 7 added nothing
        // under any other page either.
        QCOMPARE(model.records().size(), 2);
    }

    // The list's "data" is joined to the folder with one separator: given
    // without its leading "/", it must not reach a sibling folder whose name
    // starts with this one's ("1" + "0/x.png" would be material 10's file).
    void dataWithoutSlashStaysInItsFolder()
    {
        // The first path lacks its slash and gets one; the second has two, which are reduced to
        // one.
        const QString url = course(QStringLiteral("1"),
                                   J("{'data':[{'page':1,'frame':0,'data':[{'id':'a','data':'0/x.png','type':1},"
                                     "{'id':'b','data':'//data/y.png','type':1}]}]}"));
        QDir().mkpath(m_dir.filePath(QStringLiteral("10")));
        ZmWebDecoratorModel model;
        model.load(url);
        // Neither picture exists on disk, yet both records are kept: a missing file is no reason
        // to drop an overlay.
        QCOMPARE(model.records().size(), 2);
        QCOMPARE(model.records().at(0).path, m_dir.filePath(QStringLiteral("1")) + QStringLiteral("/0/x.png"));
        QCOMPARE(model.records().at(1).path, m_dir.filePath(QStringLiteral("1")) + QStringLiteral("/data/y.png"));
        QCOMPARE(model.records().at(0).data, QStringLiteral("0/x.png")); // the list's text, as it was
    }

    // A link in the package that leads out of the folder is no overlay.
    void linksLeavingTheFolderAreIgnored()
    {
        const QString url = course(QStringLiteral("links"),
                                   J("{'data':[{'page':1,'frame':0,'data':[{'id':'out','data':'/data/out.png','type':1},"
                                     "{'id':'in','data':'/data/in.png','type':1}]}]}"));
        QFile secret(m_dir.filePath(QStringLiteral("secret.png")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.close();
        const QString data = m_dir.filePath(QStringLiteral("links/data"));
        QDir().mkpath(data);
        // The listed text "/data/out.png" has no ".." in it, so it takes following the link to see
        // that the file lies outside. The links must exist before load().
        QVERIFY(QFile::link(secret.fileName(), data + QStringLiteral("/out.png")));
        QVERIFY(QFile::copy(secret.fileName(), data + QStringLiteral("/real.png")));
        // This link ends at real.png inside the same folder, so being a link is not enough to drop
        // an overlay.
        QVERIFY(QFile::link(data + QStringLiteral("/real.png"), data + QStringLiteral("/in.png")));
        ZmWebDecoratorModel model;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ignored overlay path: ")));
        model.load(url);
        QCOMPARE(model.records().size(), 1);
        QCOMPARE(model.records().first().id, QStringLiteral("in"));
    }

    // No page (a material without one): no folder at all, not the current
    // folder's list.
    void emptyPageHasNoList()
    {
        const QString saved = QDir::currentPath();
        // This list is valid and would give one record if an empty page were taken as a path
        // relative to the current folder.
        course(QStringLiteral("cwd"), J("{'data':[{'page':1,'frame':0,'data':[{'id':'a','data':'/a.png','type':1}]}]}"));
        QVERIFY(QDir::setCurrent(m_dir.filePath(QStringLiteral("cwd"))));
        ZmWebDecoratorModel model;
        model.load(QString());
        // The current folder belongs to the whole process. It is set back before the checks,
        // because a failing check returns at once and would leave later tests in this folder.
        QDir::setCurrent(saved);
        QVERIFY(model.folder().isEmpty());
        QVERIFY(model.records().isEmpty());
    }

    // A listed file may not lead out of the courseware folder; the other
    // overlays of the list are kept.
    void pathsLeavingTheFolderAreIgnored_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("parent") << "/../secret.png";
        // One step down and three up ends two levels above the courseware folder.
        QTest::newRow("deeper") << "/data/../../../home/secret.mp4";
        QTest::newRow("no slash") << "../secret.png";
        // Back slashes count as separators here, so this is a step up as well.
        QTest::newRow("back slash") << "\\..\\secret.png";
        // This leads only back to the courseware folder itself, yet it is refused: a ".." step is
        // enough, wherever it ends.
        QTest::newRow("last step") << "/data/..";
    }

    void pathsLeavingTheFolderAreIgnored()
    {
        QFETCH(QString, data);
        QJsonObject bad{{"id", "bad"}, {"data", data}, {"type", 1}};
        // Two dots inside a file name are not a step up, so this overlay must survive.
        QJsonObject good{{"id", "good"}, {"data", "/data/media/..pic..png"}, {"type", 1}};
        QJsonObject page{{"page", 1}, {"frame", 0}, {"data", QJsonArray{bad, good}}};
        // The list is built as JSON objects because the row with back slashes needs escaping,
        // which J() does not do.
        const QString url = course(QStringLiteral("escape"), QJsonDocument(QJsonObject{{"data", QJsonArray{page}}}).toJson());
        ZmWebDecoratorModel model;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ignored overlay path: ")));
        model.load(url);
        QCOMPARE(model.records().size(), 1);
        QCOMPARE(model.records().first().id, QStringLiteral("good"));
    }

    void missingListLogsBothLines()
    {
        // The null array leaves the plugins folder without a list.
        const QString url = course(QStringLiteral("m"), QByteArray());
        const QString index = m_dir.filePath(QStringLiteral("m")) + QStringLiteral("/plugins/index.json");
        ZmWebDecoratorModel model;
        QTest::ignoreMessage(QtInfoMsg, "read file error !");
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("load json frome file : ") + index));
        QTest::ignoreMessage(QtWarningMsg, "json parse error !");
        QTest::ignoreMessage(QtWarningMsg, qPrintable(index));
        // No text could be read, so the line that shows the damaged text is empty.
        QTest::ignoreMessage(QtWarningMsg, "");
        model.load(url);
        QVERIFY(model.records().isEmpty());
        QVERIFY(model.readTextFromFile(index).isNull());
    }

    void damagedListKeepsNothing()
    {
        const QString good = course(QStringLiteral("g"), J("{'data':[{'page':1,'frame':0,'data':[{'id':'a'}]}]}"));
        const QString bad = course(QStringLiteral("b"), "{\"data\":[\x01\n  broken");
        ZmWebDecoratorModel model;
        model.load(good);
        // One record must be there first; otherwise the empty result below would not show that a
        // failed load drops the earlier list.
        QCOMPARE(model.records().size(), 1);
        QTest::ignoreMessage(QtWarningMsg, "json parse error !");
        QTest::ignoreMessage(QtWarningMsg, qPrintable(m_dir.filePath(QStringLiteral("b")) + QStringLiteral("/plugins/index.json")));
        // The text is logged on one line with its control characters escaped.
        QTest::ignoreMessage(QtWarningMsg, "{\"data\":[\\u0001\\u000a  broken");
        model.load(bad);
        QVERIFY(model.records().isEmpty());
    }

    void oversizedListIsNotRead()
    {
        // The list is well formed and holds one overlay, so an empty result can only come from its
        // size. The padding alone has kMaxIndexBytes characters, and the text around it takes the
        // file past the limit.
        QByteArray big = J("{'data':[{'page':1,'frame':0,'data':[{'id':'a'}]}],'pad':'");
        big.append(QByteArray(int(ZmWebDecoratorModel::kMaxIndexBytes), 'x'));
        big.append("\"}");
        const QString url = course(QStringLiteral("big"), big);
        ZmWebDecoratorModel model;
        // A list that is too big is reported with the same message as one that can't be opened.
        QTest::ignoreMessage(QtInfoMsg, "read file error !");
        model.load(url);
        QVERIFY(model.records().isEmpty());
    }
};

ZM_TEST_GUILESS_MAIN(TestZmWebDecoratorModel)
#include "tst_zmwebdecoratormodel.moc"
