// A drive mounted below a sync folder, end to end: two copies of the
// program on one test service, and a tmpfs in the test's own mount
// namespace (which the copies inherit) bound onto a folder of the first
// copy's sync folder and unbound again, as a disk is plugged in and out
// with its files kept. Its files synchronised, the drive goes away while
// the copy runs: the copy tells it as away at once, with the folder and the
// number of its files, asks no "Delete at the service" question for them
// and deletes nothing at the service, also after a restart; back, it is
// watched and compared, and nothing is sent anew. A drive already away at a
// start whose mount no record kept (as after an upgrade) is told the same,
// while the user's deletes of a folder's files and of a folder, made
// meanwhile, reach the service and the other copy. (Without mounts the
// engine's tests show the same through a mount table of their own:
// sync-keepfiles.)

#include "support/privileges.h"
#include "support/syncpair.h"
#include "synchomes.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;

// The removal question the engine logs for files missing on this computer.
const QByteArray kAskedHere = "nothing is deleted at the service before the user's word";
// The confirmations' word on a recorded drive that is away.
const QByteArray kKeeping = "Mount point below the sync folder is away, keeping its rows: ";
const QByteArray kCame = "A drive below the sync folder came";

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The line the engine logs when a drive it knew is away, with its files.
QByteArray awayLine(const QString &folder, int files)
{
    return QStringLiteral("The drive mounted at %1 below the sync folder is away: its %2 "
                          "synchronised files are kept")
        .arg(folder)
        .arg(files)
        .toUtf8();
}

// How many files of a snapshot lie below the folder (relative).
int filesBelow(const SyncPair::Snapshot &tree, const QString &folder)
{
    const QByteArray prefix = folder.toUtf8() + '/';
    int files = 0;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        files += it.key().startsWith(prefix) && !it.value().isEmpty() ? 1 : 0;
    return files;
}

} // namespace

class TestAwayDrive : public QObject
{
    Q_OBJECT

public:
    // Why no file system can be mounted here; empty when one can.
    explicit TestAwayDrive(const QString &noMounts)
        : m_noMounts(noMounts)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();

    void awayWhileRunning_data();
    void awayWhileRunning();
    void awayAtStartUnrecorded();

private:
    QString local(int index, const QString &relative) const
    {
        return m_pair->local(index, relative);
    }
    QString remote(const QString &relative) const
    {
        return m_pair->remoteRoot() + QLatin1Char('/') + relative;
    }
    // A new drive in the test's folder holding files files below "sub/"
    // (and one at its top); it stays plugged in for the later cases.
    TmpfsDrive &makeDrive(int files);
    // Both copies and the service hold the same tree; on a time-out prints
    // both logs.
    bool converged(QString *why);
    // The first copy's log after the mark, and waits for text in it.
    QByteArray logSince(int mark) const { return m_pair->home(0).log().mid(mark); }
    bool waitForLog(int mark, const QByteArray &text);
    // A file written on the first copy that reaches the second: everything
    // the first copy queued before it is done (its events run one at a
    // time), a full confirmation with its deletes or its question too.
    bool passBarrier(QString *why);
    // The drive's files at the service and at the second copy.
    int heldAtService(const QString &folder) const
    {
        return filesBelow(m_pair->remoteSnapshot(m_pair->remoteRoot()), folder);
    }
    int heldByOther(const QString &folder) const
    {
        return filesBelow(SyncPair::localSnapshot(m_pair->folder(1)), folder);
    }
    void printLogs() const;

    QString m_noMounts;
    QTemporaryDir m_stores;
    std::vector<std::unique_ptr<TmpfsDrive>> m_drives;
    std::unique_ptr<SyncPair> m_pair;
    int m_barriers = 0;
};

void TestAwayDrive::initTestCase()
{
    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no mounts here (%1); sync-keepfiles shows the same "
                                        "through a mount table of its own")
                             .arg(m_noMounts)));
    QVERIFY(m_stores.isValid());
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    QString why;
    QVERIFY2(m_pair->setUpClients(&why), qPrintable(why));
    QVERIFY(m_pair->startSync(0, kWaitMs));
    QVERIFY(m_pair->startSync(1, kWaitMs));
}

