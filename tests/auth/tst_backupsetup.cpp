// The first-run backup set-up over a temporary "db" folder against the test
// service: old databases, the exclusions, the folder records and the create
// and restore requests, and completed() exactly once.
#include "backup/setup/backupsetup.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/requestcore.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "support/testtoken.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// Names the device handed to BackupSetup throughout. It comes back as the second part of the
// remote path and as the mwc_device value of a stored folder.
const char Device[] = "laptop";

// One row of the mountpoints table. readDatabase() fills it by position, so the field order here
// must stay the same as the column order of its SELECT.
struct Row
{
    QString name;
    QString path;
    // "Ready" is expected once the service has accepted the folder, "Added" while the service has
    // not confirmed it.
    QString status;
    QString device;
};

// The folders and exclusions as the file holds them, read through a
// connection of the test's own.
struct Stored
{
    QList<Row> folders;
    // Holds the mountpoint number and the pattern. The number is -1 for the patterns checked in
    // emptyPatternsSkipped().
    QList<QPair<int, QString>> excludes;
};

// A database that cannot be opened yields two empty lists and no error. SQLite creates a missing
// file on open, so check that the file exists before calling this, not after.
Stored readDatabase(const QString &file)
{
    Stored stored;
    {
        // The inner block ends the life of the connection object and its query before
        // removeDatabase() runs; Qt warns that the connection is still in use if either is alive
        // then.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT mwc_name, mwc_path, mwc_status, mwc_device FROM "
                                      "mountpoints ORDER BY mwc_id"));
            while (query.next())
                stored.folders << Row{query.value(0).toString(),
                                      query.value(1).toString(),
                                      query.value(2).toString(),
                                      query.value(3).toString()};
            // Running the second statement on the same query drops the first result, so the folder
            // rows must have been read by now.
            query.exec(QStringLiteral("SELECT mountpoint, pattern FROM excludes ORDER BY id"));
            while (query.next())
                stored.excludes << qMakePair(query.value(0).toInt(), query.value(1).toString());
        }
    }
    // Frees the name "check", so the next call can register it again for another file.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return stored;
}

// Sets the name and the path; anything else in the entry stays as default construction leaves it.
DefaultFolder folder(const QString &name, const QString &path)
{
    DefaultFolder entry;
    entry.name = name;
    entry.path = path;
    return entry;
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each data row. The service
// and the token therefore last for the whole run, while the folder on disk is new for each row.
class BackupSetupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clearing_data();
    void clearing();
    void emptyPatternsSkipped();
    void folders_data();
    void folders();
    void modesWhateverTheUmask_data();
    void modesWhateverTheUmask();

private:
    // Without a name this is the data folder itself, the one given to BackupSetup. With "mm.db" it
    // is the file of that name inside it.
    QString db(const QString &name = QString()) const
    {
        return m_dir->path() + QStringLiteral("/db")
               + (name.isEmpty() ? name : QLatin1Char('/') + name);
    }
    // Gives the remote path of a folder: "Docs" becomes "/testuser/laptop/Docs". The request path
    // puts "/mfs" in front of it.
    QString mountpointPath(const QString &name) const
    {
        return QStringLiteral("/testuser/%1/%2").arg(QLatin1String(Device), name);
    }
    int posts(const QString &name, const char *verb) const;

    TestSupport::TestService m_service;
    // Replacing the pointer in init() deletes the previous temporary folder with all its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The service has to be started first, because its address goes into the server roots. All of this
// must be in place before a test calls BackupSetup::start() with a folder that leads to a request.
void BackupSetupTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    Mftp::ServerRoots roots;
    roots[QStringLiteral("default")][QStringLiteral("default")] =
        QStringLiteral("https://") + m_service.hostAndPort();
    Mftp::set_server_roots(roots);
    Mftp::set_user_agent("Desktop_Test 1.0");
    TestSupport::startTokenManager();
    TestSupport::giveToken(QStringLiteral("token-1"));
    // The signal spy keeps signal arguments as QVariant, so Error must be a registered type before
    // completed() can be recorded and read back.
    qRegisterMetaType<Error>("Error");
}

// Handlers and faults are cleared because folders() installs them for single rows: the "stuck"
// handler would otherwise still answer in the "fail" row. Old requests must go too, since posts()
// counts whatever the service has recorded.
void BackupSetupTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(db()));
    m_service.clearHandlers();
    m_service.clearFaults();
    m_service.clearRequests();
}

void BackupSetupTest::cleanup()
{
    // Whatever happened, the set-up's connection is gone with it.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("backupsetup-mpdb")));
}

