// The application object's sync control: the four stages of the sync set-up
// on small fixtures (the sync database's way back to its default place, the
// settings of an older installation, the review of the state file, the
// engine's wiring), turning sync on and off and moving its folder with a sync
// front the test completes, the shell extension's path questions and the
// texts of blocked operations.
#include "app/mivraworld.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "browser.h"
#include "errors/errorstation.h"
#include "foundation/appdata.h"
#include "foundation/platform/shellutil.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "fronts.h"
#include "gui/models/transformmodel.h"
#include "gui/tray/systemtray.h"
#include "gui/trayopened.h"
#include "gui/windowmanager.h"
#include "managers/messages/mountpoint.h"
#include "support/logcapture.h"
#include "sync/core/local/moveoperation.h"
#include "sync/core/sync.h"
#include "worldmodels.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestSupport::FakeBackupFront;
using TestSupport::FakeSyncFront;

namespace {

// Records the answers to the shell extension's path questions.
class RecordingBackupFront : public FakeBackupFront
{
public:
    // The state is kept as int so that a pair can be compared with qMakePair(path, 0) and printed
    // by QCOMPARE.
    void sync_path_query_response(const QString &path, shellext::net::PathState state) override
    {
        answers.append(qMakePair(path, int(state)));
    }
    // In the order of arrival, which need not be the order of the questions.
    QList<QPair<QString, int>> answers;
};

// The test's sync front that also moves: a real folder move, or a refusal
// the test chooses.
class MovingSyncFront : public FakeSyncFront
{
public:
    // Counts the request, then calls the engine's own move and passes by FakeSyncFront. Starts and
    // stops stay in the test's hands while files really move.
    void move(const QString &folder, MoveDone done) override
    {
        ++moves;
        MSync::Sync::move(folder, std::move(done));
    }
    // Moves handed to the engine. A request refused earlier leaves it unchanged, which is how the
    // tests tell a refusal from a failed move.
    int moves = 0;
};

// The marker "<missing>" keeps a file that cannot be opened apart from an empty one, and the
// tables use the same text for "no file".
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces existing content and needs the parent folder to exist. A short write counts as a
// failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing or unreadable state file gives an empty object, since the marker from readAll is not
// JSON. Its values then read as empty strings, so a check against a path fails instead of
// crashing.
QJsonObject stateOf(const QString &folder)
{
    return QJsonDocument::fromJson(readAll(MSync::syncStateFilePath(folder))).object();
}

QString defaultDb()
{
    return default_sync_db_path();
}

} // namespace

// init() builds a world that is set up for sync but has it turned off. A test then takes one of
// two roads: setup_sync() for the real set-up stages and engine, or useSyncFront() for a front
// whose starts and stops the test completes. Requests come in as signals of the window manager,
// and results are read from the lists it keeps, from the settings, from the state file and from
// the captured log.
class TestSyncControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void databaseLocation_data();
    void databaseLocation();
    void killedMoveTakesTheNewFolder();
    void olderInstallationPatchedOnce();
    void review_data();
    void review();
    void engineWiring();
    void blockTexts_data();
    void blockTexts();
    void blockLinksAreEscaped();
    void toggle_data();
    void toggle();
    void move_data();
    void move();
    void moveWithoutStateFile();
    void requestsDuringAMoveAreRefused();
    void endingDuringAMoveWaitsWithALimit();
    void shutdownStopsMovesAndRestarts();
    void stateFileLinkIsReplacedNotFollowed();
    void moveWithAnUnreadableStateFileIsRefused();
    void pathQueries();

private:
    // A sync folder with a complete state file naming databasePath.
    QString makeSyncFolder(const QString &name, const QString &databasePath);
    std::shared_ptr<MovingSyncFront> useSyncFront();

    // One directory for the whole run, so files of an earlier test or row are still there. The
    // tests use different names or clear their own before use.
    QTemporaryDir m_dir;
    std::unique_ptr<MivraWorld> m_world;
    // Shared with the world; the tests read syncRoot and answers from it.
    std::shared_ptr<RecordingBackupFront> m_backup;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    TestSupport::Browser m_browser;
};

void TestSyncControl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    tray_icon_create();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    // Pages the tray writes for the browser.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_browser, "open");
}

void TestSyncControl::init()
{
    MWSettings *settings = MWSettings::instance();
    settings->setupCompleted();
    settings->setUname(QStringLiteral("alice"));
    // This pair, set up but not "completed", is how an installation looks after the patch of older
    // settings. olderInstallationPatchedOnce turns both flags round to make the patch run.
    settings->setSyncSetup(true);
    settings->setSyncSetupCompleted(false);
    settings->setSyncEnabled(false);
    settings->setSyncDbPath(defaultDb());
    // The capture comes before the world and, in cleanup(), goes after it, so that messages from
    // its construction and destruction are caught.
    m_log = std::make_unique<TestSupport::LogCapture>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_world->setup_window_manager();
    m_backup = std::make_shared<RecordingBackupFront>();
    // Must be in place before a test calls setup_sync(), which connects the engine with the backup
    // side; engineWiring checks that no warning about a missing connection was logged.
    m_world->m_backup = m_backup;
    // The default database and its ".save" do not lie in m_dir, so they would otherwise pass from
    // one test or table row to the next.
    QFile::remove(defaultDb());
    QFile::remove(defaultDb() + QStringLiteral(".save"));
}

void TestSyncControl::cleanup()
{
    m_world.reset();
    m_log.reset();
}

// Starts from an empty folder, makes it the sync folder in the settings and writes its state file.
// As the setting is changed too, a second call makes the second folder the current one.
// databasePath may be empty, which review() uses for a file without a database path.
QString TestSyncControl::makeSyncFolder(const QString &name, const QString &databasePath)
{
    const QString folder = m_dir.filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    MWSettings::instance()->setSyncLocalLocation(folder);
    // The values are the remote folder, the local folder, the user name, the application data
    // folder and the database path; tests read some of them back through stateOf.
    MSync::syncdata(QStringLiteral("/alice/Mivra/Sync"),
                    folder,
                    QStringLiteral("alice"),
                    app_data_dir() + QStringLiteral("/db"),
                    databasePath)
        .save(MSync::syncStateFilePath(folder));
    return folder;
}

// Puts the fake in place of an engine. It has to be called before the signal under test is
// emitted, as the request goes to whatever m_sync holds then.
std::shared_ptr<MovingSyncFront> TestSyncControl::useSyncFront()
{
    auto sync = std::make_shared<MovingSyncFront>();
    m_world->m_sync = sync;
    return sync;
}

