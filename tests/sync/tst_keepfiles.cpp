// A drive mounted below the sync folder, synchronised, then unmounted: its
// empty mount point (or the mount point removed, as an automounter does) is
// no sign that the drive's files were deleted. The full confirmation, the
// local confirmation and the watcher's delete events each keep the drive's
// rows and send no delete; mounted again, nothing is uploaded anew. (A
// folder the walk cannot list keeps its rows too: sync-confirm's
// unseenFolderKeepsItsRows.) The same without mounts, through a mount table
// of the test's own in the table's format that the manager reads and
// follows: a drive it lists is recorded at once, and told as away, with its
// files, as soon as the table no longer lists it; listed again, the sync
// folder is compared. And a drive away at a start that no record names
// (an older program synchronised it): its mount point, empty and unchanged
// since before the engine last stopped, is told as away; a folder emptied
// since, or removed, is deleted at the service.
#include "confirmfixture.h"
#include "foundation/platform/mounts.h"
#include "foundation/platform/mounttable.h"
#include "intakerun.h"
#include "plannedwork.h"
#include "postlines.h"
#include "runevent.h"
#include "support/privileges.h"
#include "support/remotetree.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mconfirmlocalstateevent.h"
#include "sync/events/mconfirmstateevent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace SyncTest;

namespace {

const QStringList DriveFiles{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")};

// Writes the file with the bytes and the modified second.
bool writeTimedFile(const QString &path, const QByteArray &bytes, qint64 modified)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
           && file.setFileTime(QDateTime::fromSecsSinceEpoch(modified),
                               QFileDevice::FileModificationTime);
}

// Sets the file's modification time, seconds from now.
bool setModifiedFromNow(const QString &path, int seconds)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec += seconds;
    times[0] = times[1];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// A mount table in the system's format, in a file the test writes: the
// root's mount and those given (paths as they are, escaped as the kernel
// escapes them).
class TableFile
{
public:
    explicit TableFile(const QString &file)
        : m_file(file)
    {}
    bool write(const QStringList &mountPoints) const
    {
        QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        int id = 40;
        for (const QString &point : mountPoints) {
            QByteArray escaped;
            for (const char c : QFile::encodeName(Platform::resolvedPath(point))) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
                    escaped += '\\' + QByteArray::number(int(uchar(c)), 8).rightJustified(3, '0');
                else
                    escaped += c;
            }
            const QByteArray number = QByteArray::number(++id);
            text += number + " 22 0:" + number + " / " + escaped
                    + " rw,relatime shared:2 - tmpfs stick rw\n";
        }
        // Written in place: the table is read again through the same
        // descriptor.
        QFile out(m_file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && out.write(text) == text.size();
    }

private:
    QString m_file;
};

} // namespace

class TestKeepFiles : public QObject
{
    Q_OBJECT

public:
    explicit TestKeepFiles(const QString &noMounts)
        : m_noMounts(noMounts)
    {}

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void driveAway_data();
    void driveAway();
    void tableSaysAwayAndBack();
    void unreadRecordSendsNoDelete();
    void unrecordedAway_data();
    void unrecordedAway();

private:
    QString root() const { return m_fixture.engine.folder->root(); }
    // The drive's files (DriveFiles) below the folder written, and
    // synchronised: on the service and in the database alike.
    void synchronise(const QString &folder);
    MSync::msynccontext &context() const { return *m_fixture.manager->context(); }
    TestSupport::RemoteTree &tree() { return m_fixture.transfer.fixture.service.tree(); }
    // The full confirmation's plan, as lines; the plan itself is dropped.
    QStringList fullConfirmation();
    bool localConfirmationAgrees();
    int driveRows(const QString &folder = QStringLiteral("ext"));
    // The file-system POSTs the service got (deletes, uploads, folders).
    QStringList posts() const { return postLines(m_fixture.transfer.fixture.service); }

    QString m_noMounts;
    IntakeFixture m_fixture;
    std::unique_ptr<TmpfsDrive> m_drive;
};

void TestKeepFiles::initTestCase()
{
    QVERIFY(m_fixture.startOnce());
}

void TestKeepFiles::cleanup()
{
    m_drive.reset();
    m_fixture.end();
    m_fixture.mountTable.reset();
}

