// The other names of a hard-linked file below the sync root: found in any
// folder, without the name asked about, a link to the file or a name outside
// the root; a link loop ends the walk's descent, and so does its budget.
#include "sync/core/local/linkednames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TestLinkedNames : public QObject
{
    Q_OBJECT

private slots:
    void otherNames();
};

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
    QCOMPARE(MSync::otherLinkedNames(path("c/single.txt"), root), QStringList());
    QCOMPARE(MSync::otherLinkedNames(path("c/soft"), root), QStringList());
    QCOMPARE(MSync::otherLinkedNames(path("a"), root), QStringList());
    QCOMPARE(MSync::otherLinkedNames(path("gone.txt"), root), QStringList());
    // A walk out of budget ends with what it found so far.
    QVERIFY(MSync::otherLinkedNames(path("a/one.txt"), root, 1).size() < 2);
}

QTEST_GUILESS_MAIN(TestLinkedNames)
#include "tst_linkednames.moc"
