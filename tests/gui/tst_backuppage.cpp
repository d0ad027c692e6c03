// The Backup folders page of a real main window over models the test fills:
// adding through the folder dialog, removing after the question, the
// Exclude button, the folder menu, opening a folder, the pause button, the
// account-full and account-locked dialogs, and screenshots. Dialogs are
// answered by the test; addresses go to a recording URL handler.

#include "foundation/settings/mwsettings.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mdialog.h"
#include "gui/mexcludewidget.h"
#include "gui/tray/systemtray.h"
#include "gui/windowtesting.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "mftp/linktasks.h"
#include "pagefixture.h"
#include "support/urlrecorder.h"
#include "trayopened.h"
#include "ui_mwgui.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace MainWindowTesting;

namespace {

// initTestCase() sets the recorder for these schemes and cleanupTestCase() takes it away again;
// sharing one list keeps the two in step. An address of another scheme would go to the desktop's
// own handler.
const QStringList Schemes = {QStringLiteral("https"),
                             QStringLiteral("http"),
                             QStringLiteral("file"),
                             QStringLiteral("mailto")};

// The .invalid domain is reserved and never resolves, so even an address that got past the
// recorder would reach no server.
const QString UpgradeLink = QStringLiteral("https://portal.example.invalid/upgrade");
const QString CardLink = QStringLiteral("https://portal.example.invalid/card");

// The path is made up and no directory is created for it. A case that needs a real one replaces
// the path, as excludeOpensEditors() does.
Mountpoint folder(int id, const QString &name, Mountpoint::StatusName status = Mountpoint::AllGood)
{
    Mountpoint mp;
    mp.id = id;
    mp.name = name;
    mp.path = QStringLiteral("/home/user/") + name;
    mp.present = true;
    mp.status = status;
    return mp;
}

using WindowTesting::whenShown;

// The entries of a menu: each action's text, "-" for a separator, and a
// "(disabled)" mark.
QStringList menuEntries(const QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions()) {
        // Separators are actions too; marking them makes their place in the menu part of what
        // folderMenu() compares.
        if (action->isSeparator())
            texts << QStringLiteral("-");
        else
            texts << action->text()
                         + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    return texts;
}

// Saves the window with the open menu drawn over it, where it shows.
bool saveWithMenu(QWidget *window, QMenu *menu, const QString &name)
{
    // A menu is a window of its own, so grabbing the main window leaves it out; it is grabbed
    // separately and painted on top.
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    // The menu's top left corner goes through global coordinates into those of the window, which
    // puts it in the picture where it stands on the screen.
    painter.drawPixmap(window->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab());
    // Painting has to end before the pixmap is saved; a pixmap must not be in use by a painter
    // when it is read.
    painter.end();
    const QDir folder(QDir::current().filePath(QStringLiteral("screenshots")));
    // mkpath() also succeeds when the folder already exists. A failure of either step returns
    // false, which the callers check with QVERIFY.
    return folder.mkpath(QStringLiteral(".")) && picture.save(folder.filePath(name + ".png"));
}

// The visible windows of type T.
template<typename T>
QList<T *> visibleWindows()
{
    QList<T *> windows;
    // The application's list also holds hidden windows and those of other classes; the cast gives
    // null for the latter. Subclasses of T are included.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<T *>(widget);
        if (window && window->isVisible())
            windows << window;
    }
    return windows;
}

QList<QMessageBox *> visibleBoxes()
{
    return visibleWindows<QMessageBox>();
}

QList<MDialog *> visibleDialogs()
{
    return visibleWindows<MDialog>();
}

// The texts come in the order of the object tree, not by position on the screen. accountDialog()
// compares the whole list, so that order matters there.
QStringList buttonTexts(QWidget *dialog)
{
    QStringList texts;
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        texts << button->text();
    return texts;
}

// The text must match exactly. Null means that no button has it, and QTest::mouseClick() must not
// be given null, so callers pass texts the dialog is known to have.
QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A missing label gives the same empty string as an empty one. accountDialog() compares with
// non-empty texts, so it fails in both cases.
QString labelText(QWidget *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

// Each id gives an error with its own path, so id 2 stands for file-2.txt, and all of them belong
// to folder 1. The account dialog counts these entries: three of them give "3 files".
UploadErrorManager::UploadError capacityError(int id)
{
    UploadErrorManager::UploadError error;
    error.error = Error(Error::CapacityError, QString());
    error.id = id;
    error.folderId = 1;
    error.path = QStringLiteral("/home/user/Documents/file-%1.txt").arg(id);
    return error;
}

} // namespace

// QObject has to be the first base, as moc demands. The models, the account state and the window
// come from the fixture: a case fills the first two as it needs and calls makeWindow() for a real
// window over them.
class BackupPageTest : public QObject, public PageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot named without that ending. Each row is
    // then a run of its own between init() and cleanup(), with a new window where the case makes
    // one.
    void addFolder_data();
    void addFolder();
    void addError_data();
    void addError();
    void buttonsEnabledForGood();
    void removeNothingSelected();
    void remove_data();
    void remove();
    void menuDeleteTakesContextRow();
    void excludeOpensEditors();
    void folderMenu_data();
    void folderMenu();
    void longNameInMenu();
    void openFolder_data();
    void openFolder();
    void openWithoutFolder();
    void pause_data();
    void pause();
    void accountDialog_data();
    void accountDialog();
    void upgradeButton();
    void lockDialogClosing_data();
    void lockDialogClosing();
    void screenshots();