// Counts the POST requests for one folder, split by whether the query has an "rs" item. Only the
// verb "rs" is recognised; another word, such as "create", counts the requests without that item.
// A plain create gives restore == false, and comparing "create" with "rs" also gives false, so the
// two agree and it counts as 1.
int BackupSetupTest::posts(const QString &name, const char *verb) const
{
    int count = 0;
    for (const RecordedRequest &request : m_service.requests()) {
        if (request.method != "POST" || request.path != "/mfs" + mountpointPath(name).toUtf8())
            continue;
        const bool restore = request.query().hasQueryItem(QStringLiteral("rs"));
        count += (restore == (qstrcmp(verb, "rs") == 0)) ? 1 : 0;
    }
    return count;
}

// "present" is the order in which the files are made, "cleared" the order in which the set-up must
// log their removal. A code of 0 means success.
void BackupSetupTest::clearing_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("undeletable");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("cleared");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("no old files") << QStringList() << QString() << 0 << QStringList()
                                  << QStringList();
    // The files are made in a different order from the expected one, so the order checked is that
    // of the set-up itself. A database it does not know, "other.db", must survive.
    QTest::newRow("old files cleared in order")
        << QStringList{"jobs.db", "sm.db", "mm.db", "dlq.db", "other.db"} << QString() << 0
        << QStringList{"mm.db", "sm.db", "dlq.db", "jobs.db"} << QStringList{"other.db"};
    // Clearing stops at the first failure: "mm.db" comes before "dl.db" and is gone, "jobs.db"
    // comes after it and stays.
    QTest::newRow("undeletable dl.db")
        << QStringList{"mm.db", "jobs.db"} << QStringLiteral("dl.db") << int(Error::AlreadyExists)
        << QStringList{"mm.db"} << QStringList{"jobs.db", "dl.db"};
}

