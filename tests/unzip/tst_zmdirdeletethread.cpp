/*
 * Checks the folder-deleting thread against real trees in a temporary folder. makeFiles() builds
 * the trees, runDelete() starts a thread and records its signals in an Outcome until the object
 * has destroyed itself, and the cases compare the signals with what is left on disk. The announced
 * total takes in only names with a dot, while the running count takes in undotted names too, so
 * the two can differ.
 */
#include "zmtestmain.h"

#include "utils/zmdirdeletethread.h"

#include <QTemporaryDir>


namespace {

struct Outcome
{
    bool gone = false;
    QList<int> totals;
    QList<QPair<int, int>> progress;
    int completes = 0;
    QStringList order; // "total", "progress", "complete"
};

Outcome runDelete(const QStringList &dirs)
{
    // The receiver lives on the test's thread, so signals sent from the deleting thread are queued
    // and recorded while destroyed.wait() runs the event loop. The thread object deletes itself
    // and is not freed here; gone stays false when that takes more than 20 seconds.
    Outcome o;
    auto *thread = new ZmDirDeleteThread;
    thread->setDirs(dirs);
    QObject receiver;
    QObject::connect(thread, &ZmDirDeleteThread::onEnumFileTotalNums, &receiver, [&o](int n) {
        o.totals << n;
        o.order << "total";
    });
    QObject::connect(thread, &ZmDirDeleteThread::onDeleteFileNumsChanged, &receiver, [&o](int n, int total) {
        o.progress << qMakePair(n, total);
        // Progress signals in a row are recorded as one step: five deletions give total, progress,
        // complete.
        if (o.order.isEmpty() || o.order.last() != "progress")
            o.order << "progress";
    });
    QObject::connect(thread, &ZmDirDeleteThread::onDeleteComplete, &receiver, [&o] {
        ++o.completes;
        o.order << "complete";
    });
    // Set up before the start, so that even a very short run cannot end unseen.
    QSignalSpy destroyed(thread, &QObject::destroyed);
    thread->start(QThread::InheritPriority);
    o.gone = destroyed.wait(20000);
    return o;
}

void makeFiles(const QString &root, const QStringList &relativePaths)
{
    for (const QString &rel : relativePaths) {
        const QString path = root + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
}

} // namespace

class TestZmDirDeleteThread : public QObject
{
    Q_OBJECT
private slots:
    // Files per folder, the total announced first (names with a dot only), the
    // deleted count reached, and every folder gone afterwards.
    void counts_data()
    {
        QTest::addColumn<QList<QStringList>>("trees");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("deleted");

        QTest::newRow("two folders, dotted names")
            << QList<QStringList>{{"a.txt", "b.png", "sub/c.js"}, {"d.mp4", "deep/er/e.mp3"}} << 5 << 5;
        // README has no dot: it is deleted, yet the total stays 1 while the count goes to 2.
        QTest::newRow("undotted name deleted but not counted")
            << QList<QStringList>{{"README", "a.txt"}} << 1 << 2;
        QTest::newRow("hidden files counted and deleted")
            << QList<QStringList>{{".DS_Store", "__MACOSX/._page.html", ".cache/x.bin", "page.html"}} << 4 << 4;
        QTest::newRow("empty folders only") << QList<QStringList>{{}} << 0 << 0;
    }

    void counts()
    {
        QFETCH(QList<QStringList>, trees);
        QFETCH(int, total);
        QFETCH(int, deleted);

        QTemporaryDir work;
        QStringList dirs;
        for (int i = 0; i < trees.size(); ++i) {
            const QString dir = work.path() + QString("/tree%1").arg(i);
            // The empty subfolder shows that folders without files are removed as well.
            QVERIFY(QDir().mkpath(dir + "/emptysub"));
            makeFiles(dir, trees.at(i));
            dirs << dir;
        }

        const Outcome o = runDelete(dirs);
        QVERIFY(o.gone);
        QCOMPARE(o.totals, QList<int>{total});
        QList<QPair<int, int>> expected;
        // The count runs past the total when undotted names are present: README and a.txt give (1,
        // 1), then (2, 1).
        for (int n = 1; n <= deleted; ++n)
            expected << qMakePair(n, total);
        QCOMPARE(o.progress, expected);
        QCOMPARE(o.completes, 1);
        QCOMPARE(o.order.first(), QString("total"));
        QCOMPARE(o.order.last(), QString("complete"));
        for (const QString &dir : dirs)
            QVERIFY2(!QFileInfo::exists(dir), qPrintable(dir));
        // The folder above the deleted ones is not removed, even when empty.
        QVERIFY(QFileInfo(work.path()).isDir());
    }

    void missingFolder()
    {
        QTemporaryDir work;
        // A folder that does not exist is no failure: a total of 0 is still announced and the run
        // completes once.
        const Outcome o = runDelete({work.path() + "/nothing-here", QString()});
        QVERIFY(o.gone);
        QCOMPARE(o.totals, QList<int>{0});
        QVERIFY(o.progress.isEmpty());
        QCOMPARE(o.completes, 1);
    }

    // Links inside the tree, and a link given as the folder itself, are
    // removed as links; what they point to stays whole.
    void linksNotFollowed()
    {
        QTemporaryDir work;
        const QString outside = work.path() + "/outside";
        makeFiles(outside, {"keep.txt", "sub/keep2.txt"});
        const QString tree = work.path() + "/tree";
        makeFiles(tree, {"a.txt"});
        QVERIFY(QFile::link(outside, tree + "/dirlink"));
        QVERIFY(QFile::link(outside + "/keep.txt", tree + "/filelink.txt"));
        QVERIFY(QFile::link(work.path() + "/no-such-file", tree + "/dangling"));
        const QString topLink = work.path() + "/toplink";
        QVERIFY(QFile::link(outside, topLink));

        const Outcome o = runDelete({tree, topLink});
        QVERIFY(o.gone);
        // Only a.txt counts. filelink.txt has a dot too, but links are not part of the total.
        QCOMPARE(o.totals, QList<int>{1});
        QCOMPARE(o.completes, 1);
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(!QFileInfo(topLink).isSymLink());
        QVERIFY(QFile::exists(outside + "/keep.txt"));
        QVERIFY(QFile::exists(outside + "/sub/keep2.txt"));
    }

    // A file that cannot be removed stays; the run still completes.
    void undeletableFileStays()
    {
        ZM_RUN_AS_UNPRIVILEGED_USER();
        QTemporaryDir work;
        const QString tree = work.path() + "/tree";
        makeFiles(tree, {"locked/a.txt", "b.txt"});
        // Without the write right the folder can still be listed, but nothing in it can be
        // removed.
        QVERIFY(QFile::setPermissions(tree + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Outcome o = runDelete({tree});
        // Given back before the checks: a failed check leaves the function at once, and the
        // temporary folder could then not be emptied.
        QFile::setPermissions(tree + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(o.completes, 1);
        // The total tells what was found, not what went: 2, although a.txt stays.
        QCOMPARE(o.totals, QList<int>{2});
        QVERIFY(QFile::exists(tree + "/locked/a.txt"));
        QVERIFY(!QFile::exists(tree + "/b.txt"));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmDirDeleteThread)
#include "tst_zmdirdeletethread.moc"
