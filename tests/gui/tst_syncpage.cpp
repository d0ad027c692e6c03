// The Sync tab of a real main window: the first switch-on with the real sync
// set-up in the test's home, switching sync on and off, moving the sync
// folder and the answers to both requests, and screenshots. Directory
// dialogs and message boxes are answered by the test; the window's requests
// are recorded from its signals; the navigation-pane entry is read back from
// the registry layer it is written to.

#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/platform/registry.h"
#include "foundation/platform/shellutil.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/windowtesting.h"
#include "managers/messages/mountpoint.h"
#include "pagefixture.h"
#include "support/fakedrives.h"
#include "support/logcapture.h"
#include "sync/core/syncsetup.h"
#include "ui_mwgui.h"
#include "ui_mwsettingspage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace MainWindowTesting;

namespace {

// The directory dialog's answer that cancels it.
const QString Cancel = QStringLiteral("<cancel>");

using WindowTesting::whenShown;

// The folder the navigation-pane entry was recorded for; empty when none is.
QString entryTarget()
{
    return shellutil::recorded_shell_folder(WhiteLabel::instance()->shellFolderClsid());
}

const Log::LoggerRef logger("TEST");

// Registers the entry at "sync/local/location" as the window does.
bool registerEntry()
{
    // The location is read from the settings at call time, so a test has to store one first, as
    // setUpStored() does; the entry then points at home/Sync.
    return shellutil::setup_sync_shell_folder(MWSettings::instance()->syncLocalLocation(), logger);
}

// A box the window showed: its icon and texts.
struct Box
{
    // Stays false when no box came up, which tells "no box" apart from a box with empty texts. The
    // empty defaults of the texts also serve as the expected values in rows of move() that show no
    // box.
    bool shown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QString informative;
};

} // namespace

// QObject has to be the first base, because moc requires it. Qt Test runs the private slots as
// tests: init() and cleanup() surround each data row, initTestCase() and cleanupTestCase()
// surround the whole run, and a slot ending in _data supplies the rows of the test it is named
// after. The rows share the settings singleton, the home directory and the registry layer, so
// init() resets what an earlier row may have left there.
class SyncPageTest : public QObject, public PageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstSwitchOn_data();
    void firstSwitchOn();
    void switching_data();
    void switching();
    void toggleAnswer_data();
    void toggleAnswer();
    void move_data();
    void move();
    void moveNotSetUp();
    void moveAnswer_data();
    void moveAnswer();
    void screenshots();

private:
    // Stores a set-up sync folder at home/Sync.
    void setUpStored(bool enabled);
    // Answers the next directory dialog with the directory (Cancel cancels
    // it; a null one expects no dialog), and the next message box (recorded, optionally saved as
    // a screenshot) by closing it; then runs act.
    void answering(const QString &directory,
                   const std::function<void()> &act,
                   Box *box = nullptr,
                   const QString &boxShot = QString());
    void click(QWidget *button);
    // Lists the backup folder home/t-Backup; its path.
    QString listBackupFolder();

    // Set in initTestCase(). Directories the tests create directly under it carry a "t-" prefix,
    // since cleanup() finds them by that prefix; one named otherwise would survive into the next
    // row.
    QDir m_home;
    // The drive query's made-up tables: home/t-Stick is a USB stick.
    QTemporaryDir m_drives;
};