private:
    void listFolders(const QList<Mountpoint> &folders);
    QModelIndex row(int row) const;
    // Right-clicks the row and hands the menu, if one opens, to act; true
    // when one opened.
    bool rightClick(int row, const std::function<void(QMenu *)> &act);
    void select(const QList<int> &rows);
    void clickButton(QPushButton *button);

    // Registered by address as the handler for the schemes, so it has to outlive that
    // registration; it collects the addresses until init() clears it.
    TestSupport::UrlRecorder m_urls;
    // One directory for the whole run, deleted together with the test object. A case that creates
    // something in it removes that itself, as addFolder() does.
    QTemporaryDir m_home;
};

void BackupPageTest::initTestCase()
{
    // Types carried in a QVariant, a queued signal or the arguments of a QSignalSpy must be known
    // to the meta-type system before the first case uses them.
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<Mountpoint>("Mountpoint");
    QVERIFY(m_home.isValid());
    for (const QString &scheme : Schemes)
        QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
    // The tray icon has to exist before tray_icon() is asked for it below.
    tray_icon_create();
    // The dialogs open their pages through the tray, which takes the addresses from these links.
    // upgradeButton() and lockDialogClosing() later expect exactly the ones stored here.
    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Upgrade, UpgradeLink);
    links.urls.insert(Mftp::Links::ChangeCreditCard, CardLink);
    links.urls.insert(Mftp::Links::SupportEmail, QStringLiteral("help@example.invalid"));
    tray_icon()->receiveLinks(links);
    // Set-up is not complete: the window asks the service for nothing.
    MWSettings::instance()->setStartupMode(StartupMode::Done);
}