void TestAwayDrive::cleanupTestCase()
{
    // Unplugged first: the homes go with the pair, mount points and all.
    m_drives.clear();
    m_pair.reset();
}

TmpfsDrive &TestAwayDrive::makeDrive(int files)
{
    const QString store = m_stores.filePath(QStringLiteral("store%1").arg(m_drives.size()));
    m_drives.push_back(std::make_unique<TmpfsDrive>(store));
    if (m_drives.back()->isMade()) {
        write(store + QStringLiteral("/top.txt"), "at the drive's top");
        for (int i = 1; i < files; ++i)
            write(store + QStringLiteral("/sub/d%1.txt").arg(i),
                  "on the drive " + QByteArray::number(i));
    }
    return *m_drives.back();
}

bool TestAwayDrive::converged(QString *why)
{
    const bool equal = m_pair->waitUntilEqual(m_pair->folder(0),
                                              m_pair->folder(1),
                                              m_pair->remoteRoot(),
                                              kWaitMs,
                                              why);
    if (!equal)
        printLogs();
    return equal;
}

bool TestAwayDrive::waitForLog(int mark, const QByteArray &text)
{
    if (QTest::qWaitFor([&] { return logSince(mark).contains(text); }, kWaitMs))
        return true;
    std::fprintf(stderr, "no \"%s\" in the first copy's log\n", text.constData());
    printLogs();
    return false;
}

bool TestAwayDrive::passBarrier(QString *why)
{
    const QString name = QStringLiteral("barrier%1.txt").arg(++m_barriers);
    if (!write(local(0, name), "after the drive"))
        return false;
    if (QTest::qWaitFor([&] { return QFileInfo::exists(local(1, name)); }, kWaitMs))
        return true;
    *why = QStringLiteral("%1 did not reach the second copy").arg(name);
    printLogs();
    return false;
}

void TestAwayDrive::printLogs() const
{
    // Not through QTest, which cuts a message at a thousand characters.
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "the end of the log of copy %d:\n%s\n",
                     i,
                     m_pair->home(i).log().right(12000).constData());
}

// The drive holding most of the synchronised files (which a plan would ask
// about as a mass removal) or a few of them (which a plan would delete at
// the service unasked).
void TestAwayDrive::awayWhileRunning_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("driveFiles");
    QTest::addColumn<int>("plainFiles");

    QTest::newRow("most of the files") << QStringLiteral("Stick Café 1") << 120 << 94;
    QTest::newRow("a few of the files") << QStringLiteral("Stick Café 2") << 12 << 40;
}

void TestAwayDrive::awayWhileRunning()
{
    QFETCH(QString, name);
    QFETCH(int, driveFiles);
    QFETCH(int, plainFiles);

    QString why;
    const QString plain = QStringLiteral("plain ") + name;
    for (int i = 0; i < plainFiles; ++i)
        QVERIFY(write(local(0, QStringLiteral("%1/p%2.txt").arg(plain).arg(i)), "plain"));
    TmpfsDrive &drive = makeDrive(driveFiles);
    if (!drive.isMade())
        QSKIP(qPrintable(drive.why()));
    const QString folder = local(0, name);
    QVERIFY(drive.attach(folder));
    QVERIFY2(converged(&why), qPrintable(why));
    QCOMPARE(heldAtService(name), driveFiles);

    // Unplugged while the copy runs: told at once, nothing deleted.
    int mark = m_pair->home(0).log().size();
    QVERIFY(drive.detach());
    QVERIFY(waitForLog(mark, awayLine(folder, driveFiles)));
    QVERIFY2(passBarrier(&why), qPrintable(why));
    QCOMPARE(heldAtService(name), driveFiles);
    QCOMPARE(heldByOther(name), driveFiles);

    // A start's comparison: told again, no question, nothing deleted.
    QVERIFY(m_pair->stopRun(0));
    mark = m_pair->home(0).log().size();
    QVERIFY(m_pair->startSync(0, kWaitMs));
    QVERIFY(waitForLog(mark, awayLine(folder, driveFiles)));
    QVERIFY(waitForLog(mark, kKeeping + folder.toUtf8()));
    QVERIFY2(passBarrier(&why), qPrintable(why));
    QVERIFY2(!logSince(mark).contains(kAskedHere), "the drive's files were asked about");
    QCOMPARE(heldAtService(name), driveFiles);
    QCOMPARE(heldByOther(name), driveFiles);

    // Back: watched and compared; the trees agree, and the other copy heard
    // of nothing sent anew below it.
    mark = m_pair->home(0).log().size();
    const int otherMark = m_pair->home(1).log().size();
    QVERIFY(drive.attach(folder));
    QVERIFY(waitForLog(mark, kCame));
    QVERIFY2(passBarrier(&why), qPrintable(why));
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY2(!m_pair->home(1).log().mid(otherMark).contains(remote(name).toUtf8() + '/'),
             "the drive's files were sent again");
    // Changed on the drive once back: seen as it happens.
    QVERIFY(write(folder + QStringLiteral("/top.txt"), "changed once back"));
    QVERIFY2(converged(&why), qPrintable(why));
}

