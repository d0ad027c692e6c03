// The other names of a hard-linked file below the sync root: found in any
// folder, without the name asked about, a link to the file or a name outside
// the root; a link loop ends the walk's descent, and so does its budget.
// The saves of a burst are looked for in one walk off the caller's thread,
// and a later save finds the names the last whole walk saw without walking
// again, also when they all lie outside the tree, until the tree changes.
#include "sync/core/local/linkednames.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestLinkedNames : public QObject
{
    Q_OBJECT

private slots:
    void otherNames();
    void burst();
};

namespace {

bool hardLink(const QString &from, const QString &to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("linked") == 6;
}

} // namespace

void TestLinkedNames::otherNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Sync"));
    const auto path = [&](const char *relative) {
        return root + QLatin1Char('/') + relative;
    };
    const auto link = [](const QString &from, const QString &to) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    QVERIFY(QDir().mkpath(path("a/b")));
    QVERIFY(QDir().mkpath(path("c")));
    QFile file(path("a/one.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("linked") == 6);
    file.close();
    QFile single(path("c/single.txt"));
    QVERIFY(single.open(QIODevice::WriteOnly));
    single.close();
    QVERIFY(link(path("a/one.txt"), path("a/b/two.txt")));
    QVERIFY(link(path("a/one.txt"), path("c/three.txt")));
    QVERIFY(link(path("a/one.txt"), dir.filePath(QStringLiteral("outside.txt"))));
    QVERIFY(::symlink("../a/one.txt", QFile::encodeName(path("c/soft")).constData()) == 0);
    QVERIFY(::symlink("..", QFile::encodeName(path("c/up")).constData()) == 0);

    QStringList found = MSync::otherLinkedNames(path("a/one.txt"), root);
    found.sort();
    QCOMPARE(found, QStringList({path("a/b/two.txt"), path("c/three.txt")}));
    found = MSync::otherLinkedNames(path("c/three.txt"), root + QLatin1Char('/'));
    found.sort();
    QCOMPARE(found, QStringList({path("a/b/two.txt"), path("a/one.txt")}));
    QCOMPARE(MSync::otherLinkedNames(path("c/soft"), root), QStringList());
    QCOMPARE(MSync::otherLinkedNames(path("a"), root), QStringList());
    QCOMPARE(MSync::otherLinkedNames(path("gone.txt"), root), QStringList());
    // A walk out of budget ends with what it found so far.
    QVERIFY(MSync::otherLinkedNames(path("a/one.txt"), root, 1).size() < 2);
}

void TestLinkedNames::burst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Sync"));
    const auto path = [&](const char *relative) {
        return root + QLatin1Char('/') + relative;
    };
    QVERIFY(QDir().mkpath(path("a/b")));
    QVERIFY(QDir().mkpath(path("c")));
    QVERIFY(writeFile(path("a/one.txt")));
    QVERIFY(hardLink(path("a/one.txt"), path("a/b/two.txt")));
    QVERIFY(writeFile(path("c/alone.txt")));
    QVERIFY(hardLink(path("c/alone.txt"), dir.filePath(QStringLiteral("outside.txt"))));

    MSync::LinkedNamesSearch search;
    search.setQuietMs(10);
    QSignalSpy found(&search, &MSync::LinkedNamesSearch::found);
    // A burst: three saves, one walk.
    QCOMPARE(search.written(path("a/one.txt"), root), QStringList());
    QCOMPARE(search.written(path("a/b/two.txt"), root), QStringList());
    QCOMPARE(search.written(path("c/alone.txt"), root), QStringList());
    QTRY_COMPARE(found.size(), 2);
    QCOMPARE(search.walks(), 1);
    QMap<QString, QStringList> told;
    for (const QList<QVariant> &signal : qAsConst(found))
        told.insert(signal.at(0).toString(), signal.at(1).toStringList());
    QCOMPARE(told.value(path("a/one.txt")), QStringList{path("a/b/two.txt")});
    QCOMPARE(told.value(path("a/b/two.txt")), QStringList{path("a/one.txt")});

    // The next saves take what the walk saw: no walk, also for the file
    // whose other name lies outside.
    QCOMPARE(search.written(path("a/one.txt"), root), QStringList{path("a/b/two.txt")});
    QCOMPARE(search.written(path("c/alone.txt"), root), QStringList());
    QCOMPARE(search.walks(), 1);

    // A name added where the walk saw none: walked again.
    QVERIFY(hardLink(path("c/alone.txt"), path("a/b/three.txt")));
    search.treeChanged();
    QCOMPARE(search.written(path("c/alone.txt"), root), QStringList());
    QTRY_COMPARE(found.size(), 3);
    QCOMPARE(found.last().at(1).toStringList(), QStringList{path("a/b/three.txt")});
    QCOMPARE(search.walks(), 2);
    // A name the walk found renamed unseen (the engine's own moves do not
    // count as changes of the tree): looked up, missed, walked again.
    QVERIFY(QFile::rename(path("a/b/two.txt"), path("a/b/moved.txt")));
    QCOMPARE(search.written(path("a/one.txt"), root), QStringList());
    QTRY_COMPARE(found.size(), 4);
    QCOMPARE(found.last().at(1).toStringList(), QStringList{path("a/b/moved.txt")});
    QCOMPARE(search.walks(), 3);
}

QTEST_GUILESS_MAIN(TestLinkedNames)
#include "tst_linkednames.moc"