void TestKeepFiles::cleanupTestCase()
{
    MNote::stop();
}

void TestKeepFiles::synchronise(const QString &folder)
{
    // The full confirmation lists the area of the record's user: the user
    // whose area the remote root names.
    context().data->username = QStringLiteral("u");
    tree().clear();
    tree().addMountpoint(EventRun::remoteRoot());
    tree().addFolder(EventRun::remoteRoot() + QLatin1Char('/') + folder);
    tree().addFolder(EventRun::remoteRoot() + QLatin1Char('/') + folder + QStringLiteral("/sub"));
    QVERIFY(QDir().mkpath(root() + QLatin1Char('/') + folder + QStringLiteral("/sub")));
    for (const QString &name : DriveFiles) {
        const QString relative = QLatin1Char('/') + folder + QLatin1Char('/') + name;
        QVERIFY(writeTimedFile(root() + relative, relative.toUtf8(), 1700000000));
        const MSync::MSyncFile row = rowOf(context(), root(), relative);
        TestSupport::RemoteTree::File file;
        file.md5 = row.checksum().toLatin1();
        file.size = row.localSize();
        file.created = row.created();
        file.modified = row.modified();
        tree().addFile(EventRun::remoteRoot() + relative, file);
        QVERIFY(recordFile(context(), root(), relative));
    }
    QCOMPARE(fullConfirmation(), QStringList());
    QVERIFY(localConfirmationAgrees());
    QCOMPARE(driveRows(folder), 2);
}

QStringList TestKeepFiles::fullConfirmation()
{
    QStringList lines;
    MSync::MConfirmStateEvent event(QUuid::createUuid());
    event.setPlanner(std::make_unique<RecordingPlanner>(root(), &lines));
    if (!runEvent(event) || !event.succeeded())
        return {QStringLiteral("the full confirmation failed")};
    return lines;
}

bool TestKeepFiles::localConfirmationAgrees()
{
    MSync::MConfirmLocalStateEvent event{MUuid()};
    return runEvent(event) && event.succeeded();
}

int TestKeepFiles::driveRows(const QString &folder)
{
    int rows = 0;
    const QString below = root() + QLatin1Char('/') + folder + QLatin1Char('/');
    for (const MSync::MSyncFile &row : context().database->getUpdatedFiles())
        rows += row.localPath().startsWith(below) ? 1 : 0;
    return rows;
}

// Each way the engine looks at the sync folder, with the drive away: its
// mount point left empty, or removed.
void TestKeepFiles::driveAway_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<bool>("pointRemoved");

    QTest::newRow("full confirmation") << "full" << false;
    QTest::newRow("full confirmation, mount point removed") << "full" << true;
    QTest::newRow("local confirmation") << "local" << false;
    QTest::newRow("local confirmation, mount point removed") << "local" << true;
    QTest::newRow("watcher") << "watcher" << false;
    QTest::newRow("watcher, mount point removed") << "watcher" << true;
}

void TestKeepFiles::driveAway()
{
    QFETCH(QString, by);
    QFETCH(bool, pointRemoved);

    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(m_noMounts));
    QVERIFY(m_fixture.begin(false, false));
    // The drive, its files written, synchronised.
    const QString store = m_fixture.engine.folder->path(QStringLiteral("store"));
    m_drive = std::make_unique<TmpfsDrive>(store, 1024);
    if (!m_drive->isMade())
        QSKIP(qPrintable(m_drive->why()));
    QVERIFY(m_drive->attach(root() + QStringLiteral("/ext")));
    synchronise(QStringLiteral("ext"));

    // Unplugged.
    QVERIFY(m_drive->detach());
    if (pointRemoved)
        QVERIFY(QDir(root()).rmdir(QStringLiteral("ext")));
    m_fixture.transfer.fixture.service.clearRequests();
    if (by == QLatin1String("full")) {
        QCOMPARE(fullConfirmation(), QStringList());
    } else if (by == QLatin1String("local")) {
        QVERIFY(localConfirmationAgrees());
    } else {
        for (const QString &name : DriveFiles)
            m_fixture.manager->local_filesystem_event(
                make_event(Event::Deleted, root() + QStringLiteral("/ext/") + name, false));
        m_fixture.manager->local_filesystem_event(
            make_event(Event::Deleted, root() + QStringLiteral("/ext/sub"), true));
        if (pointRemoved)
            m_fixture.manager->local_filesystem_event(
                make_event(Event::Deleted, root() + QStringLiteral("/ext"), true));
        QCOMPARE(m_fixture.factory->events(), QStringList());
    }
    QCOMPARE(driveRows(), 2);
    QCOMPARE(posts(), QStringList());

    // Plugged in again: the files are the synchronised ones, nothing to send.
    QVERIFY(m_drive->attach(root() + QStringLiteral("/ext")));
    QCOMPARE(fullConfirmation(), QStringList());
    QVERIFY(localConfirmationAgrees());
    QCOMPARE(driveRows(), 2);
    QCOMPARE(m_fixture.factory->events(), QStringList());
    QCOMPARE(posts(), QStringList());
}