void SyncPageTest::initTestCase()
{
    // The meta-object system has to know these types before values of them can travel through
    // queued signals or be recorded by a QSignalSpy.
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    MSync::syncdata::registerMetaType();
    MWSettings::instance()->setStartupMode(StartupMode::Done);
    // The name comes back in firstSwitchOn(), where the remote folder is expected to be
    // "/ann/Mivra/Sync" and the stored user name "ann".
    MWSettings::instance()->setUname(QStringLiteral("ann"));
    m_home = QDir(QDir::homePath());
    QVERIFY(m_drives.isValid());
    const QString sys = m_drives.filePath(QStringLiteral("sys"));
    const QString table = m_drives.filePath(QStringLiteral("mountinfo"));
    QVERIFY(FakeDrives::writeBlockTree(sys));
    // Two lines in the format of Linux's mountinfo: the root file system on device 8:1, and below
    // it (parent 21) the stick on 8:17, mounted at home/t-Stick. A path such as home/t-Stick/Sync
    // lies under both mount points, and the move() row for it expects the stick to count. Nothing
    // is really mounted; the directories are ordinary ones.
    QVERIFY(FakeDrives::writeMountTable(
        table,
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 21 8:17 / "
            + FakeDrives::mountPointField(m_home.filePath(QStringLiteral("t-Stick")))
            + " rw - vfat /dev/sdb1 rw\n"));
    // The sources are static state of SystemInfo, so they hold for every window made later in this
    // run. The files behind them live as long as m_drives, which is why that is a member and not a
    // local.
    SystemInfo::setDriveSources(table, sys);
}

void SyncPageTest::cleanupTestCase()
{
    // Drops the two paths while m_drives still exists; its destructor deletes the files they name.
    SystemInfo::setDriveSources(QString(), QString());
}

void SyncPageTest::init()
{
    startCase();
    MWSettings *settings = MWSettings::instance();
    // The settings are one instance for the whole run, so each row starts from "never set up, off,
    // no location". Tests that need another state store it before they make their window.
    settings->setSyncSetup(false);
    settings->setSyncEnabled(false);
    settings->setSyncLocalLocation(QString());
    settings->setSyncDbPath(m_home.filePath(QStringLiteral("state/sync.db")));
    // The state directory is emptied but has to exist again afterwards, as the database path
    // points into it. With the old database gone, finding one in firstSwitchOn() proves that this
    // row's set-up created it.
    QDir(m_home.filePath(QStringLiteral("state"))).removeRecursively();
    QVERIFY(m_home.mkpath(QStringLiteral("state")));
    // An entry left by an earlier row would falsify the checks on entryTarget(). It is cleared
    // only if there is one, so that the result of the clearing can be verified.
    if (!entryTarget().isEmpty())
        QVERIFY(shellutil::clear_sync_shell_folder());
}

void SyncPageTest::cleanup()
{
    endCase<QMessageBox>();
    for (const QString &name : m_home.entryList({QStringLiteral("t-*")}, QDir::Dirs)) {
        QDir dir(m_home.filePath(name));
        // The "read-only" row of firstSwitchOn() takes the write permission from its directory,
        // and entries cannot be removed from a directory without it. Restoring it first lets the
        // recursive removal work.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        dir.removeRecursively();
    }
}

void SyncPageTest::setUpStored(bool enabled)
{
    // Only the settings change: home/Sync is not created and no navigation-pane entry is
    // registered. Tests call this before makeWindow(), so that the window starts from the stored
    // state.
    MWSettings *settings = MWSettings::instance();
    settings->setSyncSetup(true);
    settings->setSyncEnabled(enabled);
    settings->setSyncLocalLocation(m_home.filePath(QStringLiteral("Sync")));
}

void SyncPageTest::answering(const QString &directory,
                             const std::function<void()> &act,
                             Box *box,
                             const QString &boxShot)
{
    // Both responders are installed before act runs, because a modal dialog blocks inside act
    // until something closes it. The caption starts empty, so comparing it at the end also shows
    // that a directory dialog did appear.
    QString caption;
    QTimer *dialogs =
        whenShown<QFileDialog>(this, &QApplication::activeModalWidget, [&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            if (directory == Cancel) {
                // The marker is no path, so it must not reach setDirectory(). Rejecting ends the
                // dialog the way its Cancel button does.
                dialog->reject();
                return;
            }
            // Into the folder and Choose, as a person does: the answer is
            // the dialog's own folder, which does not wait for its listing
            // to load (a name typed or selected before it loaded is lost).
            dialog->setDirectory(directory);
            // QFileDialog declares accept() protected while QDialog has it public. The cast makes
            // the call compile, and being virtual it still runs the file dialog's own version.
            static_cast<QDialog *>(dialog)->accept();
        });
    QTimer *boxes =
        whenShown<QMessageBox>(this, &QApplication::activeModalWidget, [&](QMessageBox *shown) {
            if (box) {
                box->shown = true;
                box->icon = shown->icon();
                box->text = shown->text();
                box->informative = shown->informativeText();
            }
            // The picture has to be taken before done(), which hides the box.
            if (!boxShot.isEmpty())
                QVERIFY(WindowTesting::saveScreenshot(shown, boxShot));
            shown->done(QMessageBox::Ok);
        });
    act();
    // The callbacks hold references to this function's locals and arguments, so they must be gone
    // before it returns. Deleting them also keeps an unused one from answering a dialog of a later
    // step.
    delete dialogs;
    delete boxes;
    // A null directory skips this check, as in the tests that only deliver an answer to the
    // window. An empty but non-null string would not skip it.
    if (!directory.isNull())
        QCOMPARE(caption, QStringLiteral("Choose where to put the syncronization folder"));
}

