// The dialog that asks for another backup-folder name, and the window
// manager that opens it.
#include "gui/mountpointcreatedialog.h"
#include "gui/windowmanager.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>

// Opens the dialog for a refused folder name, types into it, submits or abandons it, and checks
// what reaches the answer function. Answers plays the caller: it appends each answer to one list,
// so a missing, doubled or altered answer shows up there. A dialog from open() deletes itself once
// it is submitted or closed, which the tests see when their QPointer turns null; a test that
// leaves it open deletes it. The last test goes through the window manager instead and finds the
// dialogs among the top-level widgets.
class TestMountpointCreateDialog : public QObject
{
    Q_OBJECT

private:
    // The function from fn() keeps a pointer to this object, so an Answers has to outlive the
    // dialogs that hold its function.
    struct Answers
    {
        // The path is the one given to the dialog, the name is the cleaned input: typing Pictures
        // gives "/home/a/Photos|Pictures".
        QStringList seen; // "path|name"
        std::function<void(QString, QString)> fn()
        {
            return [this](QString path, QString name) {
                seen << path + '|' + name;
            };
        }
    };

    // Opens the dialog with the same path, refused name and reason each time, so the tests can
    // compare with fixed texts.
    static QPointer<MountpointCreateDialog> open(Answers &answers)
    {
        auto *dialog = new MountpointCreateDialog(QStringLiteral("/home/a/Photos"),
                                                  QStringLiteral("Photos"),
                                                  QStringLiteral("The name is taken"),
                                                  answers.fn());
        // The dialog does not show itself on construction here; a dialog from the window manager
        // has to be visible without this call.
        dialog->show();
        return dialog;
    }
    // The widgets are looked up by object name, which makes these names part of what the dialog
    // has to keep. An unknown name gives null, and the callers do not check for it.
    static QLineEdit *input(QWidget *dialog) { return dialog->findChild<QLineEdit *>("input"); }
    static QPushButton *button(QWidget *dialog, const char *name)
    {
        return dialog->findChild<QPushButton *>(name);
    }

private slots:
    void texts()
    {
        Answers answers;
        QPointer<MountpointCreateDialog> dialog = open(answers);
        QCOMPARE(dialog->findChild<QLabel *>("titleLabel")->text(),
                 QStringLiteral("You need to chose another name for the backupfolder"));
        QCOMPARE(dialog->findChild<QLabel *>("questionLabel")->text(),
                 QStringLiteral("The name is taken"));
        QCOMPARE(button(dialog, "submitButton")->text(), QStringLiteral("Try name"));
        QCOMPARE(button(dialog, "cancelButton")->text(), QStringLiteral("Cancel"));
        // The refused name is not filled in.
        QCOMPARE(input(dialog)->text(), QString());
        // Without a parent no other widget deletes the dialog, so it has to go by itself or by
        // hand.
        QVERIFY(!dialog->parent());
        delete dialog;
    }

    // The reason carries a folder's name from the disk or the service: shown
    // as plain text, whatever markup the name looks like.
    void reasonShownAsItIs()
    {
        const QString reason = QStringLiteral(
            "The name we attempted to use was '<b>Tom</b> &amp; <img src=\"x.png\">', but this "
            "name was already taken");
        // Checks the test's own data: a label left to detect the format would take this text for
        // rich text, so the plain format checked below makes a real difference.
        QVERIFY(Qt::mightBeRichText(reason));
        Answers answers;
        // On the stack this time, since the dialog is neither shown nor closed and so does not
        // delete itself.
        MountpointCreateDialog dialog(QStringLiteral("/home/a/x"),
                                      QStringLiteral("x"),
                                      reason,
                                      answers.fn());
        const QLabel *question = dialog.findChild<QLabel *>("questionLabel");
        QCOMPARE(question->text(), reason);
        QCOMPARE(question->textFormat(), Qt::PlainText);
    }