// The mount table, not the folders' devices, says where a drive is: a plain
// folder that the test's table lists below the sync folder is recorded as
// soon as the table changes, and told as away, with its files, as soon as
// it no longer does (its files gone from the folder, as from an empty mount
// point): the watcher's deletes are dropped, the confirmations plan nothing
// for it, the service gets nothing. Listed again, it is back, and the sync
// folder is compared. The folder's name has a blank, which the table
// escapes.
void TestKeepFiles::tableSaysAwayAndBack()
{
    const QString name = QStringLiteral("ext drive");
    const QTemporaryDir tables;
    QVERIFY(tables.isValid());
    const QString tableFile = tables.filePath(QStringLiteral("mountinfo"));
    const TableFile table(tableFile);
    QVERIFY(table.write({}));
    m_fixture.mountTable = std::make_shared<Platform::MountTable>(tableFile);
    QVERIFY(m_fixture.begin(false, false));
    const QString folder = root() + QLatin1Char('/') + name;
    synchronise(name);
    const QSet<QString> none;
    QSet<QString> recorded;
    QVERIFY(context().database->readMountFolders(&recorded));
    QCOMPARE(recorded, none);

    // Listed by the table: a drive, recorded at once; its arrival compared.
    QSignalSpy away(m_fixture.manager.get(), &MSync::MSyncManager::folder_away);
    QSignalSpy back(m_fixture.manager.get(), &MSync::MSyncManager::folder_back);
    const int confirmations = m_fixture.factory->count();
    QVERIFY(table.write({folder}));
    emit m_fixture.mountTable->changed();
    QVERIFY(context().database->readMountFolders(&recorded));
    QCOMPARE(recorded, QSet<QString>{folder});
    QCOMPARE(m_fixture.factory->count(), confirmations + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.queue()->isProcessing(), 20000);
    QCOMPARE(fullConfirmation(), QStringList());
    QVERIFY(localConfirmationAgrees());
    QCOMPARE(away.size(), 0);

    // No longer listed, its files gone with it: away, told with its files.
    const QString store = m_fixture.engine.folder->path(QStringLiteral("store"));
    QVERIFY(QDir().rename(folder, store));
    QVERIFY(QDir().mkdir(folder));
    m_fixture.transfer.fixture.service.clearRequests();
    QVERIFY(table.write({}));
    emit m_fixture.mountTable->changed();
    QCOMPARE(away.size(), 1);
    QCOMPARE(away.first(), (QList<QVariant>{folder, qint64(2)}));
    QCOMPARE(m_fixture.factory->count(), confirmations + 1);
    for (const QString &file : DriveFiles)
        m_fixture.manager->local_filesystem_event(
            make_event(Event::Deleted, folder + QLatin1Char('/') + file, false));
    m_fixture.manager->local_filesystem_event(
        make_event(Event::Deleted, folder + QStringLiteral("/sub"), true));
    QCOMPARE(m_fixture.factory->events(), QStringList());
    QCOMPARE(fullConfirmation(), QStringList());
    QVERIFY(localConfirmationAgrees());
    QCOMPARE(away.size(), 1);
    QCOMPARE(driveRows(name), 2);
    QCOMPARE(posts(), QStringList());

    // Listed again with its files: back, and compared.
    QVERIFY(QDir().rmdir(folder));
    QVERIFY(QDir().rename(store, folder));
    QVERIFY(table.write({folder}));
    emit m_fixture.mountTable->changed();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().at(0).toString(), folder);
    QCOMPARE(m_fixture.factory->count(), confirmations + 2);
    QCOMPARE(m_fixture.factory->made().last().section(QLatin1Char(' '), 0, 0),
             QStringLiteral("local"));
    QCOMPARE(fullConfirmation(), QStringList());
    QCOMPARE(posts(), QStringList());
}

