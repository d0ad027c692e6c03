// The sync engine's questions to the user on the offscreen platform: the
// held mass removal answered in its box or from the tray's menu (each answer
// followed by a notice of what sync does), the tray's menu open and listing
// the question once while the box is up, its box closed without an answer
// (asked again from the menu and after a while, sync still shown as
// waiting), taken back by the engine or replaced, and a mount folder that is
// away, told once and said gone.
#include "foundation/settings/mwsettings.h"
#include "gui/tray/syncquestions.h"
#include "gui/tray/systemtray.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

class TestSyncQuestions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void removalAnswers_data();
    void removalAnswers();
    void trayMenuWhileTheBoxIsUp();
    void closedBoxAsksAgain_data();
    void closedBoxAsksAgain();
    void closedBoxComesBack();
    void withdrawnAndReplaced();
    void awayFolder();
    void awayFolderToldOnce();

private:
    QTranslator m_catalogue;
};

namespace {

const QString Waits = QStringLiteral("Sync waits for your answer");

// A tray after set-up, connected, scanned and running, following the
// questions.
void bringUp(MWSystemTray &tray, SyncQuestions &questions)
{
    tray.SetupCompleted();
    tray.NetConnected();
    tray.setScannerIdle(true);
    tray.setRunState(1);
    tray.setSyncQuestions(&questions);
}

// The entry of the tray's menu that opens the question's own menu, and the
// action of that menu with the text; null when not in the menu.
QAction *trayEntry(MWSystemTray &tray, const QString &title)
{
    const QList<QAction *> actions = tray.menu()->actions();
    for (QAction *action : actions) {
        if (action->menu() && action->text() == title)
            return action;
    }
    return nullptr;
}

// How many entries of the tray's menu, shown or not, read the text.
int entriesReading(MWSystemTray &tray, const QString &text)
{
    int count = 0;
    const QList<QAction *> actions = tray.menu()->actions();
    for (QAction *action : actions)
        count += action->isVisible() && action->text() == text ? 1 : 0;
    return count;
}

QAction *trayCommand(MWSystemTray &tray, const QString &title, const QString &text)
{
    QAction *entry = trayEntry(tray, title);
    if (!entry)
        return nullptr;
    const QList<QAction *> actions = entry->menu()->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

void TestSyncQuestions::initTestCase()
{
    QVERIFY(m_catalogue.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QVERIFY(QCoreApplication::installTranslator(&m_catalogue));
}

void TestSyncQuestions::init()
{
    MWSettings::instance()->setSyncAwayTold(QVariantMap());
}

// Answered in the box or from the tray's menu, the answer goes out once
// with its side, a notice says what sync does now, and the question leaves
// the box, the menu and the tray's status. While it waits the tray's menu
// says so once: its own entry, no grey line under it; the tooltip too.
void TestSyncQuestions::removalAnswers_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<bool>("atService");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("notice");

    for (const bool fromMenu : {false, true}) {
        const char *by = fromMenu ? "tray menu" : "box";
        QTest::addRow("%s, keep and upload again", by)
            << fromMenu << false << false << QStringLiteral("Keep and upload again")
            << QStringLiteral("Uploading the 40 files again.");
        QTest::addRow("%s, remove", by) << fromMenu << false << true << QStringLiteral("Remove")
                                        << QStringLiteral("Moving the 40 files to the trash.");
        QTest::addRow("%s, download again", by)
            << fromMenu << true << false << QStringLiteral("Download again")
            << QStringLiteral("Downloading the 40 missing files again.");
        QTest::addRow("%s, delete at the service", by)
            << fromMenu << true << true << QStringLiteral("Delete at the service")
            << QStringLiteral("Deleting the 40 files at the service as well.");
    }
}

void TestSyncQuestions::removalAnswers()
{
    QFETCH(bool, fromMenu);
    QFETCH(bool, atService);
    QFETCH(bool, remove);
    QFETCH(QString, button);
    QFETCH(QString, notice);

    MWSystemTray tray;
    SyncQuestions questions;
    bringUp(tray, questions);
    QVERIFY(tray.line1()->text() != Waits);
    QSignalSpy answered(&questions, &SyncQuestions::removalAnswered);
    // By name: a build without the notice fails here rather than compiling
    // the check away.
    QSignalSpy noticed(&questions, SIGNAL(answerNotice(QString, QString)));
    QVERIFY(noticed.isValid());

    questions.askAboutRemoval(5, atService, 40, 50);
    QVERIFY(questions.isWaiting());
    QPointer<QMessageBox> box = questions.removalBox();
    QVERIFY(box && box->isVisible());
    QVERIFY2(box->text().contains(QStringLiteral("40 of the 50 files")), qPrintable(box->text()));
    QCOMPARE(tray.iconKind(), int(MTray::TrayIcon::Attention));
    QVERIFY(trayEntry(tray, Waits));
    QCOMPARE(entriesReading(tray, Waits), 1);
    QVERIFY(!tray.menu()->actions().contains(tray.line1()));
    QVERIFY2(tray.toolTip().endsWith(Waits), qPrintable(tray.toolTip()));
    QCOMPARE(noticed.size(), 0);

    if (fromMenu) {
        QAction *command = trayCommand(tray, Waits, button);
        QVERIFY(command);
        command->trigger();
    } else {
        QAbstractButton *clicked = questions.removalButton(remove);
        QVERIFY(clicked);
        QCOMPARE(clicked->text(), button);
        clicked->click();
    }
    QCOMPARE(answered.size(), 1);
    QCOMPARE(answered.first(), (QList<QVariant>{quint64(5), atService, remove}));
    QCOMPARE(noticed.size(), 1);
    QCOMPARE(noticed.first(), (QList<QVariant>{QStringLiteral("Sync goes on"), notice}));
    QVERIFY(!questions.isWaiting());
    QTRY_VERIFY(!box);
    QVERIFY(!trayEntry(tray, Waits));
    QCOMPARE(entriesReading(tray, Waits), 0);
    QVERIFY(tray.menu()->actions().contains(tray.line1()));
    QVERIFY(!tray.toolTip().contains(Waits));
    // A second answer has no question to go to.
    QVERIFY(!questions.removalEntry(remove));
    QCOMPARE(answered.size(), 1);
    QCOMPARE(noticed.size(), 1);
}

// While the question's box is up nothing else is blocked: a modal box keeps
// the desktop's clicks from the tray's icon, and its menu, which the box
// offers for the answer, would not open. The menu opens, lists the question
// once, and answers it through its own entries; the away folder's box
// blocks nothing either.
void TestSyncQuestions::trayMenuWhileTheBoxIsUp()
{
    MWSystemTray tray;
    SyncQuestions questions;
    bringUp(tray, questions);
    QSignalSpy answered(&questions, &SyncQuestions::removalAnswered);
    questions.askAboutRemoval(3, true, 120, 214);
    QPointer<QMessageBox> box = questions.removalBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    QMenu *menu = tray.menu();
    menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QCOMPARE(entriesReading(tray, Waits), 1);
    QAction *entry = trayEntry(tray, Waits);
    QVERIFY(entry && entry->isEnabled());
    // Its submenu by the keys a user takes: to the entry, Right, down to
    // "Download again" (past "Show the question..." and a line), Return.
    menu->setActiveAction(entry);
    QTest::keyClick(menu, Qt::Key_Right);
    QMenu *answers = entry->menu();
    QTRY_VERIFY(answers->isVisible());
    QTest::keyClick(answers, Qt::Key_Down);
    QCOMPARE(answers->activeAction(), questions.removalEntry(false));
    QTest::keyClick(answers, Qt::Key_Return);
    QTRY_COMPARE(answered.size(), 1);
    QCOMPARE(answered.first(), (QList<QVariant>{quint64(3), true, false}));
    QTRY_VERIFY(!box);
    menu->hide();

    questions.folderAway(QStringLiteral("/home/u/Sync/drive"), 4);
    QPointer<QMessageBox> away = questions.folderBox(QStringLiteral("/home/u/Sync/drive"));
    QVERIFY(away);
    QVERIFY(QTest::qWaitForWindowExposed(away));
    QCOMPARE(QGuiApplication::modalWindow(), nullptr);
    away->close();
}

// A box closed without an answer (its own button, Escape, the window's
// close) answers nothing: sync still waits, the tray says so, and its menu
// shows the question again.
void TestSyncQuestions::closedBoxAsksAgain_data()
{
    QTest::addColumn<int>("how");

    QTest::newRow("ask me later") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("window closed") << 2;
}

void TestSyncQuestions::closedBoxAsksAgain()
{
    QFETCH(int, how);

    MWSystemTray tray;
    SyncQuestions questions;
    bringUp(tray, questions);
    QSignalSpy answered(&questions, &SyncQuestions::removalAnswered);
    questions.askAboutRemoval(1, false, 12, 12);
    QPointer<QMessageBox> box = questions.removalBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    if (how == 0) {
        const QList<QAbstractButton *> buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            if (button->text() == QLatin1String("Ask me later"))
                button->click();
        }
    } else if (how == 1) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else {
        box->close();
    }
    QTRY_VERIFY(!box);
    QVERIFY(!questions.removalBox());
    QCOMPARE(answered.size(), 0);
    QVERIFY(questions.isWaiting());
    QCOMPARE(entriesReading(tray, Waits), 1);
    QVERIFY(tray.toolTip().endsWith(Waits));

    QAction *again = trayCommand(tray, Waits, QStringLiteral("Show the question..."));
    QVERIFY(again);
    again->trigger();
    QVERIFY(questions.removalBox() && questions.removalBox()->isVisible());
    questions.removalButton(false)->click();
    QCOMPARE(answered.size(), 1);
}

// "Ask me later" asks again after a while, by itself: with no tray the
// box is the only sign that sync waits.
void TestSyncQuestions::closedBoxComesBack()
{
    SyncQuestions questions;
    questions.setAskAgainMs(50);
    QSignalSpy answered(&questions, &SyncQuestions::removalAnswered);
    questions.askAboutRemoval(2, true, 150, 150);
    QPointer<QMessageBox> box = questions.removalBox();
    QVERIFY(box);
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == QLatin1String("Ask me later"))
            button->click();
    }
    QTRY_VERIFY(!box);
    QTRY_VERIFY(questions.removalBox() && questions.removalBox()->isVisible());
    QVERIFY(questions.removalBox()->text().contains(QStringLiteral("150 of the 150 files")));
    QCOMPARE(answered.size(), 0);
    questions.removalButton(false)->click();
    QCOMPARE(answered.size(), 1);
}

