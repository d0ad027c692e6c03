// The tree scan's own folder listing must give what QDir gave before it:
// the same entries in the same order (the folder digest hashes them in that
// order, so a change would make every stored digest differ) and the same
// file facts, and it must refuse a folder reached through a link. Listed
// ahead on a second thread, a folder reads as listed in place.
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
    void readAhead_data();
    void readAhead();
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

namespace {

QStringList namesOf(const std::vector<Scan::ListedEntry> &entries)
{
    QStringList names;
    for (const auto &entry : entries)
        names << entry.name + QLatin1Char(':') + QString::number(entry.kind);
    return names;
}

} // namespace

// Each row adds the tree's folders to a read-ahead and then takes them: the
// ones in `skipped` are never taken. What is taken reads as
// FolderLister::list gives it, with each entry's composed path; a folder
// swapped for a link after it was added is not listed; a folder never
// added, or skipped past, is left to the caller. Ending with listings not
// taken (a full window, one under way) returns.
void TestFolderListing::readAhead_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<QList<int>>("skipped");
    QTest::addColumn<int>("takeUpTo");

    const int window = int(Scan::ListingReadAhead::kWindow);
    QTest::newRow("every folder, in order") << 5 << QList<int>{} << 5;
    QTest::newRow("three times the window") << 3 * window << QList<int>{} << 3 * window;
    QTest::newRow("folders skipped, the first and later ones")
        << 2 * window << QList<int>{0, 3, 4, window + 1} << 2 * window;
    QTest::newRow("ended with a full window not taken") << 2 * window << QList<int>{} << 2;
}

void TestFolderListing::readAhead()
{
    QFETCH(int, folders);
    QFETCH(QList<int>, skipped);
    QFETCH(int, takeUpTo);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/root");
    QStringList paths;
    for (int i = 0; i < folders; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        for (int file = 0; file <= i % 4; ++file)
            QVERIFY(writeFile(folder + QStringLiteral("/f%1").arg(file), QByteArray(file, 'x')));
        QVERIFY(writeFile(folder + QStringLiteral("/cafe\u0301"), "d"));
        paths << folder;
    }
    const QString swapped = root + QStringLiteral("/swapped");
    QVERIFY(QDir().mkpath(swapped));
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/elsewhere")));
    QVERIFY(writeFile(dir.path() + QStringLiteral("/elsewhere/secret"), "s"));

    const auto shared = std::make_shared<const Scan::FolderLister>(root);
    const Scan::FolderLister &lister = *shared;
    {
        Scan::ListingReadAhead ahead(shared, false);
        // The swap happens before the thread can reach the folder: it is
        // added after a full window's worth of others.
        QVERIFY(QDir(swapped).removeRecursively());
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), swapped));
        for (const QString &path : qAsConst(paths))
            ahead.add(path);
        ahead.add(swapped);
        // Time for the thread to list a window's worth.
        QTest::qWait(200);

        Scan::ListingReadAhead::Listing listing;
        int taken = 0;
        int withPaths = 0;
        for (int i = 0; i < takeUpTo; ++i) {
            if (skipped.contains(i))
                continue;
            std::vector<Scan::ListedEntry> expected;
            Scan::FolderIdentity identity;
            QVERIFY(lister.list(paths.at(i), false, &identity, &expected));
            // A folder the thread had not come to yet is the caller's to list.
            if (!ahead.take(paths.at(i), &listing))
                continue;
            QVERIFY2(listing.listed, qPrintable(paths.at(i)));
            QVERIFY(listing.stillThere);
            QVERIFY(listing.before == identity);
            QVERIFY(listing.after == identity);
            QCOMPARE(namesOf(listing.entries), namesOf(expected));
            // Each entry's path, its name composed, made on a thread that
            // was well ahead; else left to the scan.
            for (const auto &entry : listing.entries) {
                if (entry.path.isEmpty())
                    continue;
                QCOMPARE(entry.path,
                         paths.at(i) + QLatin1Char('/')
                             + entry.name.normalized(QString::NormalizationForm_C));
                ++withPaths;
            }
            ++taken;
        }
        QVERIFY(taken > 0);
        // Queued all at once, the second half of the first window is
        // listed well ahead.
        if (takeUpTo > int(Scan::ListingReadAhead::kWindow))
            QVERIFY(withPaths > 0);
        if (takeUpTo == folders) {
            listing = Scan::ListingReadAhead::Listing();
            if (ahead.take(swapped, &listing)) {
                QVERIFY(!listing.listed);
                QVERIFY(listing.entries.empty());
            }
            // Nothing is left; a folder never added is the caller's.
            QVERIFY(!ahead.take(paths.first(), &listing));
        }
    }
}

QTEST_GUILESS_MAIN(TestFolderListing)
#include "tst_folderlisting.moc"