void SyncPageTest::click(QWidget *button)
{
    // A check box reacts only to clicks on its indicator and label, so the centre of a wide one,
    // where QTest clicks by default, may miss. Five pixels from the left edge at half height hits
    // the indicator, and works for push buttons as well.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2));
}

QString SyncPageTest::listBackupFolder()
{
    // Only the fixture's model learns of the folder; the directory itself is not created. A test
    // that wants to choose it in the dialog has to make it first.
    Mountpoint folder;
    folder.id = 1;
    folder.name = QStringLiteral("t-Backup");
    folder.path = m_home.filePath(folder.name);
    folder.present = true;
    m_models->folders.list({folder});
    return folder.path;
}

void SyncPageTest::firstSwitchOn_data()
{
    // The answer selects what the test prepares and chooses. setUp says whether sync ends up set
    // up and on, and appended whether the sync folder's name is added below the chosen directory.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<bool>("appended");
    QTest::newRow("cancelled") << "cancel" << false << false;
    QTest::newRow("new directory") << "new" << true << true;
    QTest::newRow("current location") << "current" << true << false;
    QTest::newRow("set-up fails") << "read-only" << false << false;
}

void SyncPageTest::firstSwitchOn()
{
    QFETCH(QString, answer);
    QFETCH(bool, setUp);
    QFETCH(bool, appended);
    MWSettings *settings = MWSettings::instance();
    const QString chosen = m_home.filePath(QStringLiteral("t-Sync place"));
    QVERIFY(QDir().mkpath(chosen));
    // Choosing the directory that is already the stored location means that very folder, so
    // nothing is appended to it. The other rows leave the location empty.
    if (answer == QLatin1String("current"))
        settings->setSyncLocalLocation(chosen);
    if (answer == QLatin1String("read-only")) {
        // A file where the sync folder must go, in a directory the user may
        // not write to (the file alone does it for a test run as root).
        QFile inTheWay(chosen + QLatin1Char('/') + WhiteLabel::instance()->syncFolderName());
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        QVERIFY(QFile::setPermissions(chosen, QFile::ReadOwner | QFile::ExeOwner));
    }
    // Read after the "current" row has stored its location and before the click, so it is what a
    // cancelled or failed set-up must leave untouched: an empty string in both of those rows.
    const QString stored = settings->syncLocalLocation();
    mwGui *window = makeWindow();
    QCheckBox *box = window->settingsForm()->syncToggleCheckbox;
    QVERIFY(!box->isChecked());
    QSignalSpy toggles(window, &MainWindowInterface::sync_toggled);
    Box shown;
    answering(
        answer == QLatin1String("cancel") ? Cancel : chosen,
        [&] { click(box); },
        &shown);

    // For "new directory" this is the chosen "t-Sync place" plus a slash and the sync folder's
    // name; for "current location" it is "t-Sync place" itself. The rows without a set-up compare
    // with the stored value instead.
    const QString local =
        appended ? chosen + QLatin1Char('/') + WhiteLabel::instance()->syncFolderName() : chosen;
    QCOMPARE(box->isChecked(), setUp);
    QCOMPARE(settings->isSyncSetup(), setUp);
    QCOMPARE(settings->isSyncEnabled(), setUp);
    QCOMPARE(settings->syncLocalLocation(), setUp ? local : stored);
    QCOMPARE(window->settingsForm()->SyncFolderLocationLineedit->text(), setUp ? local : stored);
    QCOMPARE(window->settingsForm()->ChangeSyncFolderSelectLocationButton->isEnabled(), setUp);
    // A successful set-up asks once for sync to be switched on; a cancelled or failed one must not
    // ask at all, and its box goes back to unchecked.
    QCOMPARE(toggles.size(), setUp ? 1 : 0);
    if (setUp)
        QCOMPARE(toggles.first().first().toBool(), true);
    QCOMPARE(entryTarget(), setUp ? local : QString());
    if (setUp) {
        QVERIFY(QFileInfo::exists(settings->syncDbPath()));
        QVERIFY(QFileInfo(local).isDir());
        MSync::syncdata data;
        // The set-up leaves a state file for the sync folder. Loading it again checks that the
        // remote folder, user, data directory and database were written to disk and not just kept
        // in the settings.
        QVERIFY(data.load(MSync::syncStateFilePath(local)));
        QCOMPARE(data.remote, QStringLiteral("/ann/Mivra/Sync"));
        QCOMPARE(data.username, QStringLiteral("ann"));
        QCOMPARE(data.appdata, app_data_dir() + QStringLiteral("/db"));
        QCOMPARE(data.databasepath, settings->syncDbPath());
    }
    // A failure says so; nothing else shows a box.
    QCOMPARE(shown.shown, answer == QLatin1String("read-only"));
    if (shown.shown) {
        QCOMPARE(shown.text, QStringLiteral("Unable to perform action"));
        QVERIFY(!shown.informative.isEmpty());
    }
}