// QDesktopServices keeps a plain pointer to m_urls; without this it would be left pointing to a
// destroyed member.
void BackupPageTest::cleanupTestCase()
{
    for (const QString &scheme : Schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void BackupPageTest::init()
{
    startCase();
    // The recorder lives across the cases, while they compare exact counts of opened addresses, so
    // it must start empty.
    m_urls.urls.clear();
    // pause() stores "paused" in the shared settings; without the reset the next window would
    // start from the state of the row before.
    MWSettings::instance()->setPaused(false);
}

void BackupPageTest::cleanup()
{
    // excludeOpensEditors() ends with two editors still open and without a parent that would take
    // them along, which is why the editor's class is named here beside the two dialog classes.
    endCase<QMessageBox, MDialog, MExcludeWidget>();
}

void BackupPageTest::listFolders(const QList<Mountpoint> &folders)
{
    m_models->folders.list(folders);
}

// On an empty model this is an invalid index. rightClick() then gets an empty rectangle from the
// view and clicks at the viewport's corner, which is what the "empty row" case of folderMenu()
// needs.
QModelIndex BackupPageTest::row(int row) const
{
    return m_models->folders.index(row, 0);
}

// Works with a menu that runs its own event loop while the event is being delivered: sendEvent()
// does not return until the menu is closed, so the code acting on it must be waiting in a timer
// beforehand.
bool BackupPageTest::rightClick(int row, const std::function<void(QMenu *)> &act)
{
    QListView *view = m_window->form()->folderView;
    const QPoint pos = view->visualRect(this->row(row)).center();
    bool opened = false;
    QTimer *timer =
        whenShown<QMenu>(this, &QApplication::activePopupWidget, [&opened, act](QMenu *menu) {
            // Set before act runs, so the result says that a menu opened whatever act does with
            // it.
            opened = true;
            // A failed QVERIFY or QCOMPARE inside act leaves act alone. The code below still
            // closes the menu, and the test cannot hang in the menu's loop.
            act(menu);
            // act may have clicked an entry, which closes the menu already, as in
            // menuDeleteTakesContextRow().
            if (menu->isVisible())
                menu->close();
        });
    // The position is in the viewport's coordinates, so the event has to go to the viewport and
    // not to the view. No mouse press comes with it, so the click itself changes neither the
    // selection nor the current row.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &event);
    // When no menu opened, the timer would go on waiting and could seize a popup of a later step.
    delete timer;
    return opened;
}

// The rows are added one by one in the order given, which remove() relies on. An empty list just
// clears the selection, and the current row is not set here.
void BackupPageTest::select(const QList<int> &rows)
{
    QItemSelectionModel *selection = m_window->form()->folderView->selectionModel();
    selection->clearSelection();
    for (int r : rows)
        selection->select(row(r), QItemSelectionModel::Select);
}

// A disabled button swallows a click without a sign, so its state is checked first. A failed check
// returns from this helper only; the case is marked as failed but its next lines still run.
void BackupPageTest::clickButton(QPushButton *button)
{
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

// The chosen folder reaches the model once, made absolute; a cancelled
// dialog and a folder gone before the answer is read reach nothing.
void BackupPageTest::addFolder_data()
{
    QTest::addColumn<QString>("answer"); // choose, cancel, vanish
    QTest::addColumn<bool>("added");
    QTest::newRow("chosen") << "choose" << true;
    QTest::newRow("cancelled") << "cancel" << false;
    QTest::newRow("vanished") << "vanish" << false;
}

void BackupPageTest::addFolder()
{
    QFETCH(QString, answer);
    QFETCH(bool, added);
    // The space and the "#" are deliberate: if the path were treated as a URL anywhere on its way,
    // "#" would cut it off and the comparison below would fail.
    const QString chosen = m_home.filePath(QStringLiteral("Pictures #1"));
    QVERIFY(QDir().mkpath(chosen));
    mwGui *window = makeWindow();
    QSignalSpy adds(&m_models->folders, &MountpointModel::add);
    QString caption;
    QString directory;
    // The dialog blocks inside the click until it is answered, so the answer is prepared first.
    // Caption and start folder are copied out, because the dialog can no longer be asked once the
    // click has returned.
    QTimer *timer =
        whenShown<QFileDialog>(this, &QApplication::activeModalWidget, [&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            if (answer == QLatin1String("cancel")) {
                dialog->reject();
                return;
            }
            // The signal is sent while the dialog is being accepted: the folder still exists when
            // the dialog checks it and is gone by the time the window reads the answer.
            if (answer == QLatin1String("vanish"))
                connect(dialog, &QFileDialog::fileSelected, this, [chosen] {
                    QDir(chosen).removeRecursively();
                });
            // Into the folder and Choose, as a person does: the answer is
            // the dialog's own folder, which does not wait for its listing
            // to load (a name typed or selected before it loaded is lost).
            dialog->setDirectory(chosen);
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // call through the base class still runs the file dialog's own version.
            static_cast<QDialog *>(dialog)->accept();
        });
    clickButton(window->form()->addFolderButtpn);
    delete timer;
    QCOMPARE(caption, QStringLiteral("Choose a folder to backup"));
    QCOMPARE(directory, QDir::home().absolutePath());
    // One add for a chosen folder, none for the other two answers; a second signal for the same
    // answer would fail here too.
    QCOMPARE(adds.size(), added ? 1 : 0);
    if (added) {
        QCOMPARE(adds.first().at(0).toString(), QDir(chosen).absolutePath());
        QVERIFY(QDir::isAbsolutePath(adds.first().at(0).toString()));
        QCOMPARE(adds.first().at(1).toString(), QString());
    }
    // A folder that vanished is dropped silently, without an error box.
    QVERIFY(visibleBoxes().isEmpty());
    // Leaves the directory clean for the next row; after "vanish" there is nothing left to remove.
    QDir(chosen).removeRecursively();
}

// A failed add: one box over the window with the error's text form.
void BackupPageTest::addError_data()
{
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("informative");
    // An error with a message shows that message; one with a code alone falls back to the text
    // that toString() makes. The second row takes its expectation from toString() itself and so
    // does not fix the wording.
    QTest::newRow("message") << Error(Error::DoesNotExist, QStringLiteral("The folder is gone"))
                             << "The folder is gone";
    QTest::newRow("code only") << Error(Error::DatabaseError, QString())
                               << Error(Error::DatabaseError, QString()).toString();
}

void BackupPageTest::addError()
{
    QFETCH(Error, error);
    QFETCH(QString, informative);
    mwGui *window = makeWindow();
    Mountpoint failed = folder(7, QStringLiteral("Failed"), Mountpoint::Added);
    // Hands the model the outcome of an add directly, as a failure. The folder was not listed
    // before, so the box cannot depend on finding it in the view.
    m_models->folders.added(failed, error);
    // The box may come up in a later round of the event loop, so the check is repeated until it is
    // there or the time runs out.
    QTRY_COMPARE(visibleBoxes().size(), 1);
    QMessageBox *box = visibleBoxes().first();
    QCOMPARE(box->parentWidget(), window);
    // Modal to its window and not run in a blocking loop: the case goes on while the box is open
    // and needs no timer to answer it.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->windowTitle(), WhiteLabel::instance()->productHeading());
    QCOMPARE(box->text(),
             QStringLiteral("%1 encountered an error while trying to add the folder to backup")
                 .arg(WhiteLabel::instance()->productName()));
    // Keeps the "code only" row from passing with an empty text on both sides.
    QVERIFY(!informative.isEmpty());
    QCOMPARE(box->informativeText(), informative);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Close));
    QTest::mouseClick(box->button(QMessageBox::Close), Qt::LeftButton);
    QTRY_VERIFY(visibleBoxes().isEmpty());
}

// Delete folder and Exclude start disabled and stay enabled from the first
// change of the selection on, also when it becomes empty.
void BackupPageTest::buttonsEnabledForGood()
{
    listFolders({folder(1, QStringLiteral("Documents")), folder(2, QStringLiteral("Music"))});
    mwGui *window = makeWindow();
    QVERIFY(!window->form()->pushButton_2->isEnabled());
    QVERIFY(!window->form()->pushButton_3->isEnabled());
    // A real click on the second row, so the selection changes the way it does for a user.
    QTest::mouseClick(window->form()->folderView->viewport(),
                      Qt::LeftButton,
                      Qt::NoModifier,
                      window->form()->folderView->visualRect(row(1)).center());
    QVERIFY(window->form()->pushButton_2->isEnabled());
    QVERIFY(window->form()->pushButton_3->isEnabled());
    window->form()->folderView->selectionModel()->clearSelection();
    // Disabled by hand as a probe: if the window still listened to the selection, the select()
    // below would enable the button again.
    window->form()->pushButton_2->setEnabled(false);
    select({0});
    // Disconnected after the first change: the window leaves it alone.
    QVERIFY(!window->form()->pushButton_2->isEnabled());
    QVERIFY(window->form()->pushButton_3->isEnabled());
}

void BackupPageTest::removeNothingSelected()
{
    listFolders({folder(1, QStringLiteral("Documents"))});
    mwGui *window = makeWindow();
    // Selecting and clearing again is the way to an enabled Delete button with nothing selected;
    // on a fresh window clickButton() would fail on the disabled button.
    select({0});
    select({});
    QSignalSpy deletes(&m_models->folders, &MountpointModel::del);
    clickButton(window->form()->pushButton_2);
    // Gives a box that was merely queued the chance to appear before its absence is checked.
    QCoreApplication::processEvents();
    QVERIFY(visibleBoxes().isEmpty());
    QCOMPARE(deletes.size(), 0);
}

// The question; Cancel and Escape remove nothing, Ok removes every selected
// folder in selection order.
void BackupPageTest::remove_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("removed");
    QTest::newRow("cancel") << "cancel" << QStringList();
    QTest::newRow("escape") << "escape" << QStringList();
    // Music comes first because remove() selects row 2 before row 0. Going through the rows from
    // top to bottom would give Documents first and fail.
    QTest::newRow("ok, two") << "ok" << QStringList{"/home/user/Music", "/home/user/Documents"};
}