// The record of the mount folders cannot be read: whether a delete lies
// below a drive that went away is unknown, so the watcher's deletes are not
// sent (the next full comparison decides), and no confirmation takes the
// failed read for no drives.
void TestKeepFiles::unreadRecordSendsNoDelete()
{
    QVERIFY(m_fixture.begin(false, false));
    synchronise(QStringLiteral("ext"));
    QVERIFY(QDir(root() + QStringLiteral("/ext")).removeRecursively());
    QSqlQuery drop(QSqlDatabase::database(context().database->connectionName()));
    QVERIFY(drop.exec(QStringLiteral("DROP TABLE mwt_mountfolders")));
    m_fixture.transfer.fixture.service.clearRequests();
    for (const QString &name : DriveFiles)
        m_fixture.manager->local_filesystem_event(
            make_event(Event::Deleted, root() + QStringLiteral("/ext/") + name, false));
    QCOMPARE(m_fixture.factory->events(), QStringList());
    QCOMPARE(fullConfirmation(), QStringList{QStringLiteral("the full confirmation failed")});
    QVERIFY(!localConfirmationAgrees());
    QCOMPARE(driveRows(), 2);
    QCOMPARE(posts(), QStringList());
}

// A drive that no record names, away at a start: the files below a folder
// are gone while the folder is empty and its status unchanged since before
// the engine last stopped (the state file's time), a time when the engine
// knew those files: they were never in that folder, but on a drive mounted
// on it. Emptied after that stop, or removed, the folder is the user's
// delete, which reaches the service.
void TestKeepFiles::unrecordedAway_data()
{
    QTest::addColumn<int>("stoppedFromNow");
    QTest::addColumn<bool>("folderRemoved");
    QTest::addColumn<bool>("away");

    QTest::newRow("emptied before the last stop") << 60 << false << true;
    QTest::newRow("emptied after the last stop") << -60 << false << false;
    QTest::newRow("removed before the last stop") << 60 << true << false;
}

void TestKeepFiles::unrecordedAway()
{
    QFETCH(int, stoppedFromNow);
    QFETCH(bool, folderRemoved);
    QFETCH(bool, away);

    QVERIFY(m_fixture.begin(false, false));
    const QString folder = root() + QStringLiteral("/ext");
    synchronise(QStringLiteral("ext"));
    QVERIFY(QDir(folder).removeRecursively());
    if (!folderRemoved)
        QVERIFY(QDir().mkdir(folder));
    QVERIFY(setModifiedFromNow(m_fixture.engine.folder->stateFile(), stoppedFromNow));
    QSignalSpy told(m_fixture.manager.get(), &MSync::MSyncManager::folder_away);

    const QStringList plan = fullConfirmation();
    QSet<QString> recorded;
    QVERIFY(context().database->readMountFolders(&recorded));
    if (away) {
        QCOMPARE(plan, QStringList());
        QCOMPARE(recorded, QSet<QString>{folder});
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first(), (QList<QVariant>{folder, qint64(2)}));
        QCOMPARE(driveRows(), 2);
        // A later look knows it as away too.
        QVERIFY(localConfirmationAgrees());
        QCOMPARE(fullConfirmation(), QStringList());
    } else {
        QVERIFY2(plan.contains(folderRemoved ? QStringLiteral("ldel /ext")
                                             : QStringLiteral("ldel /ext/a.txt")),
                 qPrintable(plan.join(QLatin1String("; "))));
        QCOMPARE(recorded, QSet<QString>());
        QCOMPARE(told.size(), 0);
    }
}

int main(int argc, char **argv)
{
    // Before any thread starts: the kernel refuses a threaded caller.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestKeepFiles test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keepfiles.moc"
