// The sync path watcher: the state of a path from the working and error
// sets, the block index, the folder cache and the sync database, the shell
// state it becomes, and which changes of the sets are announced.
#include "foundation/platform/registry.h"
#include "foundation/platform/shellutil.h"
#include "support/logcapture.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/eventrun.h"
#include "sync/syncfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using MSync::MSyncPathWatcher;
using shellext::net::PathState;

namespace {

// Each value selects one arrangement in the switch of pathState(); the states expected for it
// stand in pathState_data().
enum class Case {
    SyncedFile,
    NoRow,
    UploadBlockBelow,
    UploadBlockWhileWorking,
    BlockedDownload,
    UnknownFolder,
    LinkToFolder,
    FolderInWork,
    FolderInSync,
    ErrorFile,
};

} // namespace

// Lets QVariant carry a Case, which addColumn and QFETCH need. It specialises a template of Qt's
// global namespace, so it has to stand outside the unnamed one.
Q_DECLARE_METATYPE(Case)

class TestPathWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pathState_data();
    void pathState();
    void announcements();
    void linksFolder_data();
    void linksFolder();
    void folderIconFile();

private:
    // The record is built from the file on disk and takes its parent's id from the folder cache,
    // so write the file and register its folder before calling this.
    bool addRow(const QString &path, int state)
    {
        MSync::MSyncFile row{QFileInfo(path)};
        row.setRemotePath(m_run->context->toRemotePath(path));
        row.setState(state);
        row.setFolderId(m_run->context->folderCache->parentFolderId(path));
        return m_run->context->database->insertFile(row);
    }

    // Declared before the watcher, which is built on this run's context: members are destroyed in
    // reverse order, so the context outlasts its user.
    std::unique_ptr<SyncTest::EventRun> m_run;
    std::unique_ptr<MSyncPathWatcher> m_watcher;
};

// Runs before each data row as well as each plain test, so no working or error entry carries over.
// The block index is reached through static calls and must be given the context of the new run
// each time.
void TestPathWatcher::init()
{
    m_run = std::make_unique<SyncTest::EventRun>();
    QVERIFY(m_run->isValid());
    QVERIFY(MSync::BlockIndex::init(m_run->context));
    m_watcher = std::make_unique<MSyncPathWatcher>(m_run->context);
}

// Takes things down in reverse order: the watcher first, then the block index, and last the run
// whose context both were given.
void TestPathWatcher::cleanup()
{
    m_watcher.reset();
    MSync::BlockIndex::clear();
    MSync::BlockIndex::destroyInstance();
    m_run.reset();
}

void TestPathWatcher::pathState_data()
{
    QTest::addColumn<Case>("kind");
    QTest::addColumn<int>("state");
    // Kept as int because the rows without a known state expect a plain 0. Across the table state
    // 0 goes with shell 0, 1 with Working, 2 with Updated and 3 with Error.
    QTest::addColumn<int>("shell");
    QTest::newRow("synced file") << Case::SyncedFile << 2 << int(shellext::net::Updated);
    QTest::newRow("no row") << Case::NoRow << 1 << int(shellext::net::Working);
    QTest::newRow("upload block below a folder")
        << Case::UploadBlockBelow << 3 << int(PathState::Error);
    QTest::newRow("upload block while working")
        << Case::UploadBlockWhileWorking << 3 << int(PathState::Error);
    QTest::newRow("blocked download") << Case::BlockedDownload << 1 << int(shellext::net::Working);
    QTest::newRow("unknown folder") << Case::UnknownFolder << 0 << 0;
    QTest::newRow("link to a folder") << Case::LinkToFolder << 0 << 0;
    QTest::newRow("folder in work") << Case::FolderInWork << 1 << int(shellext::net::Working);
    QTest::newRow("folder in sync") << Case::FolderInSync << 2 << int(shellext::net::Updated);
    QTest::newRow("error file") << Case::ErrorFile << 3 << int(PathState::Error);
}