// Where "sync/dbpath" points → what the default place, its ".save" and the
// other place hold afterwards, and the database path of the setting and of
// the state file.
void TestSyncControl::databaseLocation_data()
{
    QTest::addColumn<QString>("current"); // "default", "elsewhere" or "missing"
    QTest::addColumn<QByteArray>("atDefault");
    QTest::addColumn<QByteArray>("atSave");
    QTest::addColumn<QByteArray>("expectDefault");
    QTest::addColumn<QByteArray>("expectSave");
    QTest::addColumn<QByteArray>("expectElsewhere");
    QTest::addColumn<bool>("pathIsDefault");

    // The same marker that readAll returns, so a cell can be compared directly with what was read.
    const QByteArray none("<missing>");
    // "old" at the default place is first set aside as ".save", then "moved" takes its place, and
    // the copy set aside is gone after the success.
    QTest::newRow("moved back over an older file")
        << "elsewhere" << QByteArray("old") << none << QByteArray("moved") << none << none << true;
    QTest::newRow("moved back to an empty place")
        << "elsewhere" << none << none << QByteArray("moved") << none << none << true;
    // The file elsewhere exists here as well, with its own content, to show that equal paths leave
    // all three places alone.
    QTest::newRow("equal paths skip, .save left as it is")
        << "default" << QByteArray("current") << QByteArray("stale") << QByteArray("current")
        << QByteArray("stale") << QByteArray("elsewhere") << true;
    // rename_path never replaces: a ".save" already there makes it fail.
    QTest::newRow("rename fails: both untouched")
        << "elsewhere" << QByteArray("old") << QByteArray("stale") << QByteArray("old")
        << QByteArray("stale") << QByteArray("moved") << false;
    // The two steps end apart: "old" has already been renamed to ".save" when the move finds no
    // source. The default place is then empty, the old data is kept, and the setting still names
    // the missing file.
    QTest::newRow("move fails: the .save file stays")
        << "missing" << QByteArray("old") << none << none << QByteArray("old") << none << false;
}

void TestSyncControl::databaseLocation()
{
    QFETCH(QString, current);
    QFETCH(QByteArray, atDefault);
    QFETCH(QByteArray, atSave);
    QFETCH(QByteArray, expectDefault);
    QFETCH(QByteArray, expectSave);
    QFETCH(QByteArray, expectElsewhere);
    QFETCH(bool, pathIsDefault);

    const QString saved = defaultDb() + QStringLiteral(".save");
    const QString elsewhere = m_dir.filePath(QStringLiteral("moved-db/dlsq.db"));
    QDir().mkpath(QFileInfo(elsewhere).path());
    // A previous row may have left its file here; the "missing" row expects none.
    QFile::remove(elsewhere);
    if (atDefault != "<missing>")
        QVERIFY(writeFile(defaultDb(), atDefault));
    if (atSave != "<missing>")
        QVERIFY(writeFile(saved, atSave));
    // For "default" this stays as it is, and the branches below decide what the path and the
    // second place hold.
    QString dbPath = defaultDb();
    if (current == QLatin1String("elsewhere")) {
        QVERIFY(writeFile(elsewhere, "moved"));
        dbPath = elsewhere;
    } else if (current == QLatin1String("missing")) {
        // The folder "gone" is not created, so the path cannot be opened or moved from.
        dbPath = m_dir.filePath(QStringLiteral("gone/dlsq.db"));
    } else {
        QVERIFY(writeFile(elsewhere, "elsewhere"));
    }
    // The setting and the state file start with the same path. Both must change together after a
    // move and both must stay after a failure.
    MWSettings::instance()->setSyncDbPath(dbPath);
    const QString folder = makeSyncFolder(QStringLiteral("Sync"), dbPath);

    m_world->setup_sync();

    QCOMPARE(readAll(defaultDb()), expectDefault);
    QCOMPARE(readAll(saved), expectSave);
    QCOMPARE(readAll(elsewhere), expectElsewhere);
    // After a failure the old path is kept, so expectedPath is dbPath for the two failing rows and
    // the default place for the others.
    const QString expectedPath = pathIsDefault ? defaultDb() : dbPath;
    QCOMPARE(MWSettings::instance()->syncDbPath(), expectedPath);
    QCOMPARE(stateOf(folder).value(QStringLiteral("databasepath")).toString(), expectedPath);
    const bool skipped = current == QLatin1String("default");
    // Without this count a skipped row could not be told from one that moved a file onto itself.
    QCOMPARE(m_log->count(QStringLiteral("sync db not in default location")), skipped ? 0 : 1);
    QCOMPARE(m_log->count(QStringLiteral("successfully moved sync database back")),
             pathIsDefault && !skipped ? 1 : 0);
    QCOMPARE(m_log->count(QStringLiteral("Could not move old db")),
             QTest::currentDataTag() == QLatin1String("rename fails: both untouched") ? 1 : 0);
}

// A move of the sync folder killed while it removed the old folder: the
// mark it left beside the database makes the start take the new folder,
// never the half-removed old one, and the mark goes.
void TestSyncControl::killedMoveTakesTheNewFolder()
{
    // Made first, because makeSyncFolder also sets the current sync folder and the later call for
    // the old one must win.
    const QString moved = makeSyncFolder(QStringLiteral("Moved/Sync"), defaultDb());
    MSync::syncdata state;
    QVERIFY(state.load(MSync::syncStateFilePath(moved)));
    QVERIFY(writeFile(defaultDb(), "database"));
    // The mark is a state file of its own. It was loaded from the new folder, so its local path
    // names that folder.
    QVERIFY(state.save(MSync::moveoperation::movedMarkerPath(defaultDb())));
    // Now the settings point to the old folder again, as they would after a kill before they were
    // saved.
    const QString old = makeSyncFolder(QStringLiteral("Sync"), defaultDb());

    m_world->setup_sync();

    QCOMPARE(MWSettings::instance()->syncLocalLocation(), moved);
    QCOMPARE(MWSettings::instance()->syncDbPath(), defaultDb());
    QVERIFY(!QFileInfo::exists(MSync::moveoperation::movedMarkerPath(defaultDb())));
    QCOMPARE(m_log->count(QStringLiteral("The sync folder was moved to ") + moved), 1);
    QCOMPARE(stateOf(moved).value(QStringLiteral("local")).toString(), moved);
    // The database was in its default place already, so following the mark must not move or empty
    // it.
    QCOMPARE(readAll(defaultDb()), QByteArray("database"));
    // The start only turns away from the old folder; what is left of it stays on the disk.
    QVERIFY(QFileInfo::exists(old));
}