void SyncPageTest::switching_data()
{
    // enabled is the stored state and boxBefore the check box's state just before the click; the
    // two differ in the last row. entry tells whether the navigation-pane entry is there
    // afterwards.
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("boxBefore");
    QTest::addColumn<int>("toggled"); // -1: nothing emitted
    QTest::addColumn<bool>("entry");
    QTest::newRow("on") << false << false << 1 << true;
    QTest::newRow("off") << true << true << 0 << false;
    QTest::newRow("off while disabled") << false << true << -1 << true;
}

void SyncPageTest::switching()
{
    QFETCH(bool, enabled);
    QFETCH(bool, boxBefore);
    QFETCH(int, toggled);
    QFETCH(bool, entry);
    setUpStored(enabled);
    // An entry registered before: switching off removes it, doing nothing
    // keeps it.
    QVERIFY(registerEntry());
    mwGui *window = makeWindow();
    QCheckBox *box = window->settingsForm()->syncToggleCheckbox;
    // Forces the state the row asks for, which in "off while disabled" contradicts the settings.
    // The spy is created afterwards, so that it records only what the click causes.
    box->setChecked(boxBefore);
    QSignalSpy toggles(window, &MainWindowInterface::sync_toggled);
    click(box);
    QCOMPARE(box->isChecked(), !boxBefore);
    // A value of 1 expects one signal carrying true, 0 one signal carrying false, and -1 no
    // signal. In the last row the click unchecks the box, but sync is already off in the settings,
    // so there is nothing to request.
    QCOMPARE(toggles.size(), toggled < 0 ? 0 : 1);
    if (toggled >= 0)
        QCOMPARE(toggles.first().first().toBool(), toggled == 1);
    // While a request awaits its answer the box is locked, so a second one cannot overlap it.
    // Without a request no answer would come to unlock it, so it has to stay enabled.
    QCOMPARE(box->isEnabled(), toggled < 0);
    if (toggled >= 0)
        QVERIFY(!window->settingsForm()->ChangeSyncFolderSelectLocationButton->isEnabled());
    QCOMPARE(entryTarget(), entry ? MWSettings::instance()->syncLocalLocation() : QString());
    // The request alone stores nothing: the application object does.
    QCOMPARE(MWSettings::instance()->isSyncEnabled(), enabled);
}

void SyncPageTest::toggleAnswer_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("failed");
    QTest::newRow("on, done") << true << false;
    QTest::newRow("off, done") << false << false;
    QTest::newRow("on, failed") << true << true;
    QTest::newRow("off, failed") << false << true;
}

