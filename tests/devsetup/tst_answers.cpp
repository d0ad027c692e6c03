// The development set-up helper's questions: the folder choice (standard
// names or absolute paths, anything else refused with a line that names it
// and what is accepted) and the terminal, where a password is read without
// echo, the echo comes back, and the end of input is a cancel; the window's
// folder dialog.
#include "devsetup/folderchoice.h"
#include "devsetup/setupwindow.h"
#include "devsetup/terminalprompt.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace DevSetup;

namespace {

// What the terminal shows until `until` appears (or 10 s pass).
QByteArray readUntil(int master, const QByteArray &until)
{
    // Returns whatever was read even on a timeout, so callers check the text themselves. Bytes
    // that arrive in the same chunk after `until` are returned too and are gone for the next call.
    QByteArray shown;
    QElapsedTimer timer;
    timer.start();
    while (!shown.contains(until) && timer.elapsed() < 10000) {
        // select() overwrites the set, so it is rebuilt on each pass. The 50 ms wait lets the loop
        // look at the 10 s limit even when the terminal stays silent.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(master, &ready);
        timeval wait{0, 50000};
        if (::select(master + 1, &ready, nullptr, nullptr, &wait) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, int(got));
    }
    return shown;
}

} // namespace

// Qt Test runs initTestCase() first, then the slots in the order declared, with folderChoice()
// once for each row of folderChoice_data(). The terminal tests play the user on the master side of
// a pseudo-terminal while the prompt works on the slave side.
class AnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folderChoice_data();
    void folderChoice();
    void passwordWithoutEcho();
    void endOfInputCancels();
    void addFolderStartsAtHome();

private:
    QTemporaryDir m_other;
};

// Makes the folders that the rows expect to exist. Desktop is left out on purpose: the "a standard
// folder not made" row needs it to be missing from the home folder.
void AnswersTest::initTestCase()
{
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents")));
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Pictures")));
    QVERIFY(QDir().mkpath(m_other.path() + QStringLiteral("/my stuff")));
}

void AnswersTest::folderChoice_data()
{
    const QString home = QDir::homePath();
    // The space in the name shows that entries are split at colons only.
    const QString other = m_other.path() + QStringLiteral("/my stuff");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing: documents")
        << QString() << QStringList{home + QStringLiteral("/Documents")} << QString();
    QTest::newRow("standard names and a path") << QStringLiteral("documents:pictures:") + other
                                               << QStringList{home + QStringLiteral("/Documents"),
                                                              home + QStringLiteral("/Pictures"),
                                                              other}
                                               << QString();
    const QString accepted = QStringLiteral(
        ": give a standard folder (documents, pictures, desktop) or an absolute path");
    // Standard names are matched with their case, so "Documents" is refused while "documents" is
    // taken.
    QTest::newRow("capital letter") << QStringLiteral("Documents") << QStringList()
                                    << QStringLiteral("Unknown folder \"Documents\"") + accepted;
    // One bad entry refuses the whole text: no path is expected, although "documents" before it is
    // valid.
    QTest::newRow("relative path") << QStringLiteral("documents:my stuff") << QStringList()
                                   << QStringLiteral("Unknown folder \"my stuff\"") + accepted;
    // An absolute path has an accepted form, so a missing one gets the other message, with the
    // full path in it.
    QTest::newRow("missing folder")
        << other + QStringLiteral("/gone") << QStringList()
        << QStringLiteral("No such folder: ") + other + QStringLiteral("/gone");
    QTest::newRow("a standard folder not made")
        << QStringLiteral("desktop") << QStringList()
        << QStringLiteral("No such folder: ") + home + QStringLiteral("/Desktop");
}

void AnswersTest::folderChoice()
{
    QFETCH(QString, text);
    QFETCH(QStringList, paths);
    QFETCH(QString, error);
    QString refused;
    const QList<ChosenFolder> folders = chooseFolders(text, &refused);
    // QString compares null and empty as equal, so rows without an error pass whether or not
    // chooseFolders() touches `refused`.
    QCOMPARE(refused, error);
    QStringList chosen;
    for (const ChosenFolder &folder : folders) {
        chosen << folder.path;
        // The name must be the last part of the path, for example "Pictures" for
        // "/home/x/Pictures".
        QCOMPARE(folder.name, folder.path.section(QLatin1Char('/'), -1));
    }
    QCOMPARE(chosen, paths);
}