// An older installation: the sync folder was also a backup folder and the
// sync set-up flags were the other way round.
void TestSyncControl::olderInstallationPatchedOnce()
{
    MWSettings *settings = MWSettings::instance();
    // Not made by makeSyncFolder, which would write a state file. The patch has to create that
    // file itself.
    const QString folder = m_dir.filePath(QStringLiteral("OldSync"));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString other = m_dir.filePath(QStringLiteral("Photos"));
    QVERIFY(QDir().mkpath(other));
    settings->setSyncLocalLocation(folder);
    // Not set up, yet "completed", is the combination that asks for the patch. Sync is off so that
    // its being turned on can be seen.
    settings->setSyncSetup(false);
    settings->setSyncSetupCompleted(true);
    settings->setSyncEnabled(false);
    const QString mm = app_data_dir() + QStringLiteral("/db/mm.db");
    {
        // The block closes the database before setup_sync() works on the same file.
        MountpointDatabase db(mm, QStringLiteral("test-fill"));
        QCOMPARE(db.open().type(), Error::NoError);
        Mountpoint sync(QStringLiteral("Sync"), folder, 1);
        // A second backup folder that has nothing to do with sync. It shows that the patch removes
        // the entry of the sync folder and leaves others.
        Mountpoint photos(QStringLiteral("Photos"), other, 0);
        QCOMPARE(db.insert(sync).type(), Error::NoError);
        QCOMPARE(db.insert(photos).type(), Error::NoError);
        db.close();
    }

    m_world->setup_sync();

    {
        MountpointDatabase db(mm, QStringLiteral("test-check"));
        QCOMPARE(db.open().type(), Error::NoError);
        QVERIFY(!db.contains(folder));
        QVERIFY(db.contains(other));
        db.close();
    }
    // Both set-up flags have changed sides and sync is on. These new values also keep the patch
    // from running on the next start.
    QVERIFY(settings->isSyncSetup());
    QVERIFY(settings->isSyncEnabled());
    QVERIFY(!settings->isSyncSetupCompleted());
    const QJsonObject state = stateOf(folder);
    QCOMPARE(state.value(QStringLiteral("remote")).toString(), QStringLiteral("/alice/Mivra/Sync"));
    QCOMPARE(state.value(QStringLiteral("local")).toString(), folder);
    QCOMPARE(state.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
    QCOMPARE(state.value(QStringLiteral("appdata")).toString(),
             app_data_dir() + QStringLiteral("/db"));
    QCOMPARE(state.value(QStringLiteral("databasepath")).toString(), settings->syncDbPath());
    // The mask keeps the group's and the others' read and write bits, which must be clear. A file
    // with mode 0600 gives 0 here, one with 0644 would leave two read bits. The state file holds
    // account data such as the user name and is the owner's alone.
    QCOMPARE(QFileInfo(MSync::syncStateFilePath(folder)).permissions()
                 & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
             QFile::Permissions());
    QCOMPARE(m_log->count(QStringLiteral("Saved patch data to ")
                          + MSync::syncStateFilePath(folder)),
             1);
    // The navigation-pane entry is only recorded here (nothing is written).
    QCOMPARE(shellutil::recorded_shell_folder(WhiteLabel::instance()->shellFolderClsid()), folder);

    // Never twice: the flags it set keep it from running again.
    settings->setSyncEnabled(false);
    m_world->setup_sync();
    QCOMPARE(m_log->count(QStringLiteral("Patching sync settings")), 1);
    QVERIFY(!settings->isSyncEnabled());
}

// The state file as found → its database path afterwards and the warning.
void TestSyncControl::review_data()
{
    QTest::addColumn<QString>("stateFile"); // "complete", "no database", "missing"
    QTest::addColumn<bool>("syncSetup");
    QTest::addColumn<QString>("expectPath"); // "setting", "kept", "" (none)
    QTest::addColumn<QString>("warning");

    // "setting" means the path from "sync/dbpath", which the review writes into a file that has
    // none.
    QTest::newRow("empty database path filled in")
        << "no database" << true << "setting" << QString();
    // The state file names kept.db while the setting names the default place. The review fills
    // gaps and does not overwrite a path that is there.
    QTest::newRow("complete file kept") << "complete" << true << "kept" << QString();
    QTest::newRow("missing file reported") << "missing" << true << ""
                                           << "Unable to load syncdata for review: ";
    // The file has an empty database path just as in the first row, but without a set-up it must
    // stay empty.
    QTest::newRow("not set up: not reviewed") << "no database" << false << "" << QString();
}

void TestSyncControl::review()
{
    QFETCH(QString, stateFile);
    QFETCH(bool, syncSetup);
    QFETCH(QString, expectPath);
    QFETCH(QString, warning);

    MWSettings::instance()->setSyncSetup(syncSetup);
    const QString kept = m_dir.filePath(QStringLiteral("kept.db"));
    // Writes either kept.db or an empty path. For "missing" the file is made first and then
    // removed, so the folder itself is there.
    const QString folder =
        makeSyncFolder(QStringLiteral("Review"),
                       stateFile == QLatin1String("complete") ? kept : QString());
    if (stateFile == QLatin1String("missing"))
        QVERIFY(QFile::remove(MSync::syncStateFilePath(folder)));

    m_world->setup_sync();

    // Empty both for a file without the path and for a missing file; the warning below separates
    // the two cases.
    const QString path = stateOf(folder).value(QStringLiteral("databasepath")).toString();
    if (expectPath == QLatin1String("setting"))
        QCOMPARE(path, MWSettings::instance()->syncDbPath());
    else if (expectPath == QLatin1String("kept"))
        QCOMPARE(path, kept);
    else
        QCOMPARE(path, QString());
    // The expected text includes the full file path, so it matches the warning for this folder and
    // not one for another.
    if (!warning.isEmpty())
        QCOMPARE(m_log->count(warning + MSync::syncStateFilePath(folder)), 1);
    else
        QCOMPARE(m_log->count(QStringLiteral("Unable to load syncdata for review")), 0);
}

// The engine's signals reach the state hub, the tray and the backup side,
// and the transform-error model gets its texts and the engine's indexes.
void TestSyncControl::engineWiring()
{
    makeSyncFolder(QStringLiteral("Sync"), defaultDb());
    m_world->setup_sync();
    // A plain pointer is enough, since the world holds the engine for the rest of the test.
    MSync::Sync *sync = m_world->m_sync.get();
    QVERIFY(sync);
    QCOMPARE(m_log->count(QStringLiteral("sync and backup are not fully connected")), 0);
    // Compared as QObject pointers, the type attachedModel() works with, so this tests for the
    // same object and not for equal content.
    QCOMPARE(sync->attachedModel(), static_cast<QObject *>(m_world->m_transformModel.get()));
    QCOMPARE(m_world->m_transformModel->productName(), WhiteLabel::instance()->productName());

    QVERIFY(Mivra::ApplicationState::instance());
    // The spies are connected before the signals are emitted, as a spy sees only what comes after
    // its creation.
    QSignalSpy started(Mivra::ApplicationState::instance(),
                       &Mivra::ApplicationState::StartedSynching);
    QSignalSpy stopped(Mivra::ApplicationState::instance(),
                       &Mivra::ApplicationState::StoppedSynching);
    emit sync->working(true);
    emit sync->working(false);
    // These two may arrive through the event loop, so they are waited for. The abort further down
    // is checked at once, because it must be passed on directly.
    QTRY_COMPARE(started.count(), 1);
    QTRY_COMPARE(stopped.count(), 1);

    QSignalSpy aborts(m_backup.get(), &backupwrapper::abort_sync_downloads);
    emit sync->abort_sync_downloads();
    QCOMPARE(aborts.count(), 1);

    // m_browser is shared by the whole run, so pages opened by earlier tests have to go before
    // counting.
    m_browser.opened.clear();
    emit sync->openUrl(QUrl(QStringLiteral("https://portal.example/folder?id=7")));
    // A page of another host opens without the login token, through a page.
    QCOMPARE(m_browser.opened.size(), 1);
    // The browser is handed a local page, not the address itself. The target is read out of that
    // page and must be the unchanged link, query included.
    QCOMPARE(TrayTesting::pageTarget(m_browser.opened.constFirst().toLocalFile()),
             QUrl(QStringLiteral("https://portal.example/folder?id=7")));
}

void TestSyncControl::blockTexts_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("details");

    const QString product = WhiteLabel::instance()->productName();
    // Has to equal the Support link that blockTexts hands to the tray, since the rows expect it
    // inside the texts.
    const QString support = QStringLiteral("https://help.example/support");
    QTest::newRow("1 delete file")
        << 1 << "Failed to delete file."
        << QStringLiteral("The file couldn't be deleted. It's possible that the file is open in a "
                          "different program running on your computer. If you close the program "
                          "%1 should be able to delete the file..")
               .arg(product);
    QTest::newRow("2 delete folder")
        << 2 << "Failed to delete folder."
        << QStringLiteral("The folder couldn't be deleted. It's possible it contains a file that "
                          "it's open in a different program running on your computer. If you "
                          "close the program %1 should be able to delete the folder..")
               .arg(product);
    QTest::newRow("3 upload")
        << 3 << "Failed to uploaded file."
        << QStringLiteral("The file couldn't be uploaded. The upload will be re-tried "
                          "automatically. If the problem persists, <a href=\"%1\">contact "
                          "support</a>.")
               .arg(support);
    // %1 is the product name here and the upgrade link is written out, so a text that used the
    // support link would fail.
    QTest::newRow("4 account full")
        << 4 << QStringLiteral("Your %1 account is full.").arg(product)
        << QStringLiteral("Your %1 account is full and you need to upgrade your subscription to "
                          "continue uploading files. Go to your <a "
                          "href=\"https://help.example/upgrade\">account settings</a> to upgrade.")
               .arg(product);
    QTest::newRow("5 download")
        << 5 << "Failed to download file."
        << QStringLiteral("Failed to download the file from server. The download will be "
                          "re-tried automatically. If the problem persists, <a "
                          "href=\"%1\">contact support</a>.")
               .arg(support);
    // Shares its title with number 5, so the details are what tells the user the two cases apart.
    QTest::newRow("6 unavailable: same title as 5")
        << 6 << "Failed to download file."
        << QStringLiteral("Failed to download the file from server. It's possible that the file "
                          "is temporary unavailable, and the download will be re-tried "
                          "automatically. If the problem persists, <a href=\"%1\">contact "
                          "support</a>.")
               .arg(support);
    QTest::newRow("10 no space")
        << 10 << "There is no free space on the device."
        << "Failed to download file because your device/hard drive is full. The file will not be "
           "downloaded until you free up enough space for the file.";
    // A number without a text of its own gives the same line as title and as details, with the
    // number in it.
    QTest::newRow("99 unknown") << 99 << "Unknown error 99"
                                << "Unknown error 99";
}