void BackupPageTest::remove()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, removed);
    listFolders({folder(1, QStringLiteral("Documents")),
                 folder(2, QStringLiteral("Pictures")),
                 folder(3, QStringLiteral("Music"))});
    mwGui *window = makeWindow();
    select({2, 0});
    QSignalSpy deletes(&m_models->folders, &MountpointModel::del);
    clickButton(window->form()->pushButton_2);
    QTRY_COMPARE(visibleBoxes().size(), 1);
    QMessageBox *box = visibleBoxes().first();
    QCOMPARE(box->parentWidget(), window);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->windowTitle(), WhiteLabel::instance()->productHeading());
    QCOMPARE(box->text(), QStringLiteral("Do you really want to remove this folder from backup?"));
    QVERIFY(box->informativeText().endsWith(WhiteLabel::instance()->productName()));
    // Compared as a whole set, so an additional button would fail as well.
    QCOMPARE(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
    // Three ways to answer: the first two must leave the list of deletes empty. A message box
    // takes Escape as a press of its Cancel button.
    if (answer == QLatin1String("cancel"))
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    else if (answer == QLatin1String("escape"))
        QTest::keyClick(box, Qt::Key_Escape);
    else
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(visibleBoxes().isEmpty());
    QStringList paths;
    // Each recorded signal carries the folder as its first argument, so the paths keep the order
    // in which the deletes were sent. qAsConst keeps the loop from detaching the list.
    for (const QList<QVariant> &args : qAsConst(deletes))
        paths << args.at(0).value<Mountpoint>().path;
    QCOMPARE(paths, removed);
}

// The menu's Delete asks the same question and removes the row the menu was
// opened on, not the current or selected one.
void BackupPageTest::menuDeleteTakesContextRow()
{
    listFolders({folder(1, QStringLiteral("Documents")), folder(2, QStringLiteral("Music"))});
    mwGui *window = makeWindow();
    // Row 0 is both current and selected while the menu opens on row 1, so a delete that took its
    // folder from either would report Documents.
    window->form()->folderView->setCurrentIndex(row(0));
    select({0});
    QSignalSpy deletes(&m_models->folders, &MountpointModel::del);
    QVERIFY(rightClick(1, [](QMenu *menu) {
        // The entry is clicked inside the open menu, which also closes it. If no text matched,
        // rightClick() would close the menu, no box would come and the wait below would fail.
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("Delete 'Music'"))
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        }
    }));
    QTRY_COMPARE(visibleBoxes().size(), 1);
    QMessageBox *box = visibleBoxes().first();
    QCOMPARE(box->text(), QStringLiteral("Do you really want to remove this folder from backup?"));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_COMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first().at(0).value<Mountpoint>().path, QStringLiteral("/home/user/Music"));
    // The row of the menu must not become the current one, or the next double click or button
    // would act on another folder.
    QCOMPARE(window->form()->folderView->currentIndex(), row(0));
}

// Exclude opens a new editor for the first selected folder at each click.
void BackupPageTest::excludeOpensEditors()
{
    Mountpoint documents = folder(1, QStringLiteral("Documents"));
    // The editor gets a directory that exists, unlike the made-up paths of folder().
    documents.path = m_home.path();
    listFolders({documents, folder(2, QStringLiteral("Music"))});
    mwGui *window = makeWindow();
    // Two folders selected and two clicks tell the rules apart: one editor for each click gives 2,
    // one for each selected folder would give 4.
    select({0, 1});
    clickButton(window->form()->pushButton_3);
    clickButton(window->form()->pushButton_3);
    const QList<MExcludeWidget *> editors = visibleWindows<MExcludeWidget>();
    // Without a parent the editors are independent windows and do not stay on top of the main
    // window.
    for (MExcludeWidget *editor : editors)
        QVERIFY(!editor->parentWidget());
    QCOMPARE(editors.size(), 2);
}