void SyncPageTest::toggleAnswer()
{
    QFETCH(bool, checked);
    QFETCH(bool, failed);
    // Storing the opposite state makes the single click arrive at the wanted one: for "on, done"
    // sync is stored as off, and the click checks the box.
    setUpStored(!checked);
    mwGui *window = makeWindow();
    QCheckBox *box = window->settingsForm()->syncToggleCheckbox;
    click(box);
    QCOMPARE(box->isChecked(), checked);
    QVERIFY(!box->isEnabled());
    Box shown;
    const Error error =
        failed ? Error(Error::InvalidState, QStringLiteral("sync engine busy")) : Error();
    // The null directory means that no directory dialog is expected. The window's slot is called
    // directly, in place of the application object that would report the result.
    answering(
        QString(),
        [&] { window->sync_toggle_result(error); },
        &shown);
    QVERIFY(box->isEnabled());
    // The box keeps the requested state whether or not the request failed, and the location
    // controls follow the box, not the error. Only the message box differs between the two
    // outcomes.
    QCOMPARE(box->isChecked(), checked);
    QCOMPARE(window->settingsForm()->ChangeSyncFolderSelectLocationButton->isEnabled(), checked);
    QCOMPARE(window->settingsForm()->SyncFolderLocationLineedit->isEnabled(), checked);
    QCOMPARE(shown.shown, failed);
    if (failed) {
        QCOMPARE(shown.text, QStringLiteral("Unable to perform action"));
        QCOMPARE(shown.informative, error.toString());
    }
}

void SyncPageTest::move_data()
{
    // where is relative to the home directory, except for "program", which move() replaces with a
    // directory beside the test's executable.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text"); // the refusal box's; empty: moved
    QTest::addColumn<QString>("informative");
    const QString backup =
        QStringLiteral("The sync folder cannot be placed within a backup folder");
    QTest::newRow("inside a backup folder") << "t-Backup/deeper"
                                            << "Invalid location" << backup;
    QTest::newRow("a backup folder") << "t-Backup"
                                     << "Invalid location" << backup;
    // "t-Backup2" begins with the characters of "t-Backup" but is not inside it, so a plain string
    // prefix test would refuse it wrongly. The comparison has to respect whole path components.
    QTest::newRow("a sibling named alike") << "t-Backup2"
                                           << ""
                                           << "";
    QTest::newRow("in the program's folder")
        << "program"
        << "Invalid sync folder"
        << "The sync folder cannot be placed in the installation directory";
    QTest::newRow("a removable mount") << "t-Stick/Sync"
                                       << "Invalid location"
                                       << "The sync folder must be on a internal drive";
    QTest::newRow("a normal directory") << "t-Elsewhere"
                                        << ""
                                        << "";
    // A backslash is a byte of the folder's name, not a separator.
    QTest::newRow("a backslash in the name") << "t-My\\Sync"
                                             << ""
                                             << "";
}

void SyncPageTest::move()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    setUpStored(true);
    // The entry must exist beforehand, or the check at the end could not tell an accepted move,
    // which removes it, from a refused one, which keeps it.
    QVERIFY(registerEntry());
    listBackupFolder();
    QString directory = m_home.filePath(where);
    std::unique_ptr<QTemporaryDir> inProgram;
    // The directory needs to be really inside the program's folder. QTemporaryDir picks a unique
    // name there and deletes it again, since cleanup() only looks in the home directory; the
    // pointer lives outside this block so that the directory lasts until the checks are done.
    if (where == QLatin1String("program")) {
        inProgram = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                                    + QStringLiteral("/syncpage-XXXXXX"));
        QVERIFY(inProgram->isValid());
        directory = inProgram->path();
    }
    QVERIFY(QDir().mkpath(directory));
    mwGui *window = makeWindow();
    QSignalSpy moves(window, &MainWindowInterface::move_sync_to);
    Box shown;
    answering(
        directory,
        [&] { click(window->settingsForm()->ChangeSyncFolderSelectLocationButton); },
        &shown);
    QCOMPARE(shown.shown, !text.isEmpty());
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.informative, informative);
    QCOMPARE(moves.size(), text.isEmpty() ? 1 : 0);
    // The request carries the directory exactly as chosen, without the sync folder's name. In
    // moveAnswer() the new location then lies one level below it.
    if (text.isEmpty())
        QCOMPARE(moves.first().first().toString(), directory);
    // An accepted move locks both the button and the check box until move_sync_result() arrives; a
    // refusal sends no request, so both stay usable.
    QCOMPARE(window->settingsForm()->ChangeSyncFolderSelectLocationButton->isEnabled(),
             !text.isEmpty());
    QCOMPARE(window->settingsForm()->syncToggleCheckbox->isEnabled(), !text.isEmpty());
    QCOMPARE(entryTarget(),
             text.isEmpty() ? QString() : MWSettings::instance()->syncLocalLocation());
}