void TestSyncControl::blockTexts()
{
    QFETCH(int, action);
    QFETCH(QString, title);
    QFETCH(QString, details);

    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Support, QStringLiteral("https://help.example/support"));
    links.urls.insert(Mftp::Links::Upgrade, QStringLiteral("https://help.example/upgrade"));
    // The texts take their links from the tray, so the record is delivered before the model is
    // asked.
    tray_icon()->receiveLinks(links);
    // This is where the model gets its text functions; before it there would be no texts to
    // compare.
    m_world->setup_sync();
    QCOMPARE(m_world->m_transformModel->titleFor(action), title);
    QCOMPARE(m_world->m_transformModel->detailsFor(action), details);
}

// Links come from the service: an empty record gives an empty target, and
// a quote in a link cannot end the attribute.
void TestSyncControl::blockLinksAreEscaped()
{
    // The tray keeps only good records: an empty one must be a good one.
    Mftp::Links none;
    none.ok = true;
    tray_icon()->receiveLinks(none);
    m_world->setup_sync();
    // Action 4 contains the upgrade link. With no links in the record the anchor stays, with an
    // empty target.
    QVERIFY(m_world->m_transformModel->detailsFor(4).contains(QStringLiteral("<a href=\"\">")));

    Mftp::Links links;
    links.ok = true;
    // A quote, a space, an attribute and a tag: unescaped, the quote would close href and the rest
    // would become markup.
    links.urls.insert(Mftp::Links::Support,
                      QStringLiteral("https://x.example/\" onclick=\"evil<b>"));
    // setup_sync() is not called again. The new link shows up all the same, so the text is built
    // from the tray's links when it is asked for.
    tray_icon()->receiveLinks(links);
    const QString details = m_world->m_transformModel->detailsFor(3);
    // Each quote becomes &quot; and the angle brackets become &lt; and &gt;, which leaves the
    // whole link inside one attribute value.
    QVERIFY2(details.contains(
                 QStringLiteral("href=\"https://x.example/&quot; onclick=&quot;evil&lt;b&gt;\"")),
             qPrintable(details));
}

// Request, lock, state file as found and the engine's answer → the one
// result reported, the engine calls, the backup side's sync root and the
// "sync/enabled" setting.
void TestSyncControl::toggle_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("stateFile"); // "ok", "missing", "broken", "unwritable", "no folder"
    QTest::addColumn<bool>("syncSetup");
    QTest::addColumn<int>("engineError"); // the start's or stop's answer
    QTest::addColumn<int>("expectResult");
    QTest::addColumn<int>("expectCalls");    // starts or stops
    QTest::addColumn<QString>("expectRoot"); // "folder", "" or "untouched"
    QTest::addColumn<bool>("expectEnabled");
    QTest::addColumn<QString>("log");

    const int ok = Error::NoError;
    // The full way: the root is set to the folder, the engine starts once, its success is reported
    // and "sync/enabled" turns true.
    QTest::newRow("on") << true << false << "ok" << true << ok << ok << 1 << "folder" << true
                        << "Toggled sync ON";
    // The lock is checked before the engine or the backup side is touched, hence 0 calls and a
    // root that is still "untouched".
    QTest::newRow("on while locked: engine untouched")
        << true << true << "ok" << true << ok << int(Error::WritePaymentLock) << 0 << "untouched"
        << false << "cannot start sync when locked";
    QTest::newRow("on, state file missing: recreated")
        << true << false << "missing" << true << ok << ok << 1 << "folder" << true
        << "sync config file does not exist. recreating";
    QTest::newRow("on, state file broken: recreated")
        << true << false << "broken" << true << ok << ok << 1 << "folder" << true
        << "recreating sync config file";
    // The same missing file as two rows above, but recreation needs a finished set-up. Without one
    // the request ends before the engine is asked.
    QTest::newRow("on, not set up: NotSetup")
        << true << false << "missing" << false << ok << int(Error::NotSetup) << 0 << "untouched"
        << false << "sync is suddenly not setup @ ";
    QTest::newRow("on, recreation fails: NotSetup")
        << true << false << "unwritable" << true << ok << int(Error::NotSetup) << 0 << "untouched"
        << false << "Unable to save syncdata";
    QTest::newRow("on, no sync folder: NotSetup, nothing written")
        << true << false << "no folder" << true << ok << int(Error::NotSetup) << 0 << "untouched"
        << false << "sync is suddenly not setup @ ";
    // The root is set before the start and is not taken back when the start fails, while the
    // setting stays false.
    QTest::newRow("on, start fails")
        << true << false << "ok" << true << int(Error::InvalidState) << int(Error::InvalidState)
        << 1 << "folder" << false << "Sync not toggled ON : ";
    QTest::newRow("off") << false << false << "ok" << true << ok << ok << 1 << "" << false
                         << "Toggled sync OFF";
    // A lock bars turning sync on; turning it off goes through as usual.
    QTest::newRow("off while locked")
        << false << true << "ok" << true << ok << ok << 1 << "" << false << "Toggled sync OFF";
    // The root is cleared although the engine did not stop. The setting stays true because it
    // follows the engine's success.
    QTest::newRow("off, stop fails: root cleared all the same")
        << false << false << "ok" << true << int(Error::Timeout) << int(Error::Timeout) << 1 << ""
        << true << "Sync not toggled OFF : ";
}

