// The tree scan's own folder listing must give what QDir gave before it:
// the same entries in the same order (the folder digest hashes them in that
// order, so a change would make every stored digest differ) and the same
// file facts, and it must refuse a folder reached through a link.
#include "backup/scan/folderlisting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestFolderListing : public QObject
{
    Q_OBJECT

private slots:
    void sameAsQDir_data();
    void sameAsQDir();
    void linkedFolderRefused();
};

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void TestFolderListing::sameAsQDir_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("hidden left out") << false;
    QTest::newRow("hidden taken in") << true;
}

void TestFolderListing::sameAsQDir()
{
    QFETCH(bool, hidden);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/root");
    const QString folder = root + QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    // Names whose order differs between byte, case-blind and UTF-16 order.
    const QStringList names = {QStringLiteral("b.txt"),
                               QStringLiteral("B.txt"),
                               QStringLiteral("a"),
                               QStringLiteral("Zed"),
                               QStringLiteral("_x"),
                               QStringLiteral("caf\u00e9"),
                               QStringLiteral("cafe\u0301"),
                               QStringLiteral("\U0001F600.bin"),
                               QStringLiteral("\uFF21"),
                               QStringLiteral(".hidden")};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(folder + QLatin1Char('/') + names.at(i), QByteArray(i, 'x')));
    QVERIFY(QFile::link(folder + QStringLiteral("/b.txt"), folder + QStringLiteral("/link")));
    QVERIFY(QFile::link(folder + QStringLiteral("/gone"), folder + QStringLiteral("/broken")));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600), 0);

    QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoSymLinks
                            | QDir::System | QDir::NoDotAndDotDot;
    if (hidden)
        filters |= QDir::Hidden;
    const QFileInfoList expected = QDir(folder).entryInfoList(filters, QDir::Name);

    std::vector<Scan::ListedEntry> entries;
    Scan::FolderIdentity identity;
    QVERIFY(Scan::FolderLister(root).list(folder, hidden, &identity, &entries));
    QStringList listedNames;
    for (const auto &entry : entries)
        listedNames << entry.name;
    QStringList expectedNames;
    for (const QFileInfo &info : expected)
        expectedNames << info.fileName();
    QCOMPARE(listedNames, expectedNames);

    for (size_t i = 0; i < entries.size(); ++i) {
        const Scan::ListedEntry &entry = entries.at(i);
        const QFileInfo &info = expected.at(int(i));
        if (info.isSymLink()) {
            QCOMPARE(entry.kind, Scan::ListedEntry::BrokenLink);
        } else if (info.isDir()) {
            QCOMPARE(entry.kind, Scan::ListedEntry::Folder);
        } else if (info.isFile()) {
            QCOMPARE(entry.kind, Scan::ListedEntry::File);
            QCOMPARE(entry.size, info.size());
            QCOMPARE(entry.modified, quint32(info.lastModified().toSecsSinceEpoch()));
        } else {
            QCOMPARE(entry.kind, Scan::ListedEntry::Other);
        }
    }
    Scan::FolderIdentity again;
    QVERIFY(Scan::folderIdentity(root, folder, &again));
    QVERIFY(again == identity);
}

// A folder, or one above it, that is a link below the root is not listed;
// a link to the root itself (a linked home) is followed.
void TestFolderListing::linkedFolderRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString real = dir.path() + QStringLiteral("/real");
    QVERIFY(QDir().mkpath(real + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/outside/inner")));
    QVERIFY(writeFile(real + QStringLiteral("/sub/f.txt"), "f"));
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/outside"), real + QStringLiteral("/out")));
    const QString home = dir.path() + QStringLiteral("/home");
    QVERIFY(QFile::link(real, home));

    const Scan::FolderLister lister(home);
    std::vector<Scan::ListedEntry> entries;
    Scan::FolderIdentity identity;
    QVERIFY(lister.list(home + QStringLiteral("/sub"), false, &identity, &entries));
    QCOMPARE(entries.size(), size_t(1));
    QVERIFY(!lister.list(home + QStringLiteral("/out"), false, &identity, &entries));
    QVERIFY(entries.empty());
    QVERIFY(!lister.list(home + QStringLiteral("/out/inner"), false, &identity, &entries));
    QVERIFY(!lister.identity(home + QStringLiteral("/out/inner"), &identity));
    QVERIFY(!lister.list(dir.path() + QStringLiteral("/outside"), false, &identity, &entries));
}

QTEST_GUILESS_MAIN(TestFolderListing)
#include "tst_folderlisting.moc"