void SyncPageTest::moveNotSetUp()
{
    const QString directory = m_home.filePath(QStringLiteral("t-Later"));
    QVERIFY(QDir().mkpath(directory));
    mwGui *window = makeWindow();
    QSignalSpy moves(window, &MainWindowInterface::move_sync_to);
    QSignalSpy toggles(window, &MainWindowInterface::sync_toggled);
    // The button is disabled while sync is off; its slot still runs.
    answering(directory, [&] { window->on_ChangeSyncFolderSelectLocationButton_clicked(); });
    // Before the set-up, a chosen directory is only shown in the line edit. Nothing is requested
    // and nothing stored, so the location in the settings is still the empty one from init().
    QCOMPARE(window->settingsForm()->SyncFolderLocationLineedit->text(), directory);
    QCOMPARE(moves.size(), 0);
    QCOMPARE(toggles.size(), 0);
    QCOMPARE(MWSettings::instance()->syncLocalLocation(), QString());
    QVERIFY(!MWSettings::instance()->isSyncSetup());
}

void SyncPageTest::moveAnswer_data()
{
    QTest::addColumn<bool>("failed");
    QTest::newRow("failed") << true;
    QTest::newRow("moved") << false;
}

void SyncPageTest::moveAnswer()
{
    QFETCH(bool, failed);
    setUpStored(true);
    const QString directory = m_home.filePath(QStringLiteral("t-Moved"));
    QVERIFY(QDir().mkpath(directory));
    mwGui *window = makeWindow();
    // Brings the window into the waiting state that the answer below must end; the next check
    // confirms the lock.
    answering(directory,
              [&] { click(window->settingsForm()->ChangeSyncFolderSelectLocationButton); });
    QVERIFY(!window->settingsForm()->syncToggleCheckbox->isEnabled());
    // The application object moved the folder and stored its new place.
    const QString moved = directory + QStringLiteral("/Sync");
    // This has to come before the answer: the location is not passed along with the result, and
    // the window is expected to show and register the new one.
    if (!failed)
        MWSettings::instance()->setSyncLocalLocation(moved);
    // Created after the request, so it counts only what the answer itself triggers.
    QSignalSpy toggles(window, &MainWindowInterface::sync_toggled);
    Box shown;
    const Error error =
        failed ? Error(Error::InvalidState, QStringLiteral("folder in use")) : Error();
    answering(
        QString(),
        [&] { window->move_sync_result(error); },
        &shown);
    QCOMPARE(shown.shown, failed);
    // After a failed move the window asks for sync to be switched on again, in a single request
    // carrying true; after a successful one it sends none.
    QCOMPARE(toggles.size(), failed ? 1 : 0);
    if (failed) {
        QCOMPARE(shown.icon, QMessageBox::Warning);
        QCOMPARE(shown.text, QStringLiteral("Unable to move the sync folder"));
        QCOMPARE(shown.informative, error.toString());
        QCOMPARE(toggles.first().first().toBool(), true);
        // No entry was registered in this test, so a failure must not add one. Success registers
        // it at the new place, "t-Moved/Sync".
        QCOMPARE(entryTarget(), QString());
    } else {
        QCOMPARE(entryTarget(), moved);
        QCOMPARE(window->settingsForm()->SyncFolderLocationLineedit->text(), moved);
    }
    QVERIFY(window->settingsForm()->syncToggleCheckbox->isEnabled());
    QVERIFY(window->settingsForm()->ChangeSyncFolderSelectLocationButton->isEnabled());
}