void TestSyncControl::toggle()
{
    QFETCH(bool, on);
    QFETCH(bool, locked);
    QFETCH(QString, stateFile);
    QFETCH(bool, syncSetup);
    QFETCH(int, engineError);
    QFETCH(int, expectResult);
    QFETCH(int, expectCalls);
    QFETCH(QString, expectRoot);
    QFETCH(bool, expectEnabled);
    QFETCH(QString, log);

    MWSettings *settings = MWSettings::instance();
    settings->setSyncSetup(syncSetup);
    // Starts at the opposite of the request, so that a request which changes nothing can be told
    // from one that succeeded.
    settings->setSyncEnabled(!on);
    QString folder = makeSyncFolder(QStringLiteral("Toggle"), defaultDb());
    const QString stateFilePath = MSync::syncStateFilePath(folder);
    if (stateFile == QLatin1String("missing"))
        QVERIFY(QFile::remove(stateFilePath));
    // Valid JSON with just one of the fields. The row therefore tests an incomplete record, not a
    // parse error.
    if (stateFile == QLatin1String("broken"))
        QVERIFY(writeFile(stateFilePath, "{\"remote\": \"/alice/Mivra/Sync\"}"));
    if (stateFile == QLatin1String("unwritable")) {
        // The folder's path runs through a file.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("blocker")), "file"));
        // "blocker" is a file, so no folder can be made below it and saving the state file fails,
        // even for a user with full rights.
        folder = m_dir.filePath(QStringLiteral("blocker/Toggle"));
        settings->setSyncLocalLocation(folder);
    }
    if (stateFile == QLatin1String("no folder")) {
        folder.clear();
        settings->setSyncLocalLocation(folder);
    }
    auto sync = useSyncFront();
    // A sync to be turned on is idle and one to be turned off runs.
    sync->running = !on;
    // A value that no code sets, so "not called" differs from "set to empty", which is what
    // turning sync off does.
    m_backup->syncRoot = QStringLiteral("untouched");
    if (locked) {
        // A real error station with a reported payment lock, put into the world before the request
        // so that the request finds it locked.
        auto station = std::make_shared<errorstation>(m_dir.path());
        station->report_lock_error(Error(Error::WritePaymentLock, QStringLiteral("locked")),
                                   Mftp::User());
        m_world->m_errorstation = station;
    }

    emit m_world->m_windowManager->sync_toggled(on);
    if (expectCalls > 0) {
        QCOMPARE(on ? sync->starts : sync->stops, 1);
        // No result while the engine has not answered: the report must carry the engine's answer,
        // not a guess made at the request.
        QVERIFY(m_world->m_windowManager->syncToggleResults().isEmpty());
        // In the successful rows the type is NoError, and the text that comes with it must not
        // turn the answer into a failure.
        const Error answer(Error::ErrorType(engineError), QStringLiteral("engine says no"));
        if (on)
            sync->completeStart(answer);
        else
            sync->completeStop(answer);
    }

    // The sum also catches a call of the wrong kind, such as a stop while turning sync on, or a
    // repeated one.
    QCOMPARE(sync->starts + sync->stops, expectCalls);
    const QList<Error> results = m_world->m_windowManager->syncToggleResults();
    // One request, one result, also where it was refused before the engine.
    QCOMPARE(results.size(), 1);
    QCOMPARE(int(results.first().type()), expectResult);
    // "folder" stands for the path of this run; the other two words of the table are compared as
    // they are.
    QCOMPARE(m_backup->syncRoot, expectRoot == QLatin1String("folder") ? folder : expectRoot);
    QCOMPARE(settings->isSyncEnabled(), expectEnabled);
    QCOMPARE(m_log->count(log), 1);
    // A recreated state file is complete; without a set-up none is made.
    if (log.contains(QStringLiteral("recreating")))
        QCOMPARE(stateOf(folder).value(QStringLiteral("local")).toString(), folder);
    if (!syncSetup)
        QVERIFY(!QFileInfo::exists(stateFilePath));
    // With an empty folder setting, the state file's path would be built from an empty string.
    // Nothing may have been written there.
    QVERIFY(!QFileInfo::exists(MSync::syncStateFilePath(QString())));
}

// Engine state, push channel and the fault → the one result, where the sync
// folder is afterwards, the backup side's sync root and whether sync runs.
void TestSyncControl::move_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("pushUp");
    QTest::addColumn<QString>("fault"); // "", "stop" or "move"
    QTest::addColumn<int>("expectResult");
    QTest::addColumn<bool>("expectMoved");
    QTest::addColumn<QString>("expectRoot"); // "old", "new" or ""
    QTest::addColumn<int>("expectStarts");
    QTest::addColumn<QString>("log");

    const int ok = Error::NoError;
    // An idle sync is moved without a stop or a start. The root was cleared for the move and stays
    // empty, since no sync runs that needs it.
    QTest::newRow("idle") << false << true << "" << ok << true << "" << 0
                          << "Moved sync while not started";
    QTest::newRow("idle, move fails: old folder restored")
        << false << true << "move" << int(Error::UnkownError) << false << "old" << 0
        << "Could not move sync: ";
    // Stop, move, start: the root is set to the new place and the result waits for the restart.
    QTest::newRow("running, push channel up: restarted, then reported")
        << true << true << "" << ok << true << "new" << 1 << "Moved sync";
    // Without the push channel there is no restart, so the result comes straight after the move.
    // The root already names the new place.
    QTest::newRow("running, push channel down: reported, left stopped")
        << true << false << "" << ok << true << "new" << 0 << "Moved sync";
    // The engine refused to stop, so the folder is not touched. The root goes back to the old
    // folder and the engine is asked to start again.
    QTest::newRow("running, stop fails: old folder restored, restarted")
        << true << true << "stop" << int(Error::Timeout) << false << "old" << 1
        << "Could not stop sync before move: ";
    QTest::newRow("running, move fails: old folder restored, restarted")
        << true << true << "move" << int(Error::UnkownError) << false << "old" << 1
        << "Could not move sync: ";
    // A failed move follows the same rule as a successful one: no push channel, no restart.
    QTest::newRow("running, move fails, push channel down: left stopped")
        << true << false << "move" << int(Error::UnkownError) << false << "old" << 0
        << "Could not move sync: ";
}