// The folder menu as a table: what the folder is like gives the entries,
// their order, texts and enabled states; some folders get no menu.
void BackupPageTest::folderMenu_data()
{
    QTest::addColumn<bool>("hasFolder");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("uploadErrors");
    QTest::addColumn<QStringList>("entries"); // empty: no menu

    const QString scan = QStringLiteral("Scan 'Documents'");
    const QString exclude = QStringLiteral("Exclude subfolders in 'Documents'");
    const QString remove = QStringLiteral("Delete 'Documents'");
    const QString suspend = QStringLiteral("Suspend backup of 'Documents'");
    const QString resume = QStringLiteral("Resume backup of 'Documents'");
    const QString errors = QStringLiteral("Show errors");
    // An int, because the column is declared as int and Qt Test refuses a value of another type;
    // the other states are cast for the same reason.
    const int good = Mountpoint::AllGood;
    QTest::newRow("running") << true << false << good << 0
                             << QStringList{scan, exclude, remove, suspend};
    QTest::newRow("running, errors")
        << true << false << good << 2 << QStringList{scan, exclude, remove, suspend, "-", errors};
    // A suspended folder loses Scan and Exclude, and Resume takes the place of Suspend. Delete
    // stays, so the list shrinks from four entries to two.
    QTest::newRow("suspended") << true << true << good << 0 << QStringList{remove, resume};
    QTest::newRow("suspended, errors")
        << true << true << int(Mountpoint::Paused) << 1 << QStringList{remove, resume, "-", errors};
    // While the schedule is waiting, Scan stays in its place but cannot be chosen; the other
    // entries are untouched.
    QTest::newRow("schedule waiting")
        << true << false << int(Mountpoint::ScheduleWaiting) << 0
        << QStringList{scan + " (disabled)", exclude, remove, suspend};
    QTest::newRow("scanning") << true << false << int(Mountpoint::Scanning) << 0
                              << QStringList{scan, exclude, remove, suspend};
    // A folder still being added, or being deleted, gets no menu at all; the "deleting" row has 3
    // upload errors and shows that they do not bring one back.
    QTest::newRow("added") << true << false << int(Mountpoint::Added) << 0 << QStringList();
    QTest::newRow("adding remotely")
        << true << false << int(Mountpoint::AddingRemotely) << 0 << QStringList();
    QTest::newRow("deleting") << true << false << int(Mountpoint::Deleting) << 3 << QStringList();
    QTest::newRow("empty row") << false << false << good << 0 << QStringList();
}

void BackupPageTest::folderMenu()
{
    QFETCH(bool, hasFolder);
    QFETCH(bool, suspended);
    QFETCH(int, status);
    QFETCH(int, uploadErrors);
    QFETCH(QStringList, entries);
    // Without a folder the model stays empty, and the right click lands on the bare list.
    if (hasFolder) {
        Mountpoint documents = folder(1, QStringLiteral("Documents"));
        documents.suspended = suspended;
        documents.status = Mountpoint::StatusName(status);
        // The count of failed uploads is what adds the separator and "Show errors" to the menu.
        documents.counts.setCount(MountpointCounts::FailedUploads, Count(uploadErrors, 0));
        listFolders({documents});
    }
    mwGui *window = makeWindow();
    // A menu opened before on a waiting folder must not leave Scan disabled.
    window->folderActions().at(1)->setEnabled(false);
    QStringList shown;
    const bool opened = rightClick(0, [&shown](QMenu *menu) {
        QCOMPARE(menu->title(), QString());
        shown = menuEntries(menu);
    });
    // Both checks are needed: with no menu, shown stays empty, and so it would with a menu that
    // opened without entries. The first check tells these two apart.
    QCOMPARE(opened, !entries.isEmpty());
    QCOMPARE(shown, entries);
}

// A name of 200 characters is shortened in its middle in every entry: the
// menu stays narrower than the window.
void BackupPageTest::longNameInMenu()
{
    // The ends differ from the long run of N between them, so the entries can show that the
    // beginning and the end both survive.
    const QString name =
        QStringLiteral("Start") + QString(190, QLatin1Char('N')) + QStringLiteral("Tail");
    listFolders({folder(1, name)});
    mwGui *window = makeWindow();
    QStringList shown;
    int width = 0;
    QVERIFY(rightClick(0, [&](QMenu *menu) {
        shown = menuEntries(menu);
        // Read while the menu is open, since it may be gone when rightClick() returns.
        width = menu->sizeHint().width();
    }));
    QCOMPARE(shown.size(), 4);
    for (const QString &entry : qAsConst(shown)) {
        // The quotes belong to the pattern: they show that the name itself was cut, with an
        // ellipsis (U+2026) inside it, and not the entry around it.
        QVERIFY2(entry.contains(QStringLiteral("'Start")) && entry.contains(QStringLiteral("Tail'"))
                     && entry.contains(QChar(0x2026)),
                 qPrintable(entry));
        QVERIFY(!entry.contains(name));
    }
    QVERIFY2(width < window->width(), qPrintable(QString::number(width)));
}

