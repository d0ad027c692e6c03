// The folder cache on a real tree: folders made on disk, in the table and in
// the cache in one call, a file in the way, working files flipping folder
// states (with the file manager's overlay notices recorded), subtree renames
// and removals, and the load with its repairs.
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "support/privileges.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "syncfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using MSync::MSyncFolderCache;
using MSync::SyncFolderRecord;

using SyncTest::readAll;
using SyncTest::writeFile;

namespace {

int notices(const QString &path)
{
    return shell_notified_paths().count(path);
}

} // namespace

class TestFolderCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ensureFolder_data();
    void ensureFolder();
    void whatIsInTheWay_data();
    void whatIsInTheWay();
    void undeletableFileInTheWay();
    void linkOnTheWay();
    void workingFilesFlipTheChainOnce();
    void renameAndRemoveSubtree();
    void loadRepairsFolderIds();

private:
    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    qint64 rows() { return m_context->database->getAllFolders().size(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    std::shared_ptr<MSync::msynccontext> m_context;
    std::shared_ptr<MSyncFolderCache> m_cache;
};

void TestFolderCache::init()
{
    // Under the test's home, so that deletes go to its own trash.
    m_dir = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/tree-XXXXXX"));
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("Sync"));
    QVERIFY(QDir().mkpath(m_root));
    auto data = std::make_shared<MSync::syncdata>(QStringLiteral("/u/Mivra/Sync"),
                                                  m_root,
                                                  QStringLiteral("u"),
                                                  m_dir->path(),
                                                  m_dir->filePath(QStringLiteral("dlsq.db")));
    m_context = std::make_shared<MSync::msynccontext>(data);
    m_context->database = std::make_shared<MDao::MSyncDatabase>(data->databasepath, data);
    QVERIFY(m_context->database->load());
    m_context->ignoreList = std::make_shared<MSync::MIgnoreList>();
    m_cache = std::make_shared<MSyncFolderCache>(m_context);
    m_context->folderCache = m_cache;
    QVERIFY(m_cache->init());
    QVERIFY(m_cache->initRoot(SyncFolderRecord(QFileInfo(m_root), data, data->remote)));
}

void TestFolderCache::cleanup()
{
    m_cache.reset();
    if (m_context)
        m_context->reset();
    m_context.reset();
    m_dir.reset();
}

// A path → its answer, and how many rows it adds.
void TestFolderCache::ensureFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("made");
    QTest::addColumn<int>("added");

    QTest::newRow("a/b/c") << "a/b/c" << true << 3;
    QTest::newRow("the root") << "" << false << 0;
    QTest::newRow("ending in a slash") << "a/" << false << 0;
    QTest::newRow("with a dot-dot section") << "a/../../outside" << false << 0;
    QTest::newRow("outside the sync folder") << "../Elsewhere" << false << 0;
}

void TestFolderCache::ensureFolder()
{
    QFETCH(QString, relative);
    QFETCH(bool, made);
    QFETCH(int, added);

    const QString target = relative.isEmpty() ? m_root : path(relative);
    const qint64 before = rows();
    const qint64 id = m_cache->ensureFolder(target);
    QCOMPARE(rows() - before, qint64(added));
    if (relative.isEmpty())
        QCOMPARE(id, qint64(0));
    else if (!made)
        QCOMPARE(id, qint64(-1));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Elsewhere"))));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("outside"))));
    if (!made)
        return;

    // Parent first: each row names the one above as its parent.
    const SyncFolderRecord root = m_cache->folderByPath(m_root);
    const SyncFolderRecord a = m_context->database->getFolderByLocalPath(path(QStringLiteral("a")));
    const SyncFolderRecord b =
        m_context->database->getFolderByLocalPath(path(QStringLiteral("a/b")));
    const SyncFolderRecord c =
        m_context->database->getFolderByLocalPath(path(QStringLiteral("a/b/c")));
    QVERIFY(a.isValid() && b.isValid() && c.isValid());
    QVERIFY(a.id() < b.id() && b.id() < c.id());
    QCOMPARE(a.parent(), root.id());
    QCOMPARE(b.parent(), a.id());
    QCOMPARE(c.parent(), b.id());
    QCOMPARE(c.remotePath(), QStringLiteral("/u/Mivra/Sync/a/b/c"));
    QCOMPARE(id, c.id());
    QVERIFY(QFileInfo(path(QStringLiteral("a/b/c"))).isDir());
    QCOMPARE(m_cache->ensureFolder(path(QStringLiteral("a/b/c"))), c.id());
    QCOMPARE(m_cache->ensureParentFolderId(path(QStringLiteral("a/b/c/f.txt"))), c.id());
    QCOMPARE(m_cache->ensureParentFolderId(path(QStringLiteral("f.txt"))), qint64(0));
    QCOMPARE(rows() - before, qint64(added));
}

// Where a folder is to be: the synced version (its row's size and second),
// which the service holds, goes to the trash; anything else of the user's
// stays beside the folder under a conflict name.
void TestFolderCache::whatIsInTheWay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("trashed");
    QTest::newRow("the synced version") << "synced" << true;
    QTest::newRow("an edit not uploaded yet") << "edited" << false;
    QTest::newRow("a file no row knows") << "unknown" << false;
    QTest::newRow("a link") << "link" << false;
}