void TestSyncControl::move()
{
    QFETCH(bool, running);
    QFETCH(bool, pushUp);
    QFETCH(QString, fault);
    QFETCH(int, expectResult);
    QFETCH(bool, expectMoved);
    QFETCH(QString, expectRoot);
    QFETCH(int, expectStarts);
    QFETCH(QString, log);

    MWSettings *settings = MWSettings::instance();
    const QString folder = makeSyncFolder(QStringLiteral("MoveMe"), defaultDb());
    // A user's file that must arrive with the folder, or stay readable in the old place when the
    // move fails.
    QVERIFY(writeFile(folder + QStringLiteral("/notes.txt"), "keep me"));
    const QString target = m_dir.filePath(QStringLiteral("Elsewhere"));
    // The target is a folder in some rows and a file in others, so both kinds of leftover are
    // removed.
    QDir(target).removeRecursively();
    QFile::remove(target);
    // A file where the folder should go: the move is refused.
    if (fault == QLatin1String("move"))
        QVERIFY(writeFile(target, "in the way"));
    else
        QVERIFY(QDir().mkpath(target));
    // The sync folder keeps its name below the target, so MoveMe goes to Elsewhere/MoveMe. The
    // canonical path is needed because the temporary directory may itself lie behind a link and
    // the settings hold the resolved path.
    const QString moved = QFileInfo(target).canonicalFilePath() + QStringLiteral("/MoveMe");

    auto sync = useSyncFront();
    sync->running = running;
    m_backup->syncRoot = folder;
    // Stands in for the state of the push channel, which decides whether a stopped sync is started
    // again.
    m_world->m_pushConnected = [pushUp] {
        return pushUp;
    };

    emit m_world->m_windowManager->move_sync_to(target);
    // Cleared within the request, before the engine has stopped or moved, so that the backup side
    // does not work with a root that is about to change.
    QCOMPARE(m_backup->syncRoot, QString());
    if (running) {
        QCOMPARE(sync->stops, 1);
        // The move has to wait for the stop: files must not be moved while the engine still uses
        // them.
        QCOMPARE(sync->moves, 0);
        sync->completeStop(fault == QLatin1String("stop")
                               ? Error(Error::Timeout, QStringLiteral("stuck"))
                               : Error());
    }
    WindowManager *windows = m_world->m_windowManager.get();
    // The move runs in a thread of its own. After a failed stop no move begins, so waiting for one
    // would run into the limit.
    if (fault != QLatin1String("stop"))
        QTRY_COMPARE_WITH_TIMEOUT(sync->moves == 1 && !sync->isMoving(), true, 10000);
    // A restart after a move reports once it has started.
    if (running && pushUp && fault.isEmpty()) {
        QCOMPARE(sync->starts, 1);
        // The folder has already moved at this point, but the user hears of it only when sync runs
        // again.
        QVERIFY(windows->moveSyncResults().isEmpty());
        sync->completeStart();
    }

    QCOMPARE(windows->moveSyncResults().size(), 1);
    QCOMPARE(int(windows->moveSyncResults().first().type()), expectResult);
    QCOMPARE(sync->starts, expectStarts);
    QCOMPARE(m_log->count(log), 1);
    // The stop's own message is enough; a second line about the move would name a step that was
    // not tried.
    if (fault == QLatin1String("stop"))
        QCOMPARE(m_log->count(QStringLiteral("Could not move sync")), 0);
    // The setting, the user's file and the state file must all agree on this one place.
    const QString place = expectMoved ? moved : folder;
    QCOMPARE(settings->syncLocalLocation(), place);
    QCOMPARE(readAll(place + QStringLiteral("/notes.txt")), QByteArray("keep me"));
    QCOMPARE(stateOf(place).value(QStringLiteral("local")).toString(), place);
    // The other place must not exist: neither an old folder left after a move nor a half-made new
    // one after a failure.
    QCOMPARE(QFileInfo::exists(expectMoved ? folder : moved), false);
    QCOMPARE(m_backup->syncRoot,
             expectRoot == QLatin1String("old")   ? folder
             : expectRoot == QLatin1String("new") ? moved
                                                  : QString());
    // The file that blocked the move belongs to the user and must not have been replaced.
    if (fault == QLatin1String("move"))
        QCOMPARE(readAll(target), QByteArray("in the way"));
    // A restart after a failed move is not reported a second time.
    if (sync->pendingStart)
        sync->completeStart();
    // Completing the restart must not add a result, since the failure was reported already.
    QCOMPARE(windows->moveSyncResults().size(), 1);
}

// Without a state file that can be made again, a move is refused before
// anything changes.
void TestSyncControl::moveWithoutStateFile()
{
    // With the set-up flag off, the missing state file is not recreated, as in the "not set up"
    // row of toggle_data.
    MWSettings::instance()->setSyncSetup(false);
    const QString folder = makeSyncFolder(QStringLiteral("NoState"), defaultDb());
    QVERIFY(QFile::remove(MSync::syncStateFilePath(folder)));
    auto sync = useSyncFront();
    // A running sync, so that a stop asked for too early would be counted.
    sync->running = true;
    m_backup->syncRoot = folder;

    emit m_world->m_windowManager->move_sync_to(m_dir.filePath(QStringLiteral("Other")));

    const QList<Error> results = m_world->m_windowManager->moveSyncResults();
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().type(), Error::InvalidState);
    QCOMPARE(results.first().message(),
             QStringLiteral("Sync configuration error.\n\nSetup was probably not completed "
                            "successfully."));
    // Neither a stop nor a move: the state file is checked before both.
    QCOMPARE(sync->stops + sync->moves, 0);
    // The root is cleared only for a move that goes ahead, so here it must still be the folder.
    QCOMPARE(m_backup->syncRoot, folder);
}

