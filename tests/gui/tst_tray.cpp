// The tray applying its decision on the offscreen platform: the status and
// transfer lines in the menu and the tooltip, the animation, the run
// states, the capacity line, a locked account while files move, the
// exception's entries, the problem link and its kept window; screenshots
// of the menu in its main looks.
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/problems/uploaderrorwidget.h"
#include "gui/tray/systemtray.h"
#include "gui/tray/trayicons.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "sync/core/blockitem.h"
#include "windowtesting.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

// Feeds the tray the reports it would get while running (network, scanner, run state, progress,
// account, blocks) and reads the result back from its menu entries, icon kind and tooltip. Test
// functions build trays of their own on the stack, mostly through bringUp(), so no state passes
// from one to the next. Whether an entry is shown is judged by its place in the menu, not by its
// visible flag.
class TestTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void beforeSetupNothingChanges();
    void transfers();
    void animationFrames();
    void runStates_data();
    void runStates();
    void capacityLineOnce();
    void lockedWhileTransferring();
    void exceptionEntries();
    void problemLinkKeepsOneWindow();
    void stateChangeLogLines();
    void screenshots();

private:
    // The application keeps a pointer to an installed translator and does not own it, so it is a
    // member that lives as long as the tests.
    QTranslator m_catalogue;
};

namespace {

// Two to the power of 30, as a 64-bit number: 100 * GiB is 107374182400 and would not fit in an
// int. The tray shows that capacity as "100 GB account".
const qint64 GiB = 1073741824LL;

Mivra::AccountInfo account(qint64 usage, qint64 capacity, int lock = 0)
{
    Mivra::AccountInfo info;
    // Without this flag the tray ignores the report, as capacityLineOnce() checks with a default
    // AccountInfo.
    info.received = true;
    info.usage = usage;
    info.capacity = capacity;
    // With lock 0 the cause keeps its default value; other numbers are cast to the error type as
    // they are, so tests can try codes such as 42, 51 and 52.
    if (lock)
        info.lockCause = Error(Error::ErrorType(lock), QString());
    return info;
}

// A tray after set-up, connected, scanned, running, with an account.
void bringUp(MWSystemTray &tray)
{
    // Must come first: until set-up is complete the tray ignores the calls below, as
    // beforeSetupNothingChanges() shows.
    tray.SetupCompleted();
    tray.NetConnected();
    tray.setScannerIdle(true);
    tray.setRunState(1);
    // Nothing used of 100 GiB, so neither a full nor a locked account gets in the way, and the
    // tray ends at "Up to date" with icon kind 4.
    tray.AccountInfoChanged(account(0, 100 * GiB));
}

// The menu is never shown here: it takes the size of its entries first.
bool shot(MWSystemTray &tray, const QString &name)
{
    tray.menu()->adjustSize();
    return WindowTesting::saveScreenshot(tray.menu(), name);
}

int indexOf(MWSystemTray &tray, QAction *action)
{
    // Gives -1 when the entry is not in the menu, so one helper serves both for "is it there" and
    // for "does it stand directly above that one".
    return tray.menu()->actions().indexOf(action);
}

} // namespace