void TestFolderCache::whatIsInTheWay()
{
    QFETCH(QString, kind);
    QFETCH(bool, trashed);
    const QString wanted = path(QStringLiteral("docs"));
    const QString aside = path(QStringLiteral("docs(Conflicted)"));
    const QString target = path(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(target, "pointed at"));
        QVERIFY(QFile::link(target, wanted));
    } else {
        QVERIFY(writeFile(wanted, "the user's file"));
    }
    if (kind == QLatin1String("synced") || kind == QLatin1String("edited")) {
        const QFileInfo info(wanted);
        MSync::MSyncFile row{info};
        row.setRemotePath(QStringLiteral("/u/Mivra/Sync/docs"));
        row.setLocalSize(kind == QLatin1String("synced") ? info.size() : info.size() + 1);
        row.setModified(info.lastModified().toSecsSinceEpoch());
        QVERIFY(m_context->database->insertFile(row));
    }

    const qint64 id = m_cache->ensureFolder(wanted);
    QVERIFY(id > 0);
    QVERIFY(QFileInfo(wanted).isDir());
    QVERIFY(!m_context->database->getFileByLocalPath(wanted).isValid());
    const QString inTrash =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/docs");
    if (trashed) {
        QCOMPARE(readAll(inTrash), QByteArray("the user's file"));
        QVERIFY(!QFileInfo(aside).exists());
        QFile::remove(inTrash);
    } else {
        QVERIFY(!QFileInfo(inTrash).exists() && !QFileInfo(inTrash).isSymLink());
        const QFileInfo kept(aside);
        if (kind == QLatin1String("link"))
            QVERIFY(kept.isSymLink() && kept.symLinkTarget() == target);
        else
            QCOMPARE(readAll(aside), QByteArray("the user's file"));
    }
}

// Without a positive sign that the file went, nothing is made in its place:
// no folder, no row, and the file stays.
void TestFolderCache::undeletableFileInTheWay()
{
    const QString locked = path(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    const QString wanted = locked + QStringLiteral("/docs");
    QVERIFY(writeFile(wanted, "keep me"));
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const qint64 before = rows();
    {
        PermissionBitsApply bits;
        QVERIFY(bits.applies());
        QCOMPARE(m_cache->ensureFolder(wanted), qint64(-1));
    }
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(rows(), before);
    QVERIFY(!m_cache->hasFolder(wanted));
    QVERIFY(!m_context->database->getFolderByLocalPath(wanted).isValid());
    QCOMPARE(readAll(wanted), QByteArray("keep me"));
}

// A folder below a link (the user's, to a folder outside the sync folder)
// is neither taken for the folder outside nor made through the link: it is
// refused, recorded nowhere, and nothing is made in the folder the link
// points to. (A link at the folder's own name is kept beside it, above.)
void TestFolderCache::linkOnTheWay()
{
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/existing")));
    QVERIFY(QFile::link(outside, path(QStringLiteral("docs"))));
    const qint64 before = rows();
    for (const char *below : {"docs/existing", "docs/new/newer"}) {
        const QString wanted = path(QString::fromLatin1(below));
        QCOMPARE(m_cache->ensureFolder(wanted), qint64(-1));
        QVERIFY(!m_cache->hasFolder(wanted));
    }
    QCOMPARE(rows(), before);
    QCOMPARE(QFile::symLinkTarget(path(QStringLiteral("docs"))), outside);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("existing")});
    QVERIFY(QDir(outside + QStringLiteral("/existing")).isEmpty());
}

// Two transfers under a/b: the first makes the root, a and b "NotUpdated"
// with one notice each; the second changes nothing; they are "Updated" again
// with one notice each only when both have ended.
void TestFolderCache::workingFilesFlipTheChainOnce()
{
    QVERIFY(m_cache->ensureFolder(path(QStringLiteral("a/b"))) > 0);
    const QStringList chain{m_root, path(QStringLiteral("a")), path(QStringLiteral("a/b"))};
    QVERIFY(m_cache->saveFolderState());
    QHash<QString, int> start;
    for (const QString &folder : chain)
        start.insert(folder, notices(folder));
    const auto stateOf = [this](const QString &folder) {
        return m_context->database->getFolderByLocalPath(folder).state();
    };

    m_cache->addWorkingFile(path(QStringLiteral("a/b/one.txt")));
    m_cache->addWorkingFile(path(QStringLiteral("a/b/two.txt")));
    for (const QString &folder : chain) {
        QCOMPARE(notices(folder) - start.value(folder), 1);
        QCOMPARE(stateOf(folder), int(SyncFolderRecord::NotUpdated));
        QVERIFY(!m_cache->isFolderUpdated(folder));
    }
    m_cache->clearWorkingFile(path(QStringLiteral("a/b/one.txt")));
    for (const QString &folder : chain) {
        QCOMPARE(notices(folder) - start.value(folder), 1);
        QCOMPARE(stateOf(folder), int(SyncFolderRecord::NotUpdated));
    }
    m_cache->clearWorkingFile(path(QStringLiteral("a/b/two.txt")));
    for (const QString &folder : chain) {
        QCOMPARE(notices(folder) - start.value(folder), 2);
        QCOMPARE(stateOf(folder), int(SyncFolderRecord::Updated));
        QVERIFY(m_cache->isFolderUpdated(folder));
    }
    // A clear without its add leaves the counts alone: the next transfer
    // still marks the chain.
    m_cache->clearWorkingFile(path(QStringLiteral("a/b/three.txt")));
    m_cache->addWorkingFile(path(QStringLiteral("a/b/four.txt")));
    QCOMPARE(stateOf(path(QStringLiteral("a/b"))), int(SyncFolderRecord::NotUpdated));
    // An unknown folder changes nothing.
    m_cache->addWorkingFile(path(QStringLiteral("nowhere/x.txt")));
    QVERIFY(!m_cache->hasFolder(path(QStringLiteral("nowhere"))));
}