// A local path becomes an encoded file URL; a path written "//host/share"
// keeps its slashes. The shell layer hears of the folder's path.
void BackupPageTest::openFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    // Unencoded, "#" would start a fragment and "%" an escape, so they become %23 and %25. The
    // spaces remain because toString() gives the readable form, not the fully encoded one.
    QTest::newRow("local") << "/home/user/Pictures #1 100%"
                           << "file:///home/user/Pictures %231 100%25";
    QTest::newRow("network share") << "//server/share/Docs"
                                   << "file:////server/share/Docs";
}

void BackupPageTest::openFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, url);
    Mountpoint share = folder(1, QStringLiteral("Docs"));
    share.path = path;
    // The folder under test is the second row, so opening the first one by mistake gives the wrong
    // path.
    listFolders({folder(2, QStringLiteral("Music")), share});
    mwGui *window = makeWindow();
    QListView *view = window->form()->folderView;
    // The first click of a double click makes the row current.
    const QPoint centre = view->visualRect(row(1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(view->currentIndex(), row(1));
    // Exactly one address from the click and the double click together: the single click must not
    // open anything.
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.first().toString(), url);
    QCOMPARE(m_urls.urls.first().scheme(), QStringLiteral("file"));
    if (!path.startsWith(QLatin1String("//")))
        QCOMPARE(m_urls.urls.first().toLocalFile(), path);
    QVERIFY(!shell_notified_paths().isEmpty());
    // The list of notified paths is not emptied between the cases, so the last entry is compared
    // and not the count.
    QCOMPARE(shell_notified_paths().last(), path);
}

void BackupPageTest::openWithoutFolder()
{
    mwGui *window = makeWindow();
    // Earlier cases may have left paths in the list, so "nothing was told to the shell" means that
    // its length does not change.
    const int notified = shell_notified_paths().size();
    // Called directly, because an empty list has no row to double-click. With no current folder it
    // must open nothing.
    window->folderView_doubleClicked();
    QVERIFY(m_urls.urls.isEmpty());
    QCOMPARE(shell_notified_paths().size(), notified);
}

// Inert under a breach lock; otherwise the transitional text as "ispaused"
// says, the button disabled, and one request to the application.
void BackupPageTest::pause_data()
{
    QTest::addColumn<int>("lock");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("text"); // empty: nothing happens
    // A lock of 0 means that the account is not locked. The payment and expiry rows show that
    // those locks do not hold up the button, unlike the two breach locks.
    QTest::newRow("running") << 0 << false << "Pausing...";
    QTest::newRow("paused") << 0 << true << "Resuming...";
    QTest::newRow("write lock") << int(Error::WritePaymentLock) << false << "Pausing...";
    QTest::newRow("read lock, paused") << int(Error::ReadExpireLock) << true << "Resuming...";
    QTest::newRow("breach lock") << int(Error::WriteBreachLock) << false << QString();
    QTest::newRow("read breach lock") << int(Error::ReadBrechLock) << true << QString();
}

void BackupPageTest::pause()
{
    QFETCH(int, lock);
    QFETCH(bool, paused);
    QFETCH(QString, text);
    // The setting and the account are in place before the window is made, so it starts in the
    // state of the row.
    MWSettings::instance()->setPaused(paused);
    // The cast comes before the shift: 5 << 30 is 5,368,709,120, which does not fit into a 32-bit
    // int.
    m_state->account = receivedAccount(qint64(5) << 30, Error(Error::ErrorType(lock), QString()));
    mwGui *window = makeWindow();
    QPushButton *button = window->form()->pauseButton;
    const QString before = button->text();
    QSignalSpy clicks(window, &MainWindowInterface::paused_clicked);
    clickButton(button);
    // Under a breach lock the click is swallowed, but the button keeps its text and stays enabled;
    // clickButton() has already required that before the click.
    if (text.isEmpty()) {
        QCOMPARE(clicks.size(), 0);
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), before);
        return;
    }
    QCOMPARE(clicks.size(), 1);
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->text(), text);
    // Disabled: a second click asks nothing more.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
}

// The dialogs shown with the window as a table: the lock comes first; the
// capacity errors only without one; an invalid lock message shows nothing.
void BackupPageTest::accountDialog_data()
{
    QTest::addColumn<int>("lock");
    QTest::addColumn<int>("capacityErrors");
    QTest::addColumn<QString>("title"); // empty: no dialog
    QTest::addColumn<QString>("textStart");
    QTest::addColumn<QStringList>("buttons");
    // Three errors appear as the number in the text, which is why accountDialog() adds as many
    // entries as this column says.
    QTest::newRow("full") << 0 << 3 << "Your account is full"
                          << "3 files could not be uploaded.\n\nUpgrade your account"
                          << QStringList{"Upgrade account", "Close"};
    // Both reasons hold here and the lock wins; the text must then say nothing about files that
    // could not be uploaded.
    QTest::newRow("lock and full") << int(Error::WritePaymentLock) << 3 << "Your account is locked"
                                   << "There’s a problem with your payment card"
                                   << QStringList{"Change payment card", "Not now"};
    QTest::newRow("read lock") << int(Error::ReadExpireLock) << 0 << "Your account is locked"
                               << "Your subscription has expired and your account is locked."
                               << QStringList{"Register payment card", "Not now"};
    // This lock brings no dialog, and the three errors do not bring the capacity dialog in its
    // place: a lock rules that one out even when it shows nothing itself.
    QTest::newRow("lock without message")
        << int(Error::ReadBusinessLock) << 3 << QString() << QString() << QStringList();
    QTest::newRow("nothing") << 0 << 0 << QString() << QString() << QStringList();
}