void TestPathWatcher::pathState()
{
    QFETCH(Case, kind);
    QFETCH(int, state);
    QFETCH(int, shell);
    auto &cache = *m_run->context->folderCache;
    const QString folder = m_run->local("/d");
    const QString file = m_run->local("/d/f.txt");
    // The folder needs its id before a row is added, since addRow() looks up the parent's id in
    // this cache.
    QVERIFY(cache.ensureFolderId(folder) > 0);
    QVERIFY(SyncTest::writeFile(file, "f"));
    QString path = file;
    switch (kind) {
    case Case::SyncedFile:
        QVERIFY(addRow(file, MSync::UpdatedFileState));
        break;
    case Case::NoRow:
        break;
    case Case::UploadBlockBelow:
        // An upload block is keyed by the local path. The path asked about is the folder above it,
        // so the error has to be found from the blocked file upwards.
        MSync::BlockIndex::add(MSync::Block(MSync::BlockedUploadFile, file));
        path = folder;
        break;
    case Case::UploadBlockWhileWorking:
        MSync::BlockIndex::add(MSync::Block(MSync::BlockedUploadFile, file));
        // The file is now both blocked and in the working set; the expected 3 shows that the
        // upload block wins.
        m_watcher->addWorkingFile(file);
        break;
    case Case::BlockedDownload:
        QVERIFY(addRow(file, MSync::UpdatedFileState));
        // A download block is keyed by the remote path, unlike the upload blocks above. The row
        // says updated, yet the expected state is 1, so the block outweighs the row.
        MSync::BlockIndex::add(
            MSync::Block(MSync::BlockedDownload, m_run->context->toRemotePath(file)));
        break;
    case Case::UnknownFolder:
        // The folder exists on disk but was never given to the folder cache, and that alone makes
        // its state 0.
        path = m_run->local("/unknown");
        QVERIFY(QDir().mkpath(path));
        break;
    case Case::LinkToFolder:
        path = m_run->local("/link");
        // The target is a folder the cache knows, but the link must still give 0: it does not take
        // on the state of what it points to.
        QVERIFY(QFile::link(folder, path));
        break;
    case Case::FolderInWork:
        QVERIFY(cache.setFolderUpdated(folder, MSync::SyncFolderRecord::NotUpdated));
        path = folder;
        break;
    case Case::FolderInSync:
        QVERIFY(cache.setFolderUpdated(folder, MSync::SyncFolderRecord::Updated));
        path = folder;
        break;
    case Case::ErrorFile:
        QVERIFY(addRow(file, MSync::UpdatedFileState));
        // The row alone would give 2, as for the synced file; the entry in the error set turns it
        // into 3.
        m_watcher->addErrorFile(file);
        break;
    }
    QCOMPARE(m_watcher->pathState(path), state);
    QCOMPARE(int(m_watcher->shellState(path)), shell);
}

// An entry is held once however often it is added, one removal takes it
// out with one announcement; adding a working path announces only the
// error entry it clears.
void TestPathWatcher::announcements()
{
    const QString path = m_run->local("/w.txt");
    QSignalSpy changed(m_watcher.get(), &MSyncPathWatcher::pathStateChanged);
    m_watcher->addWorkingFile(path);
    m_watcher->addWorkingFile(path);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_watcher->pathState(path), int(MSyncPathWatcher::Working));
    m_watcher->removeWorkingFile(path);
    QCOMPARE(changed.count(), 1);
    // takeFirst() also empties the spy, so the next count starts from zero again.
    QCOMPARE(changed.takeFirst().at(0).toString(), path);
    m_watcher->removeWorkingFile(path);
    QCOMPARE(changed.count(), 0);
    // No row: still a file in work, but no longer one the watcher holds.
    QCOMPARE(m_watcher->pathState(path), int(MSyncPathWatcher::Working));

    m_watcher->addErrorFile(path);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_watcher->pathState(path), int(MSyncPathWatcher::Error));
    m_watcher->addWorkingFile(path);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.takeFirst().at(0).toString(), path);
    QCOMPARE(m_watcher->pathState(path), int(MSyncPathWatcher::Working));
    // Silent because addWorkingFile() has already taken the error entry out; a second announcement
    // here would mean it had stayed.
    m_watcher->removeErrorFile(path);
    QCOMPARE(changed.count(), 0);

    // The root is in neither set, so a folder's change is announced without an entry to add or
    // remove.
    m_watcher->folderStateChanged(m_run->root());
    QCOMPARE(changed.count(), 1);
}

// The Links folder is read from the registry layer's shell folder key (in
// this test's own HOME): absent here unless written, then an empty path and
// the debug line.
void TestPathWatcher::linksFolder_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("no Links value") << QString();
    QTest::newRow("a Links value") << QStringLiteral("/home/u/Links");
}

void TestPathWatcher::linksFolder()
{
    QFETCH(QString, stored);
    const QString key = QStringLiteral(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
        "Folders");
    const QString links = QStringLiteral("{BFB9D5E0-C6A9-404C-B2B2-AE6DB6AF4968}");
    QVERIFY(Registry::removeValue(key, links));
    if (!stored.isEmpty())
        QVERIFY(Registry::setValue(key, links, stored));
    // Created after the registry is prepared, so only what is logged from here on is counted.
    TestSupport::LogCapture log;
    QCOMPARE(MSync::links_folder_path(), stored);
    QCOMPARE(log.count(QStringLiteral("DEBUG SYNC - ERROR. NO SUCH KEY")),
             stored.isEmpty() ? 1 : 0);
    // In the row without a stored value there is nothing to remove, and the call must still return
    // true.
    QVERIFY(Registry::removeValue(key, links));
}

void TestPathWatcher::folderIconFile()
{
    const QString folder = m_run->local("/iconned");
    QVERIFY(QDir().mkpath(folder));
    // Read the result by its values, not by the name: a fresh folder gives false, and the same
    // call gives true once the icon file has been set.
    QVERIFY(!shellutil::has_no_folder_icon(folder, QString()));
    QVERIFY(MSync::set_folder_icon_file(folder, QStringLiteral("/opt/mivra/iconshared.ico")));
    QVERIFY(shellutil::has_no_folder_icon(folder, QString()));
}

QTEST_GUILESS_MAIN(TestPathWatcher)
#include "tst_pathwatcher.moc"