void TestTray::initTestCase()
{
    // Loaded before the first tray exists, so its texts are looked up through the catalogue. A
    // failure here makes Qt Test run none of the test functions.
    QVERIFY(m_catalogue.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QVERIFY(QCoreApplication::installTranslator(&m_catalogue));
}

void TestTray::beforeSetupNothingChanges()
{
    // The tray must find set-up unfinished in the settings, otherwise the calls below would have
    // an effect and the test would prove nothing.
    QVERIFY(!MWSettings::instance()->isSetupCompleted());
    MWSystemTray tray;
    QCOMPARE(tray.line1()->text(), QStringLiteral("Waiting for setup to complete..."));
    // Taken before the calls and compared after them, so the test does not depend on the exact
    // wording of the tooltip.
    const QString tip = tray.toolTip();
    tray.NetConnected();
    tray.setScannerIdle(true);
    tray.setRunState(1);
    tray.uploadProgress(Count(0, 0), Count(2, 10), 0);
    // Lock 42 is the strongest of these reports: after set-up it would bring icon kind 1 and
    // "Account is locked". Here the waiting text and icon kind 2 must stay.
    tray.AccountInfoChanged(account(0, 100 * GiB, 42));
    tray.setDeviceDeleted();
    QCOMPARE(tray.line1()->text(), QStringLiteral("Waiting for setup to complete..."));
    QCOMPARE(tray.iconKind(), 2);
    QVERIFY(!tray.isAnimating());
    QCOMPARE(tray.toolTip(), tip);
    QVERIFY(shot(tray, QStringLiteral("tray-before-setup")));
}

void TestTray::transfers()
{
    MWSystemTray tray;
    bringUp(tray);
    QCOMPARE(tray.line1()->text(), QStringLiteral("Up to date"));
    QCOMPARE(tray.iconKind(), 4);

    // Created after bringUp(), so its signals come from the transfers alone.
    QSignalSpy idle(&tray, &MWSystemTray::idle);
    // The first Count is what is done and the second is the total, and the line shows the bytes
    // left: 5000 - 1000 = 4000 for the upload, 2048 - 0 = 2048 for the download.
    tray.uploadProgress(Count(1, 1000), Count(3, 5000), 0);
    tray.downloadProgress(Count(0, 0), Count(2, 2048), 0);
    QVERIFY(tray.isAnimating());
    QCOMPARE(idle.last().at(0).toBool(), false);
    // When both directions run, the download takes line1 and the upload line2, although the upload
    // was reported first.
    QCOMPARE(tray.line1()->text(), QStringLiteral("Downloading: ") + format_size(2048));
    QCOMPARE(tray.line2()->text(), QStringLiteral("Uploading: ") + format_size(4000));
    QVERIFY(indexOf(tray, tray.line1()) >= 0);
    QCOMPARE(indexOf(tray, tray.line2()), indexOf(tray, tray.line1()) + 1);
    QCOMPARE(indexOf(tray, tray.pauseEntry()), indexOf(tray, tray.line2()) + 1);
    QCOMPARE(tray.toolTip(),
             QStringLiteral("100 GB account\n") + tray.line1()->text() + QLatin1Char('\n')
                 + tray.line2()->text());
    QVERIFY(shot(tray, QStringLiteral("tray-both-transfers")));

    // Only the upload left: line2 alone.
    tray.downloadProgress(Count(2, 2048), Count(2, 2048), 0);
    QCOMPARE(indexOf(tray, tray.line1()), -1);
    QVERIFY(indexOf(tray, tray.line2()) >= 0);

    // A pause stops the animation and says so.
    tray.ApplicationPaused();
    QVERIFY(!tray.isAnimating());
    // 4000 bytes of the upload are still open, yet a paused tray does not count as transferring.
    QVERIFY(!tray.isTransferring());
    QCOMPARE(tray.line1()->text(), QStringLiteral("Paused by user"));
    QCOMPARE(indexOf(tray, tray.line2()), -1);
    QCOMPARE(tray.pauseEntry()->text(), QStringLiteral("Continue synchronization"));
    QVERIFY(shot(tray, QStringLiteral("tray-paused")));
}

// 18 pictures and the last once more: the last stays for two ticks.
void TestTray::animationFrames()
{
    const QList<QIcon> frames = MTray::trayFrames();
    QCOMPARE(frames.size(), MWSystemTray::FrameCount);
    // A copied QIcon keeps its cache key, so equal keys mean the very same picture.
    QCOMPARE(frames.at(18).cacheKey(), frames.at(17).cacheKey());
    // Stops before frame 18, which repeats frame 17 on purpose; from 1 to 17 each frame must
    // differ from the one before it.
    for (int i = 1; i < 18; ++i)
        QVERIFY(frames.at(i).cacheKey() != frames.at(i - 1).cacheKey());

    MWSystemTray tray;
    bringUp(tray);
    tray.uploadProgress(Count(0, 0), Count(1, 10), 0);
    QVERIFY(tray.isAnimating());
    // Waits for the repeated last frame and then for the jump back to 0, which shows that the
    // whole cycle runs. Ten seconds is the upper limit of each wait, not its length.
    QTRY_COMPARE_WITH_TIMEOUT(tray.frameIndex(), 18, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tray.frameIndex(), 0, 10000);
}

void TestTray::runStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("pauseEnabled");
    QTest::addColumn<bool>("quitEnabled");
    QTest::addColumn<QString>("pauseText");
    QTest::addColumn<QString>("line1");
    QTest::newRow("0 starting") << 0 << false << true << "Starting..."
                                << "Not connected";
    QTest::newRow("1 running") << 1 << true << true << "Pause synchronization"
                               << "Not connected";
    QTest::newRow("2 pausing") << 2 << false << false << "Pausing..."
                               << "Disconnecting...";
    QTest::newRow("3 paused") << 3 << true << true << "Continue synchronization"
                              << "Not connected";
    QTest::newRow("6 quitting") << 6 << false << false << "Quitting..."
                                << "Not connected";
    // An unknown number must leave the tray as it was. The test sets state 1 first, so this row
    // expects the same values as the row for state 1.
    QTest::newRow("9 changes nothing") << 9 << true << true << "Pause synchronization"
                                       << "Not connected";
}