void BackupPageTest::accountDialog()
{
    QFETCH(int, lock);
    QFETCH(int, capacityErrors);
    QFETCH(QString, title);
    QFETCH(QString, textStart);
    QFETCH(QStringList, buttons);
    // Numbered from 1 so that each error has its own id and path; at 0 the loop adds nothing.
    for (int id = 1; id <= capacityErrors; ++id)
        m_models->uploadErrors.addErrorUpload(capacityError(id));
    m_state->account = receivedAccount(qint64(5) << 30, Error(Error::ErrorType(lock), QString()));
    mwGui *window = makeWindow();
    window->showAccountFullDialog();
    const QList<MDialog *> dialogs = visibleDialogs();
    if (title.isEmpty()) {
        QVERIFY(dialogs.isEmpty());
        QVERIFY(!window->accountLockedDialog());
        return;
    }
    QCOMPARE(dialogs.size(), 1);
    MDialog *dialog = dialogs.first();
    // The dialog has no parent, so it is found among the top-level windows and is not destroyed
    // with the main window.
    QVERIFY(!dialog->parentWidget());
    QCOMPARE(labelText(dialog, "label"), title);
    const QString text = labelText(dialog, "label_2");
    QVERIFY2(text.startsWith(textStart), qPrintable(text));
    QVERIFY(!text.contains(QLatin1String("could not be uploaded")) || lock == 0);
    QCOMPARE(buttonTexts(dialog), buttons);
    // The first button, with its link, takes the focus.
    QCOMPARE(dialog->focusWidget(), buttonNamed(dialog, buttons.first()));
    // The window remembers a lock dialog but not a capacity dialog; for the latter the accessor
    // stays null although a dialog is open.
    QCOMPARE(window->accountLockedDialog(), lock ? dialog : nullptr);
    // Shown again: the capacity dialog is made anew.
    if (lock == 0) {
        // The first dialog is still open and is neither reused nor closed, so there are two now.
        window->showAccountFullDialog();
        QCOMPARE(visibleDialogs().size(), 2);
    }
}

// The capacity dialog's upgrade button opens the brand's upgrade page
// through the tray and closes the dialog.
void BackupPageTest::upgradeButton()
{
    m_models->uploadErrors.addErrorUpload(capacityError(1));
    mwGui *window = makeWindow();
    window->showAccountFullDialog();
    QCOMPARE(visibleDialogs().size(), 1);
    // The pointer turns null when the dialog is deleted, so it can be watched without touching a
    // dead object.
    QPointer<MDialog> dialog = visibleDialogs().first();
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Upgrade account")), Qt::LeftButton);
    // The tray opens a stored link through its page, without the token.
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(TrayTesting::openedAddress(m_urls.urls.first()).address, QUrl(UpgradeLink));
    // Waits for the deletion, which may come only after the click has returned; a dialog that was
    // merely hidden would not pass.
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(window->isVisible());
}

// The lock dialog: a read lock closes the window once the user acted on
// the dialog or closed it, once; a write lock leaves the window open.
// Either way the window forgets the dialog.
void BackupPageTest::lockDialogClosing_data()
{
    QTest::addColumn<int>("lock");
    QTest::addColumn<QString>("button"); // empty: the dialog's close box
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("windowCloses");
    // The same button text opens the card page under a read lock and the upgrade page under a
    // write lock, as the "write lock, card" row shows.
    QTest::newRow("read lock, card")
        << int(Error::ReadPaymentLock) << "Change payment card" << CardLink << true;
    QTest::newRow("read lock, not now")
        << int(Error::ReadExpireLock) << "Not now" << QString() << true;
    QTest::newRow("read lock, closed")
        << int(Error::ReadPaymentLock) << QString() << QString() << true;
    QTest::newRow("write lock, card")
        << int(Error::WritePaymentLock) << "Change payment card" << UpgradeLink << false;
    QTest::newRow("write lock, closed")
        << int(Error::WriteExpireLock) << QString() << QString() << false;
}