void TestFolderCache::renameAndRemoveSubtree()
{
    MDao::MSyncDatabase *db = m_context->database.get();
    const qint64 c = m_cache->ensureFolder(path(QStringLiteral("a/b/c")));
    const qint64 other = m_cache->ensureFolder(path(QStringLiteral("x")));
    QVERIFY(c > 0 && other > 0);
    MSync::MSyncFile file{QFileInfo(path(QStringLiteral("a/b/c/f.txt")))};
    file.setRemotePath(QStringLiteral("/u/Mivra/Sync/a/b/c/f.txt"));
    file.setFolderId(c);
    QVERIFY(db->insertFile(file));

    QVERIFY(m_cache->renameFolder(path(QStringLiteral("a")), path(QStringLiteral("z"))));
    for (const QString &gone :
         {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")})
        QVERIFY(!m_cache->hasFolder(path(gone)));
    const SyncFolderRecord zc = m_cache->folderByPath(path(QStringLiteral("z/b/c")));
    QCOMPARE(zc.id(), c);
    QCOMPARE(zc.remotePath(), QStringLiteral("/u/Mivra/Sync/z/b/c"));
    QCOMPARE(db->getFolderByLocalPath(path(QStringLiteral("z/b/c"))).id(), c);
    QCOMPARE(db->getFileByLocalPath(path(QStringLiteral("z/b/c/f.txt"))).remotePath(),
             QStringLiteral("/u/Mivra/Sync/z/b/c/f.txt"));
    QVERIFY(m_cache->secondKeyList().contains(QStringLiteral("/u/Mivra/Sync/z/b")));

    // Under another parent: the parent id follows, in the table too.
    QVERIFY(m_cache->renameFolder(path(QStringLiteral("z/b")), path(QStringLiteral("x/b"))));
    QCOMPARE(db->getFolderByLocalPath(path(QStringLiteral("x/b"))).parent(), other);
    QCOMPARE(m_cache->parentFolderId(path(QStringLiteral("x/b/c"))),
             m_cache->folderByPath(path(QStringLiteral("x/b"))).id());
    QVERIFY(!m_cache->renameFolder(path(QStringLiteral("missing")), path(QStringLiteral("y"))));

    QVERIFY(m_cache->removeFolder(path(QStringLiteral("x"))));
    for (const QString &gone :
         {QStringLiteral("x"), QStringLiteral("x/b"), QStringLiteral("x/b/c")}) {
        QVERIFY(!m_cache->hasFolder(path(gone)));
        QVERIFY(!db->getFolderByLocalPath(path(gone)).isValid());
    }
    QVERIFY(!db->getFileByLocalPath(path(QStringLiteral("x/b/c/f.txt"))).isValid());
    QVERIFY(m_cache->hasFolder(path(QStringLiteral("z"))));
    QVERIFY(!m_cache->removeFolder(path(QStringLiteral("x"))));
}

// A second cache on the same table: every folder, and a file row whose
// folder id names the wrong folder is put right.
void TestFolderCache::loadRepairsFolderIds()
{
    MDao::MSyncDatabase *db = m_context->database.get();
    const qint64 b = m_cache->ensureFolder(path(QStringLiteral("a/b")));
    MSync::MSyncFile file{QFileInfo(path(QStringLiteral("a/b/f.txt")))};
    file.setRemotePath(QStringLiteral("/u/Mivra/Sync/a/b/f.txt"));
    file.setFolderId(m_cache->folderByPath(path(QStringLiteral("a"))).id());
    QVERIFY(db->insertFile(file));

    MSyncFolderCache loaded(m_context);
    QVERIFY(loaded.init());
    QVERIFY(loaded.init());
    QCOMPARE(loaded.folderPaths().size(), 3);
    QCOMPARE(loaded.folderByPath(path(QStringLiteral("a/b"))).id(), b);
    QCOMPARE(db->getFileByLocalPath(path(QStringLiteral("a/b/f.txt"))).folderId(), b);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestFolderCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foldercache.moc"
