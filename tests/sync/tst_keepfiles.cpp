// A drive mounted below the sync folder, synchronised, then unmounted: its
// empty mount point (or the mount point removed, as an automounter does) is
// no sign that the drive's files were deleted. The full confirmation, the
// local confirmation and the watcher's delete events each keep the drive's
// rows and send no delete; mounted again, nothing is uploaded anew. (A
// folder the walk cannot list keeps its rows too: sync-confirm's
// unseenFolderKeepsItsRows.)
#include "confirmfixture.h"
#include "intakerun.h"
#include "plannedwork.h"
#include "postlines.h"
#include "runevent.h"
#include "support/privileges.h"
#include "support/remotetree.h"
#include "sync/core/msynccontext.h"
#include "sync/events/mconfirmlocalstateevent.h"
#include "sync/events/mconfirmstateevent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>

#include <sys/mount.h>

using namespace SyncTest;

namespace {

const QStringList DriveFiles{QStringLiteral("/ext/a.txt"), QStringLiteral("/ext/sub/b.txt")};

// Writes the file with the bytes and the modified second.
bool writeTimedFile(const QString &path, const QByteArray &bytes, qint64 modified)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
           && file.setFileTime(QDateTime::fromSecsSinceEpoch(modified),
                               QFileDevice::FileModificationTime);
}

// The drive: a tmpfs of its own holding the files, bound onto a folder of
// the sync folder and unbound again, as a disk is plugged in and out with
// its files kept.
class Drive
{
public:
    explicit Drive(const QString &store)
        : m_store(store, 1024)
        , m_storePath(store)
    {}
    ~Drive() { detach(); }
    Drive(const Drive &) = delete;
    Drive &operator=(const Drive &) = delete;

    bool isMade() const { return m_store.isMounted(); }
    QString why() const
    {
        return QStringLiteral("no tmpfs: %1")
            .arg(QString::fromLocal8Bit(::strerror(m_store.error())));
    }
    bool attach(const QString &at)
    {
        if (!QDir().mkpath(at))
            return false;
        m_at = at;
        m_attached = ::mount(QFile::encodeName(storePath()).constData(),
                             QFile::encodeName(at).constData(),
                             nullptr,
                             MS_BIND,
                             nullptr)
                     == 0;
        return m_attached;
    }
    bool detach()
    {
        if (!m_attached)
            return true;
        m_attached = ::umount2(QFile::encodeName(m_at).constData(), 0) != 0;
        return !m_attached;
    }
    QString storePath() const { return m_storePath; }

private:
    SmallTmpfs m_store;
    QString m_storePath;
    QString m_at;
    bool m_attached = false;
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

private:
    QString root() const { return m_fixture.engine.folder->root(); }
    MSync::msynccontext &context() const { return *m_fixture.manager->context(); }
    TestSupport::RemoteTree &tree() { return m_fixture.transfer.fixture.service.tree(); }
    // The full confirmation's plan, as lines; the plan itself is dropped.
    QStringList fullConfirmation();
    bool localConfirmationAgrees();
    int driveRows();
    // The file-system POSTs the service got (deletes, uploads, folders).
    QStringList posts() const { return postLines(m_fixture.transfer.fixture.service); }

    QString m_noMounts;
    IntakeFixture m_fixture;
    std::unique_ptr<Drive> m_drive;
};

void TestKeepFiles::initTestCase()
{
    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(m_noMounts));
    QVERIFY(m_fixture.startOnce());
}

void TestKeepFiles::cleanup()
{
    m_drive.reset();
    m_fixture.end();
}

void TestKeepFiles::cleanupTestCase()
{
    if (m_noMounts.isEmpty())
        MNote::stop();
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

int TestKeepFiles::driveRows()
{
    int rows = 0;
    for (const MSync::MSyncFile &row : context().database->getUpdatedFiles())
        rows += row.localPath().startsWith(root() + QStringLiteral("/ext/")) ? 1 : 0;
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

    QVERIFY(m_fixture.begin(false, false));
    // The full confirmation lists the area of the record's user: the user
    // whose area the remote root names.
    context().data->username = QStringLiteral("u");
    // The drive, its files written, synchronised: on the service and in the
    // database alike.
    const QString store = m_fixture.engine.folder->path(QStringLiteral("store"));
    m_drive = std::make_unique<Drive>(store);
    if (!m_drive->isMade())
        QSKIP(qPrintable(m_drive->why()));
    QVERIFY(QDir().mkpath(store + QStringLiteral("/sub")));
    QVERIFY(m_drive->attach(root() + QStringLiteral("/ext")));
    tree().clear();
    tree().addMountpoint(EventRun::remoteRoot());
    tree().addFolder(EventRun::remoteRoot() + QStringLiteral("/ext"));
    tree().addFolder(EventRun::remoteRoot() + QStringLiteral("/ext/sub"));
    for (const QString &relative : DriveFiles) {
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
    QCOMPARE(driveRows(), 2);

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
        for (const QString &relative : DriveFiles)
            m_fixture.manager->local_filesystem_event(
                make_event(Event::Deleted, root() + relative, false));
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

int main(int argc, char **argv)
{
    // Before any thread starts: the kernel refuses a threaded caller.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestKeepFiles test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keepfiles.moc"