// Disconnected, so run states 0 and 2 keep their own line.
void TestTray::runStates()
{
    QFETCH(int, state);
    MWSystemTray tray;
    // NetConnected() is left out here, which is why most rows expect "Not connected" in line1.
    tray.SetupCompleted();
    tray.setScannerIdle(true);
    // Gives each row the same starting point, and gives state 9 something to leave unchanged.
    tray.setRunState(1);
    tray.setRunState(state);
    QTEST(tray.pauseEntry()->isEnabled(), "pauseEnabled");
    QTEST(tray.quitEntry()->isEnabled(), "quitEnabled");
    QTEST(tray.pauseEntry()->text(), "pauseText");
    QTEST(tray.line1()->text(), "line1");
}

void TestTray::capacityLineOnce()
{
    MWSystemTray tray;
    tray.SetupCompleted();
    QCOMPARE(indexOf(tray, tray.capacityEntry()), -1);
    tray.AccountInfoChanged(Mivra::AccountInfo()); // not received: nothing
    QCOMPARE(indexOf(tray, tray.capacityEntry()), -1);
    // Two reports in a row: the second must change the text of the existing entry to 150 GB and
    // not add another entry.
    tray.AccountInfoChanged(account(3 * GiB / 4, 3 * GiB / 2));
    tray.AccountInfoChanged(account(0, 150 * GiB));
    QCOMPARE(tray.menu()->actions().count(tray.capacityEntry()), 1);
    QCOMPARE(indexOf(tray, tray.capacityEntry()), indexOf(tray, tray.line1()) - 1);
    QCOMPARE(tray.capacityEntry()->text(), QStringLiteral("150 GB account"));
    // Set up before the account came: the set-up entries still stand on top.
    QCOMPARE(indexOf(tray, tray.openFolderEntry()), 1);
    QCOMPARE(indexOf(tray, tray.shareEntry()), 4);
    // Line1 follows directly, at 7. Fixed positions are checked because the entry is put into a
    // menu that was already filled at set-up.
    QCOMPARE(indexOf(tray, tray.capacityEntry()), 6);
    QVERIFY(!tray.capacityEntry()->isEnabled());
}