    // The English catalogue's texts: the submit button reads "Create".
    void englishCatalogue()
    {
        QTranslator english;
        // The path of the catalogue comes from the environment, and the test ends here if nothing
        // can be loaded from it.
        QVERIFY(english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
        // Asks the translator directly, before it is installed, for a text that belongs to the
        // manager and not to this dialog.
        QCOMPARE(english
                     .translate("MountpointManager",
                                "The name of the folder added cannot be longer then 64 characters"),
                 QStringLiteral("The name of the folder cannot be longer then 64 characters"));
        // Installed before open(), because the dialog takes its texts while it is being built.
        // Removing it straight afterwards leaves those texts as they are and spares the other
        // tests.
        QCoreApplication::installTranslator(&english);
        Answers answers;
        QPointer<MountpointCreateDialog> dialog = open(answers);
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(dialog->findChild<QLabel *>("titleLabel")->text(),
                 QStringLiteral("You need to chose a different name for the backupfolder"));
        QCOMPARE(button(dialog, "submitButton")->text(), QStringLiteral("Create"));
        QCOMPARE(button(dialog, "cancelButton")->text(), QStringLiteral("Cancel"));
        delete dialog;
    }

    void submit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("passed");
        // Blanks come off both ends first, giving "Photos /". Without the slash that is "Photos ",
        // and the last pass strips leading blanks only, so the blank before the slash survives.
        QTest::newRow("blanks, then slashes, then leading blanks") << "  Photos / "
                                                                   << "Photos ";
        // An empty name is still an answer: the dialog passes it on rather than refusing to
        // submit.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only blanks") << "   "
                                     << "";
        QTest::newRow("slashes") << "a//"
                                 << "a";
        QTest::newRow("inner blanks stay") << " my photos"
                                           << "my photos";
    }
    // The cleaned name reaches the function once; the dialog goes.
    void submit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, passed);
        Answers answers;
        QPointer<MountpointCreateDialog> dialog = open(answers);
        QTest::keyClicks(input(dialog), typed);
        // The field keeps the text as typed; it is cleaned only on submitting.
        QCOMPARE(input(dialog)->text(), typed);
        QTest::mouseClick(button(dialog, "submitButton"), Qt::LeftButton);
        QCOMPARE(answers.seen, QStringList{"/home/a/Photos|" + passed});
        // Hidden as soon as the click returns, but deleted later by the event loop, which the next
        // line waits for.
        QVERIFY(dialog->isHidden());
        QTRY_VERIFY(dialog.isNull());
        // Counted again after the deletion, which must not bring a second answer.
        QCOMPARE(answers.seen.size(), 1);
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Ctrl+W") << "ctrlw";
        QTest::newRow("window close") << "close";
    }
    // Every other way out drops the request.
    void closing()
    {
        QFETCH(QString, how);
        Answers answers;
        QPointer<MountpointCreateDialog> dialog = open(answers);
        // A name is typed first, so an answer sent by mistake could not pass unnoticed as an empty
        // one.
        QTest::keyClicks(input(dialog), QStringLiteral("Pictures"));
        if (how == "cancel") {
            QTest::mouseClick(button(dialog, "cancelButton"), Qt::LeftButton);
        } else if (how == "ctrlw") {
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
        } else {
            QVERIFY(dialog->close());
        }
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(answers.seen, QStringList());
    }

    // Minimising the window hides it without closing it: the dialog and the
    // request stay, and a submit after the window comes back still answers.
    void minimisedStays()
    {
        Answers answers;
        QPointer<MountpointCreateDialog> dialog = open(answers);
        QTest::keyClicks(input(dialog), QStringLiteral("Pictures"));
        dialog->setWindowState(Qt::WindowMinimized);
        QVERIFY(dialog->isMinimized());
        // Carries out any deletion that minimising might have scheduled; without this the next
        // check would pass too early.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog.isNull());
        dialog->setWindowState(Qt::WindowNoState);
        QTest::mouseClick(button(dialog, "submitButton"), Qt::LeftButton);
        QCOMPARE(answers.seen, QStringList{"/home/a/Photos|Pictures"});
        QTRY_VERIFY(dialog.isNull());
    }

    // The limit works while typing: of 251 letters the last is not taken. The text has no blanks
    // or slashes, so the cleaning on submit plays no part.
    void at_most_250_characters()
    {
        Answers answers;
        QPointer<MountpointCreateDialog> dialog = open(answers);
        QTest::keyClicks(input(dialog), QString(251, 'n'));
        QCOMPARE(input(dialog)->text(), QString(250, 'n'));
        delete dialog;
    }

    // The window manager opens one dialog per request, without a parent.
    void windowManagerOpensOne()
    {
        // Opening these dialogs has to work without any of the six objects the window manager is
        // built with.
        WindowManager windows(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        Answers answers;
        windows.mountpoint_new_name("/a", "A", "taken", answers.fn());
        windows.mountpoint_new_name("/b", "B", "taken", answers.fn());
        QList<MountpointCreateDialog *> open;
        // Dialogs without a parent are top-level widgets. One left over from an earlier test would
        // be counted here too, which is why those tests delete theirs or wait until it is gone.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<MountpointCreateDialog *>(widget))
                open << dialog;
        }
        QCOMPARE(open.size(), 2);
        for (MountpointCreateDialog *dialog : open) {
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->parent());
            QTest::keyClicks(input(dialog), "X");
            // Deletion is deferred, so the plain pointers in the list stay valid while the loop
            // runs.
            QTest::mouseClick(button(dialog, "submitButton"), Qt::LeftButton);
        }
        // topLevelWidgets() promises no order, so the answers are sorted before they are compared.
        answers.seen.sort();
        QCOMPARE(answers.seen, (QStringList{"/a|X", "/b|X"}));
    }
};

QTEST_MAIN(TestMountpointCreateDialog)
#include "tst_mountpointcreatedialog.moc"