void BackupPageTest::lockDialogClosing()
{
    QFETCH(int, lock);
    QFETCH(QString, button);
    QFETCH(QString, opened);
    QFETCH(bool, windowCloses);
    m_state->account = receivedAccount(qint64(5) << 30, Error(Error::ErrorType(lock), QString()));
    mwGui *window = makeWindow();
    // Set up before the dialog appears, so a close signal sent too early would be counted as well.
    QSignalSpy closes(window, &MainWindowInterface::windowClosedByUser);
    window->showAccountFullDialog();
    QPointer<MDialog> dialog = window->accountLockedDialog();
    QVERIFY(dialog);
    if (button.isEmpty())
        dialog->close();
    else
        QTest::mouseClick(buttonNamed(dialog, button), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
    // A pointer kept after the deletion would dangle, so the window must have let go of the dialog
    // by now.
    QVERIFY(!window->accountLockedDialog());
    QCOMPARE(m_urls.urls.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(TrayTesting::openedAddress(m_urls.urls.first()).address, QUrl(opened));
    // Pressing a button both acts on the dialog and closes it; the two together may report the
    // closing just once.
    QCOMPARE(closes.size(), windowCloses ? 1 : 0);
    QCOMPARE(window->isVisible(), !windowCloses);
}

void BackupPageTest::screenshots()
{
    auto shot = [](QWidget *widget, const QString &name) {
        return WindowTesting::saveScreenshot(widget, QStringLiteral("backuppage-") + name);
    };
    mwGui *window = makeWindow();
    QVERIFY(shot(window, QStringLiteral("empty")));

    QList<Mountpoint> folders;
    // Picked by i % 5, so Folder 1 is Scanning, Folder 4 is Paused and Folder 5 is back at
    // AllGood; ten folders show each state twice.
    const QList<Mountpoint::StatusName> statuses = {Mountpoint::AllGood,
                                                    Mountpoint::Scanning,
                                                    Mountpoint::Uploading,
                                                    Mountpoint::ScheduleWaiting,
                                                    Mountpoint::Paused};
    for (int i = 1; i <= 10; ++i) {
        Mountpoint mp = folder(i, QStringLiteral("Folder %1").arg(i), statuses.at(i % 5));
        mp.suspended = i == 5;
        mp.counts.setCount(MountpointCounts::FailedUploads, Count(i == 3 ? 4 : 0, 0));
        folders << mp;
    }
    listFolders(folders);
    QVERIFY(shot(window, QStringLiteral("ten-folders")));
    // Row 2 is Folder 3, which waits for the schedule and has 4 failed uploads: its menu shows the
    // disabled Scan as well as the separator with "Show errors".
    QVERIFY(rightClick(2, [&](QMenu *menu) {
        QVERIFY(saveWithMenu(window, menu, QStringLiteral("backuppage-menu")));
    }));

    // The window was made over the old models and has to go before they are replaced. The local
    // pointer is invalid from here until makeWindow() sets it again.
    m_window.reset();
    m_models = std::make_unique<Models>();
    listFolders({folder(1, QString(200, QLatin1Char('N'))), folder(2, QStringLiteral("Music"))});
    window = makeWindow();
    QVERIFY(shot(window, QStringLiteral("long-name")));
    QVERIFY(rightClick(0, [&](QMenu *menu) {
        QVERIFY(saveWithMenu(window, menu, QStringLiteral("backuppage-long-name-menu")));
    }));

    m_models->folders.added(folder(9, QStringLiteral("Failed"), Mountpoint::Added),
                            Error(Error::DoesNotExist, QStringLiteral("The folder is gone")));
    QTRY_COMPARE(visibleBoxes().size(), 1);
    QVERIFY(shot(visibleBoxes().first(), QStringLiteral("add-error")));
    // The next step waits for exactly one box, so this one has to be closed and gone first.
    visibleBoxes().first()->close();
    QTRY_VERIFY(visibleBoxes().isEmpty());

    select({0});
    clickButton(window->form()->pushButton_2);
    QTRY_COMPARE(visibleBoxes().size(), 1);
    QVERIFY(shot(visibleBoxes().first(), QStringLiteral("remove-question")));
    QTest::keyClick(visibleBoxes().first(), Qt::Key_Escape);
    QTRY_VERIFY(visibleBoxes().isEmpty());

    // These errors stay in the model for the locks below, where the lock dialog takes precedence
    // over them.
    for (int id = 1; id <= 3; ++id)
        m_models->uploadErrors.addErrorUpload(capacityError(id));
    window->showAccountFullDialog();
    QCOMPARE(visibleDialogs().size(), 1);
    QVERIFY(shot(visibleDialogs().first(), QStringLiteral("account-full")));
    visibleDialogs().first()->close();
    QTRY_VERIFY(visibleDialogs().isEmpty());

    // ReadBusinessLock is left out: accountDialog_data() expects no dialog for it, while the loop
    // requires one each time.
    const QList<int> locks = {Error::WritePaymentLock,
                              Error::WriteExpireLock,
                              Error::WriteBusinessLock,
                              Error::WriteBreachLock,
                              Error::ReadPaymentLock,
                              Error::ReadExpireLock};
    for (int lock : locks) {
        // The account is replaced under the same open window, which works because
        // showAccountFullDialog() goes by the account as it is at the call.
        m_state->account =
            receivedAccount(qint64(5) << 30, Error(Error::ErrorType(lock), QString()));
        window->showAccountFullDialog();
        QCOMPARE(visibleDialogs().size(), 1);
        QVERIFY(shot(visibleDialogs().first(), QStringLiteral("locked-%1").arg(lock)));
        visibleDialogs().first()->close();
        QTRY_VERIFY(visibleDialogs().isEmpty());
        // Closing the dialog of a read lock also closes the main window, so it is shown again for
        // the next lock.
        if (!window->isVisible())
            window->show();
    }
}

QTEST_MAIN(BackupPageTest)
#include "tst_backuppage.moc"
