// The two-client harness of the sync tests: each home points at the one
// service, and the wait for equal trees compares names as bytes and
// contents by MD5, leaves out what the program keeps for itself, follows no
// link, and says what differs when it gives up.
#include "support/syncpair.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace TestSupport;

// Three tests drive SyncPair from both ends: the environment it hands to each home, the wait on
// live folders, and the bare comparison of two snapshots. The first two start a pair; the last
// needs no service, as it calls only the static functions on temporary folders. Folders are filled
// through write(), and each expected difference is compared as the exact text.
class SyncPairTest : public QObject
{
    Q_OBJECT

private slots:
    void homesUseTheOneService();
    void waitsUntilTheTreesAreEqual();
    void differences_data();
    void differences();

private:
    // Makes the parent folders first, so a test can name a nested file such as "a/b.txt" in an
    // empty folder. A failed mkpath shows up as a failed open.
    static bool write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
};

void SyncPairTest::homesUseTheOneService()
{
    SyncPair pair;
    QVERIFY(pair.start());
    QVERIFY(pair.home(0).path() != pair.home(1).path());
    // Both passes expect the same ports and authority file; only HOME changes with i.
    for (int i = 0; i < 2; ++i) {
        const QProcessEnvironment env = pair.home(i).environment();
        QCOMPARE(env.value(QStringLiteral("HOME")), pair.home(i).path());
        QCOMPARE(env.value(QStringLiteral("MIVRA_DEV_PORT")),
                 QString::number(pair.service().port()));
        QCOMPARE(env.value(QStringLiteral("MIVRA_DEV_PUSH_PORT")),
                 QString::number(pair.push().port()));
        QCOMPARE(env.value(QStringLiteral("MIVRA_DEV_CA_FILE")), pair.service().authorityFile());
    }
}

void SyncPairTest::waitsUntilTheTreesAreEqual()
{
    SyncPair pair;
    QVERIFY(pair.start());
    const QString remote = QStringLiteral("/anna/Mivra/Sync");
    const RemoteTree::Actor other{QStringLiteral("anna"), QStringLiteral("other")};
    QVERIFY(
        pair.service().tree().storeContent(remote + QStringLiteral("/a/b.txt"), "bee", 1, other));
    QTemporaryDir one;
    QTemporaryDir two;
    QVERIFY(write(one.filePath(QStringLiteral("a/b.txt")), "bee"));
    // This file and the partial download below have no counterpart in the other two trees, so the
    // wait could not succeed if it counted them.
    QVERIFY(write(one.filePath(QStringLiteral(".mivracloudsyncstate")), "{}"));
    QVERIFY(write(two.filePath(QStringLiteral("a/b.txt.mivraclouddownload")), "b"));

    // The second client catches up a moment later.
    QTimer::singleShot(300, [&] { write(two.filePath(QStringLiteral("a/b.txt")), "bee"); });
    QString why;
    // The timer fires only while events are processed, so the wait has to keep the event loop
    // running.
    QVERIFY2(pair.waitUntilEqual(one.path(), two.path(), remote, 20000, &why), qPrintable(why));

    // Only the second folder changes; the first and the remote still hold "bee". The wait has to
    // run out, hence the short 200 ms.
    QVERIFY(write(two.filePath(QStringLiteral("a/b.txt")), "bumblebee"));
    QVERIFY(!pair.waitUntilEqual(one.path(), two.path(), remote, 200, &why));
    QCOMPARE(why, QStringLiteral("differs: a/b.txt"));
}

void SyncPairTest::differences_data()
{
    QTest::addColumn<QByteArray>("name"); // made in the second folder only
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("why");
    QTest::newRow("extra file") << QByteArray("c.txt") << false
                                << QStringLiteral("only in the second: c.txt");
    // The lone byte E9 before a dot is not valid UTF-8, so the message shows U+FFFD in its place.
    QTest::newRow("a name that is no UTF-8") << QByteArray("caf\xe9.txt") << false
                                             << QStringLiteral("only in the second: caf\uFFFD.txt");
    QTest::newRow("a link is not followed")
        << QByteArray("a") << true << QStringLiteral("differs: a");
}

void SyncPairTest::differences()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, link);
    QFETCH(QString, why);
    QTemporaryDir one;
    QTemporaryDir two;
    QVERIFY(write(one.filePath(QStringLiteral("a/x")), "x"));
    QVERIFY(write(two.filePath(QStringLiteral("a/x")), "x"));
    // Joined as bytes: a detour through QString would lose the E9 byte.
    const QByteArray path = QFile::encodeName(two.path()) + '/' + name;
    if (link) {
        // The link leads to a folder of the same content: still not the same.
        QVERIFY(QDir(two.path()).rename(QStringLiteral("a"), QStringLiteral("real")));
        QCOMPARE(::symlink((QFile::encodeName(two.path()) + "/real").constData(), path.constData()),
                 0);
        // With "real/x" on both sides, "a" is all that differs: a folder here, a link there.
        QVERIFY(write(one.filePath(QStringLiteral("real/x")), "x"));
    } else {
        // O_EXCL makes the row fail if the name already exists. An empty file is enough, since
        // only its name counts.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QCOMPARE(SyncPair::difference(SyncPair::localSnapshot(one.path()),
                                  SyncPair::localSnapshot(two.path())),
             why);
}

QTEST_GUILESS_MAIN(SyncPairTest)
#include "tst_syncpair.moc"