void SyncPageTest::screenshots()
{
    auto shot = [](QWidget *widget, const QString &name) {
        // Layout changes are posted as events and would otherwise still be pending; delivering
        // them for all objects first lets the picture show the final geometry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return WindowTesting::saveScreenshot(widget, QStringLiteral("syncpage-") + name);
    };
    auto openTab = [](mwGui *window) {
        // The fourth tab button brings up the page that holds the settings form, whose own tab
        // widget is then turned to the Sync tab.
        QTest::mouseClick(window->tabButtons().at(3)->iconButton(), Qt::LeftButton);
        window->settingsForm()->tabWidget_2->setCurrentWidget(window->settingsForm()->syncTab);
    };
    mwGui *window = makeWindow();
    openTab(window);
    QVERIFY(shot(window, QStringLiteral("not-set-up")));

    setUpStored(true);
    // A new window is made so that it starts from the settings just stored.
    window = makeWindow();
    openTab(window);
    QVERIFY(shot(window, QStringLiteral("on")));
    click(window->settingsForm()->syncToggleCheckbox);
    // The click locks the check box, so the answer has to be delivered before the picture of the
    // idle state and before the next click can work.
    window->sync_toggle_result(Error());
    QVERIFY(shot(window, QStringLiteral("off")));
    // Sync is switched on again because the move button is enabled only then, and the boxes below
    // are reached by clicking it.
    click(window->settingsForm()->syncToggleCheckbox);
    window->sync_toggle_result(Error());
    QString longPath = m_home.path() + QLatin1Char('/');
    // Each round adds 19 characters, and the cut afterwards makes the length 200 for any home
    // path. With a 20-character home it grows from 21 to 211 in ten rounds and loses the last 11.
    while (longPath.size() < 200)
        longPath += QStringLiteral("a long folder name/");
    window->syncFolderLocationChange(longPath.left(200));
    QVERIFY(shot(window, QStringLiteral("long-location")));

    const QString backup = listBackupFolder();
    QVERIFY(QDir().mkpath(backup));
    // The three directories chosen from here on are each refused for a different reason. A refusal
    // leaves the button enabled, so the same window can be used for the next one without an answer
    // in between.
    answering(
        backup,
        [&] { click(window->settingsForm()->ChangeSyncFolderSelectLocationButton); },
        nullptr,
        QStringLiteral("syncpage-box-backup-folder"));
    QTemporaryDir inProgram(QCoreApplication::applicationDirPath()
                            + QStringLiteral("/syncpage-XXXXXX"));
    QVERIFY(inProgram.isValid());
    answering(
        inProgram.path(),
        [&] { click(window->settingsForm()->ChangeSyncFolderSelectLocationButton); },
        nullptr,
        QStringLiteral("syncpage-box-program-folder"));
    const QString stick = m_home.filePath(QStringLiteral("t-Stick"));
    // Here the mount point itself is chosen, while move() tries a folder below it.
    QVERIFY(QDir().mkpath(stick));
    answering(
        stick,
        [&] { click(window->settingsForm()->ChangeSyncFolderSelectLocationButton); },
        nullptr,
        QStringLiteral("syncpage-box-removable"));
    // No move is under way, since all three choices were refused. The failed result is handed to
    // the window directly, which is enough to bring up its box.
    answering(
        QString(),
        [&] { window->move_sync_result(Error(Error::InvalidState, QStringLiteral("busy"))); },
        nullptr,
        QStringLiteral("syncpage-box-move-failed"));
    answering(
        QString(),
        [&] { window->sync_toggle_result(Error(Error::InvalidState, QStringLiteral("busy"))); },
        nullptr,
        QStringLiteral("syncpage-box-toggle-failed"));
}

// Supplies main() with an application object for the widgets. The moc output has to be included
// below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SyncPageTest)
#include "tst_syncpage.moc"