void AnswersTest::passwordWithoutEcho()
{
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    TerminalPrompt prompt(slave, true);
    QString answer;
    bool answered = false;
    // ask() blocks until a line is typed, so it runs on a thread of its own while this one types.
    // `answer` and `answered` are shared by reference and may be read only after join().
    std::thread asking([&] { answered = prompt.ask(QStringLiteral("Password: "), &answer, true); });
    // Typing starts only once the prompt is out. This read also takes the prompt off the master,
    // so the later one sees just what follows it.
    const QByteArray before = readUntil(master, "Password: ");
    QVERIFY(before.contains("Password: "));
    // Ten bytes: nine characters of password and the newline that completes the line.
    QVERIFY(::write(master, "s3cret pw\n", 10) == 10);
    asking.join();
    QVERIFY(answered);
    QCOMPARE(answer, QStringLiteral("s3cret pw"));
    // The line ends on the terminal, the password does not show.
    const QByteArray after = readUntil(master, "\n");
    QVERIFY2(!after.contains("s3cret"), after.constData());
    termios mode{};
    // Both ends of the pseudo-terminal share one set of modes, so asking the master tells what
    // ask() left on the slave.
    QVERIFY(::tcgetattr(master, &mode) == 0);
    QVERIFY(mode.c_lflag & ECHO);

    // A plain question shows what is typed.
    std::thread plain([&] { answered = prompt.ask(QStringLiteral("User: "), &answer); });
    readUntil(master, "User: ");
    QVERIFY(::write(master, "alice\n", 6) == 6);
    plain.join();
    QCOMPARE(answer, QStringLiteral("alice"));
    // The text read here is the terminal's own echo of the typed bytes, which proves that echo is
    // on during a plain question.
    QVERIFY(readUntil(master, "alice").contains("alice"));
    ::close(master);
}

void AnswersTest::endOfInputCancels()
{
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    TerminalPrompt prompt(slave, true);
    QString answer;
    // Starts as true so that only ask() itself can make the check below pass.
    bool answered = true;
    std::thread asking([&] { answered = prompt.ask(QStringLiteral("Password: "), &answer, true); });
    readUntil(master, "Password: ");
    const char endOfInput = 4; // Ctrl+D
    // Ctrl+D on an empty line makes the terminal hand the reader zero bytes, its sign for end of
    // input; no newline is needed.
    QVERIFY(::write(master, &endOfInput, 1) == 1);
    asking.join();
    QVERIFY(!answered);
    termios mode{};
    QVERIFY(::tcgetattr(master, &mode) == 0);
    QVERIFY(mode.c_lflag & ECHO);
    ::close(master);
}

// "Add folder..." opens the folder dialog in the home folder, wherever the
// helper was started.
void AnswersTest::addFolderStartsAtHome()
{
    // Started elsewhere than at home.
    const QString started = QDir::currentPath();
    // Moves the current folder away from home, so a dialog that merely opens in the current folder
    // fails the comparison.
    QVERIFY(QDir::setCurrent(m_other.path()));
    SetupWindow window;
    window.show();
    QPushButton *add = nullptr;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Add folder..."))
            add = button;
    }
    QVERIFY(add);
    QString startedAt;
    // Must be queued before the click: click() returns only after the modal dialog closes, and the
    // timer fires inside the dialog's own event loop. Without a file dialog `startedAt` stays
    // empty and the comparison fails.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        startedAt = dialog->directory().absolutePath();
        dialog->reject();
    });
    add->click();
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // later code in the temporary folder.
    QDir::setCurrent(started);
    QCOMPARE(startedAt, QDir::home().absolutePath());
}

QTEST_MAIN(AnswersTest)
#include "tst_answers.moc"
