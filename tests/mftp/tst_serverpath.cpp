// Remote roots and remote paths: the one place where a local path below a
// backup folder becomes its path on the service.
#include "mftp/filemetadata.h"
#include "mftp/serverpath.h"

#include <QRegularExpression>
#include <QTest>

// Checks how a local path becomes a path on the service once the local root is cut off and device
// and mountpoint are put in front. A table of inputs feeds one test that asks the same ServerPath
// for both its file path and its folder path, so a difference between the two shows as a row with
// two results. The other tests look at which fields the constructors bring into Unicode form C,
// and confirm that FileMetaData arrives at the same path as ServerPath. The tests share no state.
class ServerPathTest : public QObject
{
    Q_OBJECT

private slots:
    void remotePaths_data();
    void remotePaths();
    void formCOnConstruction();
    void fileMetaDataUsesTheSameRule();
};

void ServerPathTest::remotePaths_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("mountpoint");
    QTest::addColumn<QString>("localRoot");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("remoteFolder");

    // QString compares code units, so an "a" followed by U+030A is not equal to U+00E5 although
    // both look alike. This input holds two such pairs, and its row expects the single characters
    // U+00E5 and U+00E4 instead.
    const QString nfd = QStringLiteral("/home/anna/Bilder/Ska\u030Ane/a\u0308.txt");
    QTest::newRow("file below a Linux root") << "PC"
                                             << "Documents"
                                             << "/home/anna/Documents"
                                             << "/home/anna/Documents/x/y.txt"
                                             << "/PC/Documents/x/y.txt"
                                             << "/PC/Documents/x/y.txt";
    // Cutting the root "/" off "/a/b.txt" by length alone would leave "a/b.txt" and give
    // "/PC/Ma/b.txt", so the separator has to survive.
    QTest::newRow("file system root keeps its separator") << "PC"
                                                          << "M"
                                                          << "/"
                                                          << "/a/b.txt"
                                                          << "/PC/M/a/b.txt"
                                                          << "/PC/M/a/b.txt";
    QTest::newRow("root with a trailing separator") << "PC"
                                                    << "Docs"
                                                    << "/home/anna/Docs/"
                                                    << "/home/anna/Docs/a.txt"
                                                    << "/PC/Docs/a.txt"
                                                    << "/PC/Docs/a.txt";
    QTest::newRow("decomposed input") << "PC" << QStringLiteral("Bilder") << "/home/anna/Bilder"
                                      << nfd << QStringLiteral("/PC/Bilder/Sk\u00E5ne/\u00E4.txt")
                                      << QStringLiteral("/PC/Bilder/Sk\u00E5ne/\u00E4.txt");
    QTest::newRow("folder equal to the root") << "PC"
                                              << "Documents"
                                              << "/home/anna/Documents"
                                              << "/home/anna/Documents"
                                              << "/PC/Documents"
                                              << "/PC/Documents";
    // The one row where the two results differ: remotePath() keeps the separator and gives
    // "/PC/M/", while remoteFolderPath() gives "/PC/M".
    QTest::newRow("the file system root itself") << "PC"
                                                 << "M"
                                                 << "/"
                                                 << "/"
                                                 << "/PC/M/"
                                                 << "/PC/M";
    // The mountpoint is taken as it stands: "C:/" keeps its slash and the rest, "/a.txt", brings
    // its own, hence the double slash.
    QTest::newRow("no drive-root rule on Linux") << "PC"
                                                 << "C:/"
                                                 << "/home"
                                                 << "/home/a.txt"
                                                 << "/PC/C://a.txt"
                                                 << "/PC/C://a.txt";
    // An empty mountpoint must not leave an empty segment behind, which would give "/PC//a.txt".
    QTest::newRow("no mountpoint") << "PC"
                                   << ""
                                   << "/home/anna"
                                   << "/home/anna/a.txt"
                                   << "/PC/a.txt"
                                   << "/PC/a.txt";
}

void ServerPathTest::remotePaths()
{
    QFETCH(QString, device);
    QFETCH(QString, mountpoint);
    QFETCH(QString, localRoot);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, remoteFolder);

    const ServerPath root(device, mountpoint, localRoot);
    QCOMPARE(root.remotePath(local), remote);
    QCOMPARE(root.remoteFolderPath(local), remoteFolder);
}

void ServerPathTest::formCOnConstruction()
{
    const QString decomposed = QStringLiteral("Ska\u030Ane");
    // With three arguments the constructor itself composes all three parts, so the fields can be
    // compared directly.
    const ServerPath parts(decomposed, decomposed, QStringLiteral("/home/") + decomposed);
    QCOMPARE(parts.device, QStringLiteral("Sk\u00E5ne"));
    QCOMPARE(parts.mountpoint, QStringLiteral("Sk\u00E5ne"));
    QCOMPARE(parts.localRoot, QStringLiteral("/home/Sk\u00E5ne"));
    QVERIFY(parts.displayName.isEmpty() && parts.deviceType.isEmpty() && parts.clientId.isEmpty());

    // All six given: kept as they are, but the root is still named in form C.
    const ServerPath six(QStringLiteral("PC"),
                         decomposed,
                         QStringLiteral("LAPTOP"),
                         QStringLiteral("cid"),
                         decomposed,
                         QStringLiteral("/r"));
    // The fields still hold the decomposed text here; composing is left to remoteRoot(), so code
    // that reads mountpoint directly gets the uncomposed form.
    QCOMPARE(six.displayName, decomposed);
    QCOMPARE(six.mountpoint, decomposed);
    QCOMPARE(six.remoteRoot(), QStringLiteral("/PC/Sk\u00E5ne"));
}

void ServerPathTest::fileMetaDataUsesTheSameRule()
{
    Mftp::FileMetaData file;
    file.localPath = QStringLiteral("/a/b.txt");
    QCOMPARE(file.remotePath(
                 ServerPath(QStringLiteral("PC"), QStringLiteral("M"), QStringLiteral("/"))),
             QStringLiteral("/PC/M/a/b.txt"));
    // Without a local root nothing is cut, and the path still comes out.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("without a local root")));
    // The debug message announced above has to be logged during this call, because Qt Test fails a
    // test whose ignored message does not arrive. An empty root gives the same path as the root
    // "/" did.
    QCOMPARE(file.remotePath(ServerPath(QStringLiteral("PC"), QStringLiteral("M"), QString())),
             QStringLiteral("/PC/M/a/b.txt"));
}

QTEST_GUILESS_MAIN(ServerPathTest)
#include "tst_serverpath.moc"