// While the folder moves, neither a toggle nor a second move touches the
// state file or the sync root; the first move ends as usual.
// A folder move that does not end holds neither the application's end nor
// the sync front's destruction past their limits; it is named in the log and
// its completion never reaches the destroyed front.
void TestSyncControl::endingDuringAMoveWaitsWithALimit()
{
    const QString folder = makeSyncFolder(QStringLiteral("Held"), defaultDb());
    // The real engine class and not the fake, since its own move thread and its destructor are
    // under test. The unique_ptr lets the test choose the moment of destruction.
    auto sync = std::make_unique<MSync::Sync>(QString(), QString(), QString());
    QVERIFY(sync->loadSyncData(folder));
    QSemaphore entered;
    QSemaphore release;
    // Takes the place of the file work: it reports its arrival and then blocks until released, so
    // no file is touched. The semaphores are captured by reference, which holds because the thread
    // is waited for before the function returns.
    sync->setMoveWork([&](const MSync::syncdata &, const QString &, MSync::syncdata *) {
        entered.release();
        release.acquire();
        return Error();
    });
    // The destructor's limit for the thread, short because the thread is known to be stuck.
    sync->setMoveEndWait(50);
    bool completed = false;
    sync->move(m_dir.filePath(QStringLiteral("HeldTarget")),
               [&completed](Error, MSync::syncdata) { completed = true; });
    // From here on the move is certainly in progress; a limit tested before this could pass
    // because the thread had not begun.
    QVERIFY(entered.tryAcquire(1, 10000));
    // Taken while the engine exists, because the thread outlives it and the test has to wait for
    // it and delete it.
    QThread *thread = sync->moveThread();
    QVERIFY(thread);

    // The deleter does nothing: the world may use the engine but the unique_ptr stays its owner.
    // Otherwise it would be deleted twice.
    m_world->m_sync = std::shared_ptr<MSync::Sync>(sync.get(), [](MSync::Sync *) {});
    // end_threads returns the names of the threads that did not finish within the 50 ms, here just
    // the mover.
    QCOMPARE(m_world->end_threads(QDeadlineTimer(50), false),
             QStringList{QStringLiteral("sync-move")});
    // The world's pointer must go before the engine does, or it would point to a destroyed object.
    m_world->m_sync.reset();

    sync.reset();
    QCOMPARE(m_log->count(QStringLiteral("Thread sync-move did not end; leaving it running")), 1);

    // Lets the work return after its engine is gone. The thread then ends, and processEvents()
    // delivers whatever it may have posted, so completed can be judged afterwards.
    release.release();
    QVERIFY(thread->wait(10000));
    QCoreApplication::processEvents();
    QVERIFY(!completed);
    // The destroyed engine left the thread behind, so the test deletes it, and only after wait()
    // has shown that it ended.
    delete thread;
    QVERIFY(QFileInfo::exists(MSync::syncStateFilePath(folder)));
}

// From the shut-down on, no move begins, and a running sync stopped for a
// move is not started again when the move completes.
void TestSyncControl::shutdownStopsMovesAndRestarts()
{
    const QString folder = makeSyncFolder(QStringLiteral("Closing"), defaultDb());
    const QString target = m_dir.filePath(QStringLiteral("ClosingTarget"));
    QDir(target).removeRecursively();
    QVERIFY(QDir().mkpath(target));
    auto sync = useSyncFront();
    sync->running = true;
    // With the channel up, move_data expects one restart. That there is none below is therefore
    // due to the shut-down.
    m_world->m_pushConnected = [] {
        return true;
    };
    WindowManager *windows = m_world->m_windowManager.get();

    emit windows->move_sync_to(target);
    QCOMPARE(sync->stops, 1);
    // A running shut-down clock is what marks the shut-down, so the test starts it alone and
    // spares itself the other stages. It does so between the request to stop and its completion,
    // the moment at which a restart is already planned.
    m_world->m_shutdownClock.start();
    sync->completeStop();
    QTRY_COMPARE_WITH_TIMEOUT(windows->moveSyncResults().size(), 1, 10000);
    // The move accepted before the shut-down is carried through and reported, without waiting for
    // a start that will not come.
    QCOMPARE(windows->moveSyncResults().first().type(), Error::NoError);
    QCOMPARE(sync->starts, 0);
    const QString moved = QFileInfo(target).canonicalFilePath() + QStringLiteral("/Closing");
    QCOMPARE(MWSettings::instance()->syncLocalLocation(), moved);

    emit windows->move_sync_to(m_dir.path());
    // No waiting here: the new request is refused within the signal, and moves stays at 1 because
    // the engine is not asked.
    QCOMPARE(windows->moveSyncResults().size(), 2);
    QCOMPARE(windows->moveSyncResults().at(1).type(), Error::InvalidState);
    QCOMPARE(sync->moves, 1);
    QVERIFY(QFileInfo::exists(moved));
    QVERIFY(!QFileInfo::exists(folder));
}