// The engine takes its question back when its plan is gone: box, menu entry
// and the tray's waiting go, nothing answered. Taking back another question
// does nothing; a new question replaces the one waiting (one box, one
// entry), and only its answer goes out.
void TestSyncQuestions::withdrawnAndReplaced()
{
    MWSystemTray tray;
    SyncQuestions questions;
    bringUp(tray, questions);
    QSignalSpy answered(&questions, &SyncQuestions::removalAnswered);
    questions.askAboutRemoval(7, false, 40, 50);
    QPointer<QMessageBox> first = questions.removalBox();
    QVERIFY(first);
    questions.withdrawRemoval(6);
    QVERIFY(questions.isWaiting());
    QCOMPARE(entriesReading(tray, Waits), 1);
    questions.withdrawRemoval(7);
    QVERIFY(!questions.isWaiting());
    QTRY_VERIFY(!first);
    QVERIFY(!trayEntry(tray, Waits));
    QCOMPARE(entriesReading(tray, Waits), 0);
    QCOMPARE(answered.size(), 0);

    questions.askAboutRemoval(8, false, 40, 50);
    QPointer<QMessageBox> old = questions.removalBox();
    questions.askAboutRemoval(9, true, 120, 130);
    QTRY_VERIFY(!old);
    QVERIFY(questions.removalBox()->text().contains(QStringLiteral("120 of the 130 files")));
    QCOMPARE(entriesReading(tray, Waits), 1);
    trayCommand(tray, Waits, QStringLiteral("Delete at the service"))->trigger();
    QCOMPARE(answered.size(), 1);
    QCOMPARE(answered.first(), (QList<QVariant>{quint64(9), true, true}));
}

