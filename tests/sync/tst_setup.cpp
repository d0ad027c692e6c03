// Setting the sync folder up: a fresh folder, the same folder twice, and a
// database that cannot be cleared.
#include "support/privileges.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using MSync::syncdata;

namespace {

// Returns an empty object when the file cannot be opened or does not parse, so a missing state
// file shows up as a failed comparison in the caller.
QJsonObject stateOf(const QString &folder)
{
    QFile file(MSync::syncStateFilePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestSetup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshFolder();
    void twiceInARow();
    void databaseThatCannotBeCleared();

private:
    std::shared_ptr<syncdata> record(const QString &local) const;
    QList<MSync::SyncFolderRecord> folders(const QString &database) const;

    // Replaced in init() before each test. Dropping the old object removes its folder with all
    // content, so no test sees another's database.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSetup::init()
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/setup-XXXXXX"));
    QVERIFY(m_dir->isValid());
}

// Only composes paths and creates nothing on disk: a test that needs the db folder beforehand has
// to make it itself.
std::shared_ptr<syncdata> TestSetup::record(const QString &local) const
{
    return std::make_shared<syncdata>(QStringLiteral("/u/Mivra/Sync"),
                                      local,
                                      QStringLiteral("u"),
                                      m_dir->filePath(QStringLiteral("db")),
                                      m_dir->filePath(QStringLiteral("db/dlsq.db")));
}

// A database that does not load gives the same empty list as one without rows. The callers compare
// with 1 or 2, so both cases fail the test.
QList<MSync::SyncFolderRecord> TestSetup::folders(const QString &database) const
{
    MDao::MSyncDatabase db(database, static_cast<QObject *>(nullptr));
    if (!db.load())
        return {};
    const QList<MSync::SyncFolderRecord> rows = db.getAllFolders();
    db.unload();
    return rows;
}

// A folder that does not exist yet, with missing parents, and no database
// folder yet: both made, one root row, and the state file with its five keys.
void TestSetup::freshFolder()
{
    const QString local = m_dir->filePath(QStringLiteral("parent/Sync"));
    const auto data = record(local);
    QCOMPARE(MSync::SyncSetup().start(data).type(), int(Error::NoError));

    QVERIFY(QFileInfo(local).isDir());
    const QJsonObject state = stateOf(local);
    // QJsonObject returns its keys sorted, so the expected list is in alphabetical order, whatever
    // order they were written in.
    QCOMPARE(state.keys(),
             (QStringList{QStringLiteral("appdata"),
                          QStringLiteral("databasepath"),
                          QStringLiteral("local"),
                          QStringLiteral("remote"),
                          QStringLiteral("username")}));
    QCOMPARE(state.value(QStringLiteral("local")).toString(), local);
    QCOMPARE(state.value(QStringLiteral("databasepath")).toString(), data->databasepath);
    const QList<MSync::SyncFolderRecord> rows = folders(data->databasepath);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().localPath(), local);
    QCOMPARE(rows.first().remotePath(), QStringLiteral("/u/Mivra/Sync"));
}

// The second run clears the first run's database and state file.
void TestSetup::twiceInARow()
{
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("db"))));
    const QString local = m_dir->filePath(QStringLiteral("Sync"));
    const auto data = record(local);
    QCOMPARE(MSync::SyncSetup().start(data).type(), int(Error::NoError));
    {
        // The block closes this connection before the second setup has to clear the same database
        // file.
        MDao::MSyncDatabase db(data->databasepath, static_cast<QObject *>(nullptr));
        QVERIFY(db.load());
        // A second row besides the root's. Without it the count would be 1 after either run, and
        // rows left over from the first run could go unnoticed.
        MSync::SyncFolderRecord extra(QFileInfo(local + QStringLiteral("/a")),
                                      local,
                                      QStringLiteral("/u/Mivra/Sync/a"));
        QVERIFY(db.insertFolder(extra));
        db.unload();
    }
    QCOMPARE(folders(data->databasepath).size(), 2);
    QCOMPARE(MSync::SyncSetup().start(data).type(), int(Error::NoError));
    QCOMPARE(folders(data->databasepath).size(), 1);
    QCOMPARE(stateOf(local).value(QStringLiteral("local")).toString(), local);
}

// "Unable to clear old db file" before anything else is touched: the old
// state file stays.
void TestSetup::databaseThatCannotBeCleared()
{
    const QString dbFolder = m_dir->filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkpath(dbFolder));
    const auto data = record(m_dir->filePath(QStringLiteral("Sync")));
    QVERIFY(QDir().mkpath(data->local));
    QFile oldState(MSync::syncStateFilePath(data->local));
    // write() returns the number of bytes taken, 9 for "old state", so a short write stops the
    // test here.
    QVERIFY(oldState.open(QIODevice::WriteOnly) && oldState.write("old state") == 9);
    oldState.close();
    QFile old(data->databasepath);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    // Deleting a file takes write permission on its folder, not on the file. Without it the old
    // database cannot be removed, though it could still be opened.
    QVERIFY(QFile::setPermissions(dbFolder, QFile::ReadOwner | QFile::ExeOwner));
    // Declared outside the block so that the result can be checked after the permissions are back.
    Error error;
    {
        // The failure rests on permission bits being enforced, which the root user normally
        // bypasses, so applies() is checked before setup starts.
        PermissionBitsApply bits;
        QVERIFY(bits.applies());
        error = MSync::SyncSetup().start(data);
    }
    // Restored before the comparisons: a failed one returns at once, and the temporary folder
    // could not be emptied while this one is read-only.
    QVERIFY(
        QFile::setPermissions(dbFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(error.type(), int(Error::AlreadyExists));
    QCOMPARE(error.message(), QStringLiteral("Unable to clear old db file"));
    QVERIFY(oldState.open(QIODevice::ReadOnly));
    QCOMPARE(oldState.readAll(), QByteArray("old state"));
    // A file that no longer opens compares as empty, so a deleted database fails here just as a
    // changed one does.
    QCOMPARE(old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray(), QByteArray("old"));
}

QTEST_GUILESS_MAIN(TestSetup)
#include "tst_setup.moc"