void TestSyncControl::requestsDuringAMoveAreRefused()
{
    const QString folder = makeSyncFolder(QStringLiteral("Busy"), defaultDb());
    const QString target = m_dir.filePath(QStringLiteral("BusyTarget"));
    QDir(target).removeRecursively();
    QVERIFY(QDir().mkpath(target));
    auto sync = useSyncFront();
    WindowManager *windows = m_world->m_windowManager.get();

    emit windows->move_sync_to(target);
    // Sync is idle, so there is no stop to wait for and the move has begun when the signal
    // returns.
    QVERIFY(sync->isMoving());
    // Both requests are made before the event loop runs again. The completion of the first move
    // cannot slip in between, even if its thread is quick.
    emit windows->sync_toggled(true);
    emit windows->move_sync_to(m_dir.filePath(QStringLiteral("Other")));
    QCOMPARE(windows->syncToggleResults().size(), 1);
    QCOMPARE(windows->syncToggleResults().first().type(), Error::InvalidState);
    QCOMPARE(windows->moveSyncResults().size(), 1);
    // Results are in the order of reporting: the refusal of the second request is entry 0, the
    // success of the first follows as entry 1.
    QCOMPARE(windows->moveSyncResults().first().type(), Error::InvalidState);
    QCOMPARE(sync->starts, 0);
    QCOMPARE(sync->moves, 1);
    // Still empty, as the running move left it. A toggle that got through would have set it to a
    // folder.
    QCOMPARE(m_backup->syncRoot, QString());

    QTRY_COMPARE_WITH_TIMEOUT(windows->moveSyncResults().size(), 2, 10000);
    QCOMPARE(windows->moveSyncResults().at(1).type(), Error::NoError);
    const QString moved = QFileInfo(target).canonicalFilePath() + QStringLiteral("/Busy");
    QCOMPARE(MWSettings::instance()->syncLocalLocation(), moved);
    QCOMPARE(stateOf(moved).value(QStringLiteral("local")).toString(), moved);
    QVERIFY(!QFileInfo::exists(folder));

    // A running sync: refused from the stop request on, before the engine moves.
    sync->running = true;
    // Moves the folder back up from BusyTarget into m_dir. The name Busy is free there because the
    // first move took the folder away.
    emit windows->move_sync_to(m_dir.path());
    QCOMPARE(sync->stops, 1);
    emit windows->sync_toggled(false);
    emit windows->move_sync_to(m_dir.filePath(QStringLiteral("Other")));
    // Turning sync off would be a second stop; the count shows that the refused toggle did not
    // reach the engine.
    QCOMPARE(sync->stops, 1);
    QCOMPARE(windows->syncToggleResults().size(), 2);
    QCOMPARE(windows->syncToggleResults().at(1).type(), Error::InvalidState);
    QCOMPARE(windows->moveSyncResults().size(), 3);
    QCOMPARE(windows->moveSyncResults().at(2).type(), Error::InvalidState);
    // The refusals must not have disturbed the waiting move: it goes on from here and reports as
    // entry 3.
    sync->completeStop();
    QTRY_COMPARE_WITH_TIMEOUT(windows->moveSyncResults().size(), 4, 10000);
    QCOMPARE(windows->moveSyncResults().at(3).type(), Error::NoError);
    QCOMPARE(MWSettings::instance()->syncLocalLocation(),
             QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/Busy"));
}

// A link planted at the state file's name: not read as the state file, and
// the recreated file replaces the link; what it pointed to stays as it was.
void TestSyncControl::stateFileLinkIsReplacedNotFollowed()
{
    const QString folder = makeSyncFolder(QStringLiteral("Linked"), defaultDb());
    const QString stateFile = MSync::syncStateFilePath(folder);
    const QString victim = m_dir.filePath(QStringLiteral("victim.json"));
    const QByteArray original = readAll(stateFile);
    // The link's target holds a complete and valid record. If the file is recreated all the same,
    // the reason is the link and not the content.
    QVERIFY(writeFile(victim, original));
    QVERIFY(QFile::remove(stateFile));
    // The link is created at the state file's name and points to victim.json.
    QVERIFY(QFile::link(victim, stateFile));
    auto sync = useSyncFront();

    emit m_world->m_windowManager->sync_toggled(true);
    // Shows that the start took the recreating branch instead of accepting the record behind the
    // link.
    QCOMPARE(m_log->count(QStringLiteral("recreating sync config file")), 1);
    QCOMPARE(sync->starts, 1);
    sync->completeStart();

    QVERIFY(!QFileInfo(stateFile).isSymLink());
    QCOMPARE(stateOf(folder).value(QStringLiteral("local")).toString(), folder);
    // Writing through the link would have changed this file, so it is compared byte by byte with
    // the copy taken at the start.
    QCOMPARE(readAll(victim), original);
    QCOMPARE(QFileInfo(stateFile).permissions() & (QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    // Written over a link directly, the link goes and its target stays.
    QVERIFY(QFile::remove(stateFile));
    QVERIFY(QFile::link(victim, stateFile));
    // The same rule for save() alone, without the toggle's check in front of it.
    QVERIFY(sync->syncData()->save(stateFile));
    QVERIFY(!QFileInfo(stateFile).isSymLink());
    QCOMPARE(readAll(victim), original);
}

// A state file that cannot be read (a folder at its name): the move is
// refused before the folder or its database moves.
void TestSyncControl::moveWithAnUnreadableStateFileIsRefused()
{
    const QString folder = m_dir.filePath(QStringLiteral("Undo"));
    QDir(folder).removeRecursively();
    // Creating "x" below the state file's name turns that name into a folder that is not empty, so
    // it can be neither read nor simply replaced as a file.
    QVERIFY(QDir().mkpath(MSync::syncStateFilePath(folder) + QStringLiteral("/x")));
    QVERIFY(writeFile(folder + QStringLiteral("/notes.txt"), "keep me"));
    const QString target = m_dir.filePath(QStringLiteral("UndoTarget"));
    QDir(target).removeRecursively();
    QVERIFY(QDir().mkpath(target));

    // Runs the operation directly in this thread, without the world, so its own check is tested
    // and not one made before it.
    const MSync::moveoperation::result result =
        MSync::moveoperation(defaultDb(), folder, target).run();
    QCOMPARE(result.error.type(), int(Error::InvalidState));
    // An empty root tells the caller that there is no new place to record.
    QCOMPARE(result.root, QString());
    QCOMPARE(readAll(folder + QStringLiteral("/notes.txt")), QByteArray("keep me"));
    // Nothing was begun in the target, so there is nothing to take back.
    QVERIFY(QDir(target).isEmpty());
}

// Without an engine the answer is 0 at once; with one, its answer, or 0
// when it answers with an error.
void TestSyncControl::pathQueries()
{
    const QString folder = makeSyncFolder(QStringLiteral("Query"), defaultDb());
    // The engine starts only on a folder set up with its database.
    QVERIFY(QDir().mkpath(app_data_dir() + QStringLiteral("/db")));
    MSync::syncdata record;
    QVERIFY(record.load(MSync::syncStateFilePath(folder)));
    // Prepares the folder and its database, because this test starts the real engine further down.
    // The record is handed over as a shared copy.
    QCOMPARE(MSync::SyncSetup().start(std::make_shared<MSync::syncdata>(record)).type(),
             Error::NoError);
    // setup_backup connects the query; here the test stands in for it.
    connect(m_backup.get(),
            &backupwrapper::sync_path_query,
            m_world.get(),
            [this](const QString &path) { m_world->sync_path_query(path); });
    emit m_backup->sync_path_query(folder + QStringLiteral("/a.txt"));
    // Checked without waiting: with no engine to ask, the answer must come before the signal
    // returns.
    QCOMPARE(m_backup->answers.size(), 1);
    QCOMPARE(m_backup->answers.first(), qMakePair(folder + QStringLiteral("/a.txt"), 0));
    QCOMPARE(m_log->count(QStringLiteral("Cannot query sync paths when sync does not exist")), 1);

    m_world->setup_sync();
    // The first answer goes, so that the counts below begin with the engine's answers.
    m_backup->answers.clear();
    MSync::Sync *sync = m_world->m_sync.get();
    QVERIFY(sync->loadSyncData(folder));
    emit m_backup->sync_path_query(folder + QStringLiteral("/b.txt"));
    // Now an engine is asked, so the answer may come later through the event loop. It is not
    // started yet and its error is turned into 0.
    QTRY_COMPARE(m_backup->answers.size(), 1);
    QCOMPARE(m_backup->answers.first().second, 0); // not running: an error

    bool started = false;
    // The callback reports true only for a start without an error, so a failed start ends in the
    // wait below and not in misleading answers.
    sync->start([&started](Error error) { started = error.type() == Error::NoError; });
    QTRY_VERIFY(started);
    emit m_backup->sync_path_query(folder + QStringLiteral("/b.txt"));
    emit m_backup->sync_path_query(m_dir.filePath(QStringLiteral("outside.txt")));
    // One answer from before the start and two new ones; mid(1) then leaves the new pair.
    QTRY_COMPARE(m_backup->answers.size(), 3);
    // The path outside is refused; the engine answers for the file, which it
    // has not synced yet. The two answers come from two threads, in either
    // order.
    const auto answered = m_backup->answers.mid(1);
    QVERIFY(answered.contains(qMakePair(m_dir.filePath(QStringLiteral("outside.txt")), 0)));
    QVERIFY(answered.contains(
        qMakePair(folder + QStringLiteral("/b.txt"), int(shellext::net::Working))));
}

QTEST_MAIN(TestSyncControl)
#include "tst_synccontrol.moc"