// A mount folder away is told in a box with its files, once for each
// count, and stays in the tray's menu (sync itself does not wait) until it
// is back or the user says it is gone.
void TestSyncQuestions::awayFolder()
{
    MWSystemTray tray;
    SyncQuestions questions;
    bringUp(tray, questions);
    QSignalSpy gone(&questions, &SyncQuestions::folderGone);
    const QString drive = QStringLiteral("/home/u/Sync/drive");
    const QString stick = QStringLiteral("/home/u/Sync/stick");
    const QString driveTitle = QStringLiteral("Folder not available: ") + drive;
    const QString sayGone = QStringLiteral("It is gone: delete its files at the service");

    questions.folderAway(drive, 3);
    QPointer<QMessageBox> box = questions.folderBox(drive);
    QVERIFY(box && box->isVisible());
    QVERIFY2(box->text().contains(drive), qPrintable(box->text()));
    QVERIFY2(box->informativeText().startsWith(QStringLiteral("Its 3 file")),
             qPrintable(box->informativeText()));
    QVERIFY(trayEntry(tray, driveTitle));
    QVERIFY(!questions.isWaiting());
    QVERIFY(tray.line1()->text() != Waits);
    QCOMPARE(entriesReading(tray, Waits), 0);
    box->close();
    QTRY_VERIFY(!box);

    // The same count is not told again; another one is.
    questions.folderAway(drive, 3);
    QVERIFY(!questions.folderBox(drive));
    questions.folderAway(drive, 5);
    QVERIFY(questions.folderBox(drive));
    QVERIFY(questions.folderBox(drive)->informativeText().startsWith(QStringLiteral("Its 5 file")));

    // Back by itself: the entry goes, nothing said.
    questions.folderAway(stick, 1);
    QVERIFY(trayEntry(tray, QStringLiteral("Folder not available: ") + stick));
    questions.folderBack(stick);
    QVERIFY(!trayEntry(tray, QStringLiteral("Folder not available: ") + stick));
    QCOMPARE(gone.size(), 0);

    // Said gone from the menu.
    QAction *command = trayCommand(tray, driveTitle, sayGone);
    QVERIFY(command);
    command->trigger();
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.first().at(0).toString(), drive);
    QVERIFY(!trayEntry(tray, driveTitle));
    QTRY_VERIFY(!questions.folderBox(drive));
    QVERIFY(!questions.goneEntry(drive));
}