// The lock wins over running transfers at once: attention icon, no
// animation, line1 says so and line2 goes.
void TestTray::lockedWhileTransferring()
{
    for (int lock : {42, 51}) {
        MWSystemTray tray;
        bringUp(tray);
        // Both directions run before the lock arrives, so line2 is in the menu and its removal can
        // be seen.
        tray.uploadProgress(Count(0, 0), Count(3, 30), 0);
        tray.downloadProgress(Count(0, 0), Count(3, 30), 0);
        QVERIFY(tray.isAnimating());
        tray.AccountInfoChanged(account(0, 100 * GiB, lock));
        QVERIFY(!tray.isAnimating());
        QCOMPARE(tray.iconKind(), 1);
        QCOMPARE(tray.line1()->text(), QStringLiteral("Account is locked"));
        QCOMPARE(indexOf(tray, tray.line2()), -1);
        // The capacity stays in the tooltip; the lock replaces just the transfer lines.
        QCOMPARE(tray.toolTip(), QStringLiteral("100 GB account\nAccount is locked"));
        // Progress goes on; the lock stays in front.
        tray.uploadProgress(Count(1, 10), Count(3, 30), 0);
        QVERIFY(!tray.isAnimating());
        QCOMPARE(tray.line1()->text(), QStringLiteral("Account is locked"));
        if (lock == 42)
            QVERIFY(shot(tray, QStringLiteral("tray-locked")));
    }
    MWSystemTray tray;
    bringUp(tray);
    tray.uploadProgress(Count(0, 0), Count(3, 30), 0);
    // Code 52 also arrives as a lock cause, but the tray does not treat it as a lock: the transfer
    // goes on animating.
    tray.AccountInfoChanged(account(0, 100 * GiB, 52));
    QVERIFY(tray.isAnimating());
}

void TestTray::exceptionEntries()
{
    MWSystemTray tray;
    bringUp(tray);
    const QString update = QStringLiteral("Client requires update");
    tray.setException(true, update);
    QCOMPARE(tray.line1()->text(), update);
    QCOMPARE(tray.iconKind(), 2);
    QVERIFY(!tray.shareEntry()->isEnabled());
    QVERIFY(!tray.openFolderEntry()->isEnabled());
    QVERIFY(!tray.pauseEntry()->isEnabled());
    // The one-argument form keeps the message.
    tray.setException(false);
    tray.setException(true);
    QCOMPARE(tray.line1()->text(), update);
    // Leaving it gives the entries back, pause/continue as the run state says.
    tray.setException(false);
    QCOMPARE(tray.line1()->text(), QStringLiteral("Up to date"));
    QVERIFY(tray.shareEntry()->isEnabled());
    QVERIFY(tray.openFolderEntry()->isEnabled());
    QVERIFY(tray.pauseEntry()->isEnabled());
    // State 2 disables the pause entry by itself. Ending the exception must go by the run state,
    // so the entry stays disabled here, while in state 1 above it was enabled again.
    tray.setRunState(2);
    tray.setException(true, update);
    tray.setException(false);
    QVERIFY(!tray.pauseEntry()->isEnabled());
    // Without a message: "Not connected", entries untouched.
    tray.setRunState(1);
    tray.setException(true, QString());
    QCOMPARE(tray.line1()->text(), QStringLiteral("Not connected"));
    QVERIFY(tray.shareEntry()->isEnabled());
}

void TestTray::problemLinkKeepsOneWindow()
{
    // Declared before the tray, which is given a pointer to it, so the tray is destroyed first.
    UploadErrorModel errors;
    TestSupport::attachModelTester(&errors);
    MWSystemTray tray;
    tray.setErrorModel(&errors);
    bringUp(tray);
    UploadErrorManager::UploadError error;
    error.id = 7;
    error.folderId = 1;
    error.error = Error(Error::CapacityError, QString());
    error.path = QStringLiteral("/home/anna/Docs/a.txt");
    errors.addErrorUpload(error);
    QTRY_COMPARE(tray.line1()->text(), QStringLiteral("Backup problem. Show details..."));
    // Here line1 is more than a status text: it has to be enabled, because triggering it opens the
    // window.
    QVERIFY(tray.line1()->isEnabled());
    QCOMPARE(tray.iconKind(), 1);
    QVERIFY(shot(tray, QStringLiteral("tray-problem-link")));
    tray.line1()->trigger();
    UploadErrorWidget *window = tray.uploadErrorWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // Hidden, not deleted: the next trigger must show this same window again, which the pointer
    // comparison proves.
    window->hide();
    tray.line1()->trigger();
    QCOMPARE(tray.uploadErrorWindow(), window);
    QVERIFY(window->isVisible());
    // Deleted by the test itself while the tray and the error model still exist.
    delete window;
}

