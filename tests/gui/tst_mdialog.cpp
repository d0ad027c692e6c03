// The program's own message dialog: its buttons, their flags, its closing
// and deletion, its size, its link and screenshots.
#include "gui/mdialog.h"
#include "gui/windowtesting.h"
#include "support/urlrecorder.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace {

// What the buttons' actions and the dialog did, in order.
struct Record
{
    // Button actions and the closed() handler that open() connects write to this one list, so
    // comparing it also checks which of them came first.
    QStringList events;
    // The returned function keeps the address of this Record and its own copy of the name. The
    // Record therefore has to stay alive and in place for as long as a dialog may still run the
    // function.
    std::function<void()> action(const QString &name)
    {
        return [this, name] {
            events << name;
        };
    }
};

// Takes only the direct children of the widget named buttonWidget, in child order, which
// buttonOrder() compares by position. The result of findChild() is used unchecked, so that object
// name has to exist in the dialog.
QList<QPushButton *> buttons(MDialog *dialog)
{
    return dialog->findChild<QWidget *>(QStringLiteral("buttonWidget"))
        ->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
}

// The first button whose text matches exactly wins, and no match gives null. The tests click the
// result without a check, so the text they pass has to be one they gave to open().
QPushButton *button(MDialog *dialog, const QString &text)
{
    for (QPushButton *candidate : buttons(dialog)) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Adds the whole list before the single createButtons() call. There is no show() here: form()
// checks that the dialog is already visible when this returns. The caller deletes the dialog
// unless the dialog closes and deletes itself, in which case the QPointer turns null.
QPointer<MDialog> open(Record &record,
                       const QList<MDialog::Button> &list,
                       const QString &text = QStringLiteral("Your account is full."))
{
    QPointer<MDialog> dialog = new MDialog(QStringLiteral("Account full"), text);
    // Connected before any button exists, so no closing can be missed. The handler writes to the
    // caller's Record for as long as the dialog lives.
    QObject::connect(dialog, &MDialog::closed, [&record] { record.events << "closed"; });
    for (const MDialog::Button &entry : list)
        dialog->addButton(entry);
    dialog->createButtons();
    return dialog;
}

// True once the dialog has been deleted by its own deleteLater().
bool deleted(const QPointer<MDialog> &dialog)
{
    // Deferred deletions normally wait for the event loop, which the test function is not running
    // at this point, so they are sent by hand. The null receiver means every object with a pending
    // deletion, not just this dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

} // namespace

// Each test opens dialogs of its own through open(). The tests of clicks and closing compare
// Record::events with the expected sequence, then ask deleted() whether the dialog has gone. Where
// the dialog is expected to stay, the test deletes it at its end.
class TestMDialog : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        Record record;
        // The empty list covers a dialog without a single button.
        QPointer<MDialog> dialog = open(record, {});
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->objectName(), QStringLiteral("MDialog"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // The title passed to the constructor appears in the first label only; the window's own
        // title stays empty.
        QCOMPARE(dialog->windowTitle(), QString());
        QCOMPARE(dialog->width(), 600);
        QCOMPARE(dialog->findChild<QLabel *>("label")->text(), QStringLiteral("Account full"));
        QCOMPARE(dialog->findChild<QLabel *>("label_2")->text(),
                 QStringLiteral("Your account is full."));
        // A label without a picture would return a null pixmap of size 0 by 0, which the next
        // comparison catches.
        const QPixmap icon = dialog->findChild<QLabel *>("label_3")->pixmap(Qt::ReturnByValue);
        QCOMPARE(icon.size(), QSize(80, 80));
        delete dialog;
    }

    // The buttons sit on the right, in the order they were added.
    void buttonOrder()
    {
        Record record;
        QPointer<MDialog> dialog = open(record,
                                        {{"Upgrade", record.action("upgrade"), 0},
                                         {"Later", record.action("later"), 0},
                                         {"Close", record.action("close"), 0}});
        // The positions compared below mean something only after the layout has run, which showing
        // the window brings about.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QList<QPushButton *> row = buttons(dialog);
        QCOMPARE(row.size(), 3);
        QCOMPARE(row[0]->text(), QStringLiteral("Upgrade"));
        QCOMPARE(row[1]->text(), QStringLiteral("Later"));
        QCOMPARE(row[2]->text(), QStringLiteral("Close"));
        // right() is the last pixel inside a rectangle, so a strict comparison with the next
        // left() rules out any overlap.
        QVERIFY(row[0]->geometry().right() < row[1]->geometry().left());
        QVERIFY(row[1]->geometry().right() < row[2]->geometry().left());
        // The 1 subtracted below turns right(), a pixel index, into a count. In a bar 600 wide
        // whose last button ends at pixel 587, 600 - 587 - 1 leaves 12 free pixels.
        const QWidget *bar = row[0]->parentWidget();
        // Right-aligned: the last button ends at the bar's margin, the
        // space on the left is the spacer's.
        QCOMPARE(bar->width() - row[2]->geometry().right() - 1, 12);
        // In a left-aligned row the first button would start near the left edge, so this shows
        // which side has the free space.
        QVERIFY(row[0]->geometry().left() > bar->width() / 3);
        QCOMPARE(record.events, QStringList());
        delete dialog;
    }

    // Flag 4 gives its button the keyboard focus; the Space key then clicks it.
    void focus()
    {
        Record record;
        QPointer<MDialog> dialog =
            open(record,
                 {{"Upgrade", record.action("upgrade"), 0},
                  {"Close", record.action("close"), MDialog::Button::TakeFocus},
                  {"Help", record.action("help"), 0}});
        // QWidget::focusWidget() names the child that would receive the focus even while the
        // window is inactive. The application-wide call further down needs the active window,
        // hence the activation in between.
        QCOMPARE(dialog->focusWidget(), button(dialog, "Close"));
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_COMPARE(QApplication::focusWidget(), button(dialog, "Close"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(record.events, QStringList{"close"});
        // This button lacks flag 2, so its click runs the action and leaves the dialog open.
        QVERIFY(!deleted(dialog));
        delete dialog;
    }

    // The flags combine as bits: 6 is 2 and 4 together. The stays column says whether the dialog
    // has to outlive the click.
    void clicks_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("stays");
        QTest::newRow("flag 0: the action, the dialog stays")
            << 0 << true << QStringList{"action"} << true;
        QTest::newRow("flag 2: the action, then closed")
            << 2 << true << QStringList{"action", "closed"} << false;
        QTest::newRow("flags 2 and 4: the action, then closed")
            << 6 << true << QStringList{"action", "closed"} << false;
        QTest::newRow("flag 2 without an action: only closed")
            << 2 << false << QStringList{"closed"} << false;
        QTest::newRow("flag 0 without an action: nothing") << 0 << false << QStringList{} << true;
    }
    // What a click does with each flag; closed() comes once, after the action.
    void clicks()
    {
        QFETCH(int, flags);
        QFETCH(bool, withAction);
        QFETCH(QStringList, events);
        QFETCH(bool, stays);
        Record record;
        // An empty std::function stands for a button without an action. Calling one would throw,
        // so the dialog has to test it first.
        const std::function<void()> action =
            withAction ? record.action("action") : std::function<void()>();
        QPointer<MDialog> dialog = open(record, {{"Go", action, flags}});
        QTest::mouseClick(button(dialog, "Go"), Qt::LeftButton);
        // Compared before deferred deletions are sent: the action and closed() both have to come
        // during the click itself.
        QCOMPARE(record.events, events);
        QCOMPARE(!deleted(dialog), stays);
        // The second look shows that the deletion adds no further closed().
        QCOMPARE(record.events, events);
        if (stays) {
            QVERIFY(dialog->isVisible());
            QTest::mouseClick(button(dialog, "Go"), Qt::LeftButton);
            // A dialog that stays answers again: one "action" becomes two, and an empty list stays
            // empty.
            QCOMPARE(record.events, events + events);
            delete dialog;
        }
    }

    // An action that closes the dialog itself, on a button that closes it
    // too: closed() still comes once.
    void actionCloses()
    {
        Record record;
        // Declared ahead of the assignment because the action captures it by reference and reads
        // it only when clicked, after open() has filled it in.
        QPointer<MDialog> dialog;
        dialog = open(record,
                      {{"Go",
                        [&] {
                            record.events << "action";
                            dialog->close();
                        },
                        2}});
        QTest::mouseClick(button(dialog, "Go"), Qt::LeftButton);
        // Deletion is deferred, so the object still exists when the action returns and the
        // button's own closing follows.
        QVERIFY(deleted(dialog));
        QCOMPARE(record.events, (QStringList{"action", "closed"}));
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close box") << "close";
        QTest::newRow("Ctrl+W") << "ctrlw";
    }
    // Closing the window runs no action: closed() once, then deletion.
    void closing()
    {
        QFETCH(QString, how);
        Record record;
        // Both buttons have actions and flag 2, so an action wrongly run by closing the window
        // would show up in the events.
        QPointer<MDialog> dialog =
            open(record,
                 {{"Upgrade", record.action("upgrade"), 2}, {"Close", record.action("close"), 6}});
        if (how == "close") {
            QVERIFY(dialog->close());
        } else {
            // A keyboard shortcut takes effect only in the active window.
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
        }
        QVERIFY(deleted(dialog));
        QCOMPARE(record.events, QStringList{"closed"});
    }

    // A six-line message makes the dialog taller; it stays 600 pixels wide.
    void height()
    {
        Record record;
        // Both dialogs are open at once although each is application modal; only their sizes are
        // read, so the blocked input does not matter.
        QPointer<MDialog> oneLine = open(record, {{"Ok", {}, 2}});
        QPointer<MDialog> sixLines =
            open(record, {{"Ok", {}, 2}}, QStringLiteral("One\nTwo\nThree\nFour\nFive\nSix"));
        QCOMPARE(oneLine->width(), 600);
        QCOMPARE(sixLines->width(), 600);
        QVERIFY2(sixLines->height() > oneLine->height(),
                 qPrintable(QStringLiteral("%1 against %2")
                                .arg(sixLines->height())
                                .arg(oneLine->height())));
        delete oneLine;
        delete sixLines;
    }

    // A link in the message goes to the desktop services.
    void link()
    {
        TestSupport::UrlRecorder recorder;
        // Handlers are registered per scheme, so https addresses reach the recorder's open slot
        // instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        Record record;
        QPointer<MDialog> dialog =
            open(record,
                 {{"Ok", {}, 2}},
                 QStringLiteral(
                     "Upgrade on <a href=\"https://portal.example.invalid/account/upgrade\">"
                     "the portal</a> to add room."));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The label opens the link itself and emits no linkActivated.
        QVERIFY(!WindowTesting::clickLink(dialog->findChild<QLabel *>("label_2"), [&recorder] {
                     return !recorder.urls.isEmpty();
                 }).isNull());
        // Done before the comparisons, since a failing QCOMPARE returns from the function at once
        // and would skip it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.urls,
                 QList<QUrl>{
                     QUrl(QStringLiteral("https://portal.example.invalid/account/upgrade"))});
        // Following the link neither closes the dialog nor runs a button's action.
        QCOMPARE(record.events, QStringList());
        delete dialog;
    }

    // Pictures for a person to look at.
    void screenshots()
    {
        Record record;
        // The link makes this rich text, where a plain newline counts as a blank, so the lines are
        // parted by break elements.
        const QString six = QStringLiteral(
            "Your account has reached its storage limit.<br>No new files are backed up.<br>"
            "Files already backed up are safe.<br>Remove files or folders from the backup,<br>"
            "or <a href=\"https://portal.example.invalid/account/upgrade\">upgrade your "
            "account</a>.<br>Backup resumes on its own once there is room.");
        const struct
        {
            const char *name;
            QList<MDialog::Button> buttons;
            QString text;
        } shots[] = {
            {"mdialog-one-button", {{"Close", {}, 6}}, QStringLiteral("Your account is full.")},
            {"mdialog-three-buttons",
             {{"Upgrade", {}, 6}, {"Remind me later", {}, 2}, {"Close", {}, 2}},
             QStringLiteral("Your account is full.")},
            {"mdialog-six-lines-and-link", {{"Upgrade", {}, 6}, {"Close", {}, 2}}, six},
        };
        // One Record serves the dialogs in turn, as nothing is clicked and its events are not
        // compared.
        for (const auto &shot : shots) {
            QPointer<MDialog> dialog = open(record, shot.buttons, shot.text);
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QVERIFY(WindowTesting::saveScreenshot(dialog, QString::fromLatin1(shot.name)));
            delete dialog;
        }
    }
};

// Creates the QApplication that widgets need, then runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestMDialog)
#include "tst_mdialog.moc"