// A drive away at a start, and no record of its mount: an older program
// synchronised it without keeping one. Its empty mount point, unchanged
// since the last run of the copy knew the drive's files, is told as an away
// drive; a folder the user emptied meanwhile, and one the user removed, are
// deleted at the service and at the other copy.
void TestAwayDrive::awayAtStartUnrecorded()
{
    QString why;
    const QString name = QStringLiteral("Old Disk");
    for (int i = 0; i < 3; ++i) {
        QVERIFY(write(local(0, QStringLiteral("emptied/e%1.txt").arg(i)), "emptied"));
        QVERIFY(write(local(0, QStringLiteral("removed/r%1.txt").arg(i)), "removed"));
    }
    TmpfsDrive &drive = makeDrive(30);
    if (!drive.isMade())
        QSKIP(qPrintable(drive.why()));
    const QString folder = local(0, name);
    QVERIFY(drive.attach(folder));
    QVERIFY2(converged(&why), qPrintable(why));
    QCOMPARE(heldAtService(name), 30);

    QVERIFY(m_pair->stopRun(0));
    // The record an older program would not have kept.
    MSync::syncdata data;
    QVERIFY(data.load(MSync::syncStateFilePath(m_pair->folder(0))));
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("forget"));
        db.setDatabaseName(data.databasepath);
        QVERIFY(db.open());
        QSqlQuery forget(db);
        QVERIFY(forget.exec(QStringLiteral("DELETE FROM mwt_mountfolders")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("forget"));
    // Meanwhile the drive is unplugged, and the user empties a folder and
    // removes another.
    QVERIFY(drive.detach());
    for (int i = 0; i < 3; ++i)
        QVERIFY(QFile::remove(local(0, QStringLiteral("emptied/e%1.txt").arg(i))));
    QVERIFY(QDir(local(0, QStringLiteral("removed"))).removeRecursively());

    const int mark = m_pair->home(0).log().size();
    QVERIFY(m_pair->startSync(0, kWaitMs));
    QVERIFY(waitForLog(mark, "the mount point of a drive that is away"));
    QVERIFY(waitForLog(mark, awayLine(folder, 30)));
    QVERIFY2(passBarrier(&why), qPrintable(why));
    QVERIFY2(!logSince(mark).contains(kAskedHere), "the drive's files were asked about");
    QCOMPARE(heldAtService(name), 30);
    QCOMPARE(heldByOther(name), 30);
    QTRY_COMPARE_WITH_TIMEOUT(heldByOther(QStringLiteral("emptied")), 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(local(1, QStringLiteral("removed"))), kWaitMs);
    QCOMPARE(heldAtService(QStringLiteral("emptied")), 0);
    QCOMPARE(heldAtService(QStringLiteral("removed")), 0);

    // Plugged in again: the drive is the synchronised one.
    QVERIFY(drive.attach(folder));
    QVERIFY2(converged(&why), qPrintable(why));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the kernel refuses a threaded caller. The
    // copies of the program run in the same namespace.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestAwayDrive test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_awaydrive.moc"