// The log tells when the account fills up and has room again, and when the
// sync engine's blocks begin and end: once a change, not once a report.
void TestTray::stateChangeLogLines()
{
    MWSystemTray tray;
    bringUp(tray);
    // Starts after bringUp(), so lines logged during set-up are not among those compared.
    TestSupport::LogCapture log;
    // Usage equal to capacity counts as full. The same report comes twice, but the log may hold
    // one "Capacity error" line; likewise 10 and 20 GiB below give one "fixed" line.
    tray.AccountInfoChanged(account(100 * GiB, 100 * GiB));
    tray.AccountInfoChanged(account(100 * GiB, 100 * GiB));
    QCOMPARE(tray.line1()->text(), QStringLiteral("Your account is full"));
    tray.AccountInfoChanged(account(10 * GiB, 100 * GiB));
    tray.AccountInfoChanged(account(20 * GiB, 100 * GiB));

    auto blocked = std::make_shared<MSync::BlockState>();
    blocked->uploads = 2;
    tray.BlockStateUpdated(blocked);
    // A separate object with equal content, so the tray must not take a new pointer for a new
    // problem.
    tray.BlockStateUpdated(std::make_shared<MSync::BlockState>(*blocked));
    // A write lock alone is no problem the user can act on.
    auto writeLock = std::make_shared<MSync::BlockState>();
    writeLock->writeLocks = 1;
    tray.BlockStateUpdated(writeLock);
    // The write lock and this null state together give a single "Resolved" line, so the second of
    // them changes nothing.
    tray.BlockStateUpdated(nullptr);

    // Capacity lines are put before sync lines by joining two searches, so the order is checked
    // within each group and not between the groups.
    const QStringList lines = log.matching(QStringLiteral(" TRAY - Capacity "))
                              + log.matching(QStringLiteral(" TRAY - SyncState "));
    QCOMPARE(lines,
             QStringList({QStringLiteral("TRACE TRAY - Capacity error..."),
                          QStringLiteral("TRACE TRAY - Capacity fixed?"),
                          QStringLiteral("ERROR TRAY - SyncState Problem"),
                          QStringLiteral("TRACE TRAY - SyncState Resolved")}));
}

void TestTray::screenshots()
{
    MWSystemTray tray;
    bringUp(tray);
    tray.AccountInfoChanged(account(40 * GiB, 100 * GiB));
    // Neighbouring positions are compared, not fixed numbers, so entries added higher up in the
    // menu do not break the check.
    QCOMPARE(indexOf(tray, tray.upgradeEntry()), indexOf(tray, tray.aboutEntry()) - 1);
    QVERIFY(shot(tray, QStringLiteral("tray-running-capacity")));

    // An administrator: business settings, then upgrade, above About; a
    // long business name widens the menu.
    Mivra::AccountInfo admin = account(40 * GiB, 100 * GiB);
    admin.businessRole = 1;
    // Sixty wide letters; shot() adjusts the menu to its entries first, so the picture shows the
    // full width this name asks for.
    admin.businessName = QString(60, QLatin1Char('W'));
    tray.AccountInfoChanged(admin);
    QCOMPARE(tray.businessEntry()->text(),
             QStringLiteral("Open %1 business settings...").arg(admin.businessName));
    QCOMPARE(indexOf(tray, tray.businessEntry()), indexOf(tray, tray.upgradeEntry()) - 1);
    QCOMPARE(indexOf(tray, tray.upgradeEntry()), indexOf(tray, tray.aboutEntry()) - 1);
    QVERIFY(shot(tray, QStringLiteral("tray-business-name")));

    // A business user with limited space: no upgrade.
    admin.businessRole = 2;
    tray.AccountInfoChanged(admin);
    QCOMPARE(indexOf(tray, tray.upgradeEntry()), -1);
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