// Passes no folders, so the outcome depends on the old files alone and completed() arrives before
// start() returns.
void BackupSetupTest::clearing()
{
    QFETCH(QStringList, present);
    QFETCH(QString, undeletable);
    QFETCH(int, code);
    QFETCH(QStringList, cleared);
    QFETCH(QStringList, kept);

    for (const QString &name : present) {
        QFile file(db(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // A folder with something in it cannot go as a database file would.
    if (!undeletable.isEmpty()) {
        QVERIFY(QDir().mkpath(db(undeletable) + QStringLiteral("/inside")));
    }

    // The log capture and the spy must both exist before start(), which does all its work and
    // emits completed() within the call here.
    TestSupport::LogCapture log;
    BackupSetup setup(QLatin1String(Device), db());
    QSignalSpy completed(&setup, &BackupSetup::completed);
    setup.start({}, default_excludes());
    QCOMPARE(completed.size(), 1); // nothing to wait for
    const Error result = completed.first().first().value<Error>();
    QCOMPARE(int(result.type()), code);
    if (code != 0)
        QCOMPARE(result.message(),
                 QStringLiteral("Unable to remove existing database %1").arg(db(undeletable)));

    QStringList clearedLines;
    for (const QString &name : cleared)
        clearedLines
            << QStringLiteral("DEBUG BackupSetup - cleared existing database %1").arg(db(name));
    // Comparing whole lists checks the order and also that no further file was reported as
    // cleared. With no old files the list must be empty.
    QCOMPARE(log.matching(QStringLiteral("cleared existing database")), clearedLines);
    for (const QString &name : kept)
        QVERIFY2(QFileInfo::exists(db(name)), qPrintable(name));
    if (code == 0) {
        // The size is checked before readDatabase(), which could create the file. An old "mm.db"
        // holding the text "old" would also have a size above zero, so it is the stored exclusions
        // that show a new database was written.
        QVERIFY(QFileInfo(db(QStringLiteral("mm.db"))).size() > 0);
        QVERIFY(!readDatabase(db(QStringLiteral("mm.db"))).excludes.isEmpty());
    } else {
        // After a failed clearing the old "mm.db" is already removed, and no new one may have been
        // started.
        QVERIFY(!QFileInfo::exists(db(QStringLiteral("mm.db"))));
    }
    // With no folder to register, nothing is sent to the service, whether the clearing succeeded
    // or failed.
    QVERIFY(m_service.requests().isEmpty());
}

// Three exclusions go in and two are stored: the empty pattern is dropped. The one given under key
// 7 is expected under -1, like the others.
void BackupSetupTest::emptyPatternsSkipped()
{
    TestSupport::LogCapture log;
    // A multi-hash is needed because several patterns share the key -1.
    QMultiHash<int, DefaultExclude> excludes;
    excludes.insert(-1, QString());
    excludes.insert(-1, QStringLiteral("*/cache*"));
    excludes.insert(7, QStringLiteral("*.tmp"));
    BackupSetup setup(QLatin1String(Device), db());
    QSignalSpy completed(&setup, &BackupSetup::completed);
    setup.start({}, excludes);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().first().value<Error>().type(), Error::NoError);
    QCOMPARE(log.count(QStringLiteral("TRACE BackupSetup - added 2 excludes")), 1);
    QList<QPair<int, QString>> saved = readDatabase(db(QStringLiteral("mm.db"))).excludes;
    std::sort(saved.begin(), saved.end());
    QCOMPARE(saved,
             (QList<QPair<int, QString>>{{-1, QStringLiteral("*.tmp")},
                                         {-1, QStringLiteral("*/cache*")}}));
}

// The values are octal. A file created with mode 0666 would end up as 0644 under the first mask
// and 0664 under the second; both leave bits for others that the test refuses.
void BackupSetupTest::modesWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 002") << 002;
}

// Every file the set-up makes in a fresh data folder (the folder database
// "mm.db" and its journals among them) is this user's only, and so is the
// folder, whatever the umask.
void BackupSetupTest::modesWhateverTheUmask()
{
    QFETCH(int, umask);
    // This folder is not created here, unlike the one from init(), so the set-up has to make it
    // and its mode can be judged.
    const QString fresh = m_dir->path() + QStringLiteral("/fresh/db");
    const QString home = m_dir->path() + QStringLiteral("/home/Docs");
    QVERIFY(QDir().mkpath(home));
    // The mask belongs to the whole process. The call returns the old one, which is put back after
    // the block, once the set-up has been destroyed.
    const mode_t before = ::umask(mode_t(umask));
    {
        BackupSetup setup(QLatin1String(Device), fresh);
        QSignalSpy completed(&setup, &BackupSetup::completed);
        setup.start({folder(QStringLiteral("Docs"), home)}, default_excludes());
        // The size is tested first because wait() looks for a new signal and would time out if
        // completed() had already come from within start().
        QVERIFY(completed.size() == 1 || completed.wait(15000));
        QCOMPARE(completed.first().first().value<Error>().type(), Error::NoError);
    }
    ::umask(before);
    QStringList checked;
    // Hidden and system entries are asked for so that dot files and special files are checked as
    // well, and the iterator goes down into subfolders.
    QDirIterator it(m_dir->path() + QStringLiteral("/fresh"),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        // lstat() judges the entry itself; stat() would follow a symbolic link to its target.
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
        if (path == m_dir->path() + QStringLiteral("/fresh"))
            continue;
        // The mask 077 keeps the group and other bits. 0600 gives 0 and passes, 0644 gives 044 and
        // fails. The failure message shows the mode in octal.
        QVERIFY2((info.st_mode & 077) == 0,
                 qPrintable(QStringLiteral("%1 %2").arg(path).arg(info.st_mode & 0777, 0, 8)));
        checked << QFileInfo(path).fileName();
    }
    // Without this the loop would also pass on an empty folder, having checked nothing.
    QVERIFY2(checked.contains(QStringLiteral("mm.db")), qPrintable(checked.join(' ')));
}

// Each row says what is on disk, how the service treats "Docs", and which requests, stored status
// and warnings must follow. An empty status means that no folder may be stored.
void BackupSetupTest::folders_data()
{
    QTest::addColumn<QStringList>(
        "folders");                      // "name" for an existing folder, "-name" for a missing one
    QTest::addColumn<QString>("remote"); // what the service does with "Docs"
    QTest::addColumn<bool>("inStart");   // completed comes from within start()
    QTest::addColumn<int>("creates");
    QTest::addColumn<int>("restores");
    QTest::addColumn<QString>("status"); // of "Docs" in the file
    QTest::addColumn<int>("missingWarnings");

    // The missing folder costs one warning and is left out, without stopping the valid one from
    // being created.
    QTest::newRow("one missing one valid") << QStringList{"-Gone", "Docs"} << QString() << false
                                           << 1 << 0 << QStringLiteral("Ready") << 1;
    // With nothing left to send, completed() comes from within start(), still without an error.
    QTest::newRow("every folder missing")
        << QStringList{"-Gone", "-Lost"} << QString() << true << 0 << 0 << QString() << 2;
    QTest::newRow("create answered deleted, restored")
        << QStringList{"Docs"} << QStringLiteral("deleted") << false << 1 << 1
        << QStringLiteral("Ready") << 0;
    // One restore is tried and no more. The folder keeps the status "Added", and the set-up still
    // ends without an error.
    QTest::newRow("restore answered deleted again")
        << QStringList{"Docs"} << QStringLiteral("stuck") << false << 1 << 1
        << QStringLiteral("Added") << 0;
    // A failed create is not followed by a restore, and it does not turn the result of the set-up
    // into an error.
    QTest::newRow("create failed") << QStringList{"Docs"} << QStringLiteral("fail") << false << 1
                                   << 0 << QStringLiteral("Added") << 0;
}

void BackupSetupTest::folders()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, remote);
    QFETCH(bool, inStart);
    QFETCH(int, creates);
    QFETCH(int, restores);
    QFETCH(QString, status);
    QFETCH(int, missingWarnings);

    QList<DefaultFolder> list;
    for (const QString &entry : folders) {
        // "-Gone" becomes the name "Gone" with a path that is never created, but the entry still
        // goes into the list given to the set-up.
        const bool missing = entry.startsWith(QLatin1Char('-'));
        const QString name = missing ? entry.mid(1) : entry;
        const QString path = m_dir->path() + QStringLiteral("/home/") + name;
        if (!missing)
            QVERIFY(QDir().mkpath(path));
        list << folder(name, path);
    }
    const QString docs = mountpointPath(QStringLiteral("Docs"));
    if (remote == QLatin1String("deleted")) {
        m_service.tree().addMountpoint(docs, true);
    } else if (remote == QLatin1String("stuck")) {
        // A service that keeps the folder deleted whatever it is asked.
        m_service.setHandler("POST",
                             QStringLiteral("/mfs") + docs,
                             [docs](const RecordedRequest &) {
                                 // Create and restore both get this answer. The path is captured
                                 // by value because the handler stays in the service after this
                                 // function returns, until init() clears it.
                                 return Reply::ok(
                                     "<mountPoint><name>Docs</name><deleted>true</deleted><path>"
                                     + docs.toUtf8() + "</path></mountPoint>");
                             });
    } else if (remote == QLatin1String("fail")) {
        m_service.setFault(QStringLiteral("/mfs") + docs, Fault::status(500));
    }

    TestSupport::LogCapture log;
    // Made on the heap so that it can be deleted at a chosen moment, before the last look at the
    // spy.
    auto *setup = new BackupSetup(QLatin1String(Device), db());
    QSignalSpy completed(setup, &BackupSetup::completed);
    setup->start(list, default_excludes());
    if (inStart) {
        QCOMPARE(completed.size(), 1);
    } else {
        // Nothing may be reported yet, as the service's answer can arrive only once wait() runs
        // the event loop.
        QCOMPARE(completed.size(), 0);
        QVERIFY(completed.wait(15000));
    }
    QCOMPARE(completed.first().first().value<Error>().type(), Error::NoError);
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("backupsetup-mpdb"))); // closed before
    delete setup;
    QTest::qWait(50); // nothing more comes
    // The count is still one after the deletion and a further 50 ms of event loop, so neither a
    // late answer nor the destructor emitted completed() again.
    QCOMPARE(completed.size(), 1);

    QCOMPARE(log.count(QStringLiteral("WARN BackupSetup - Default folder does not exist [")),
             missingWarnings);
    QCOMPARE(posts(QStringLiteral("Docs"), "create"), creates);
    QCOMPARE(posts(QStringLiteral("Docs"), "rs"), restores);
    const Stored stored = readDatabase(db(QStringLiteral("mm.db")));
    if (status.isEmpty()) {
        QVERIFY(stored.folders.isEmpty());
        return;
    }
    // One row even where two folders were listed, because the missing one is not stored.
    QCOMPARE(stored.folders.size(), 1);
    QCOMPARE(stored.folders.first().name, QStringLiteral("Docs"));
    QCOMPARE(stored.folders.first().path, m_dir->path() + QStringLiteral("/home/Docs"));
    QCOMPARE(stored.folders.first().device, QLatin1String(Device));
    QCOMPARE(stored.folders.first().status, status);
    if (remote == QLatin1String("deleted")) {
        // Starts as true so that the check below passes only if hasMountpoint() has really written
        // false, meaning that the restore took effect on the service.
        bool deleted = true;
        QVERIFY(m_service.tree().hasMountpoint(docs, &deleted));
        QVERIFY(!deleted);
    }
    if (remote == QLatin1String("stuck"))
        QCOMPARE(log.count(QStringLiteral("still deleted on remote after a restore")), 1);
}

// Supplies the application object whose event loop the waits above depend on. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(BackupSetupTest)
#include "tst_backupsetup.moc"