// An away folder is told once, also across program starts: a later start
// or run shows its entry and no box, as does a small change of its count;
// a count changed by more than a tenth is told, and so is the folder gone
// away again after it was back, also while sync was stopped. Sync
// stopped, the entries go until the next run reports them.
void TestSyncQuestions::awayFolderToldOnce()
{
    const QString drive = QStringLiteral("/home/u/Sync/drive");
    const QString title = QStringLiteral("Folder not available: ") + drive;
    {
        SyncQuestions questions;
        questions.folderAway(drive, 30);
        QVERIFY(questions.folderBox(drive));
    }
    MWSystemTray tray;
    SyncQuestions questions;
    bringUp(tray, questions);
    questions.folderAway(drive, 30);
    QVERIFY(trayEntry(tray, title));
    QVERIFY(!questions.folderBox(drive));
    questions.folderAway(drive, 33);
    QVERIFY(!questions.folderBox(drive));
    questions.folderAway(drive, 34);
    QPointer<QMessageBox> box = questions.folderBox(drive);
    QVERIFY(box);
    QVERIFY(box->informativeText().startsWith(QStringLiteral("Its 34 file")));
    box->close();
    QTRY_VERIFY(!box);

    questions.awayFoldersUnknown();
    QVERIFY(!trayEntry(tray, title));
    questions.folderAway(drive, 34);
    QVERIFY(trayEntry(tray, title));
    QVERIFY(!questions.folderBox(drive));

    questions.folderBack(drive);
    QVERIFY(!trayEntry(tray, title));
    questions.folderAway(drive, 34);
    QVERIFY(questions.folderBox(drive));
    QVERIFY(trayEntry(tray, title));
    questions.folderBox(drive)->close();

    // A run's first report without it: back while sync was stopped; told
    // again when it goes again. One still away stays told.
    const QString stick = QStringLiteral("/home/u/Sync/stick");
    questions.folderAway(stick, 2);
    QTRY_VERIFY(!questions.folderBox(drive));
    questions.awayFoldersUnknown();
    questions.awayFoldersKnown({stick});
    questions.folderAway(stick, 2);
    QVERIFY(!questions.folderBox(stick));
    questions.awayFoldersKnown({});
    QVERIFY(!trayEntry(tray, QStringLiteral("Folder not available: ") + stick));
    questions.folderAway(drive, 34);
    QVERIFY(questions.folderBox(drive));
}

QTEST_MAIN(TestSyncQuestions)
#include "tst_syncquestions.moc"
