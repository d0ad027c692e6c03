// The crash-report dialog behind its container: the pages, the count of what
// is left to send, the ways it closes and what the task learns of each; then
// the crash-report task end to end against the test service.
#include "errors/crashwidgetcontainer.h"
#include "errors/reportcrashtask.h"
#include "foundation/appdata.h"
#include "foundation/count.h"
#include "foundation/settings/mwsettings.h"
#include "gui/crash/crashuploadwindow.h"
#include "gui/windowtesting.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/editioninplace.h"
#include "support/logcapture.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

using namespace TestSupport;
using TestSupport::EditionInPlace;

namespace {

// The edition name that init() puts in place. The expected texts are built from it, so a dialog
// that spelled out some other product name would fail.
const QString Product = QStringLiteral("Example Vault");

// The dialogue deletes its window when it is over, and the QPointer then turns null by itself;
// several tests wait for just that.
QPointer<CrashUploadWindow> s_window; // the last window the factory made

// Describes a file without creating one. The dialog tests need the path, to match the started
// uploads, and the size, to count the bytes left.
Crashreporter::ReportFile reportFile(const QString &path, qint64 size)
{
    Crashreporter::ReportFile file;
    file.kind = Crashreporter::ReportFile::LogFile;
    file.path = path;
    file.time = 1700000000;
    file.valid = true;
    file.size = size;
    return file;
}

// Three files of 100, 200 and 300 bytes: "/d/a", "/d/b", "/d/c".
Crashreporter::FullReport threeFiles()
{
    Crashreporter::FullReport report;
    report.files = {reportFile(QStringLiteral("/d/a"), 100),
                    reportFile(QStringLiteral("/d/b"), 200),
                    reportFile(QStringLiteral("/d/c"), 300)};
    return report;
}

QString questionText()
{
    return QStringLiteral(
               "%1 has detected a crash. Do you want to send a crash report to the developers?")
        .arg(Product);
}

// The button's caption is part of the sentence, so it has to change whenever the button is
// translated; the parameter lets a test ask for the sentence with another caption.
QString uploadText(const QString &button = QStringLiteral("Upload"))
{
    return QStringLiteral("Send application logs and debug information to %1\n\nPress '%2' to send")
        .arg(Product, button);
}

const QString SendingText = QStringLiteral(
    "We are currently uploading the files relevant to this crash. You can close this dialog "
    "without aborting the uploads");

// Translates one text of the dialog, as a catalogue would.
class OneWordCatalogue : public QTranslator
{
public:
    // A QTranslator that loaded no file calls itself empty, and installTranslator() returns false
    // for an empty one.
    bool isEmpty() const override { return false; }
    QString translate(const char *context,
                      const char *source,
                      const char * = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "CrashUploadWidget") == 0 && qstrcmp(source, "Upload") == 0)
            return QStringLiteral("Hochladen");
        // A null string tells Qt that this catalogue has no entry, so the other texts fall through
        // to their source wording.
        return QString();
    }
};

} // namespace

// A container with the program's dialog, driven as the collector would
// drive it; records what reaches the task.
class Dialog
{
public:
    // The members are initialised in the order of their declaration, so the container exists
    // before the spies take its address. The spies in turn exist before start(), so no signal that
    // it sends is lost.
    Dialog(const Crashreporter::FullReport &report, bool showQueryStage)
        : container(new CrashWidgetContainer(report, showQueryStage))
        , doUpload(container.data(), &CrashWidgetContainer::do_upload)
        , abortPlease(container.data(), &CrashWidgetContainer::abort_please)
        , completed(container.data(), &CrashWidgetContainer::completed)
    {
        container->start();
        // The factory leaves its newest window in s_window; the copy keeps this dialog tied to its
        // own window even when a later one is made.
        window = s_window;
    }
    // Either object may have deleted itself by now. Its QPointer is null in that case, and
    // deleting null does nothing.
    ~Dialog()
    {
        delete container;
        delete window;
    }

    // Null once the window is gone. The lookups below use the result unchecked, so a test must not
    // ask for a button or label after the dialogue has closed its window.
    CrashUploadWidget *widget() const { return window ? window->widget() : nullptr; }
    QPushButton *button(const char *name) const
    {
        return widget()->findChild<QPushButton *>(QLatin1String(name));
    }
    QLabel *label(const char *name) const
    {
        return widget()->findChild<QLabel *>(QLatin1String(name));
    }
    QTimer *closeTimer() const
    {
        return widget()->findChild<QTimer *>(QStringLiteral("closeTimer"));
    }
    // "do" presses the left-hand choice of the script, and any other word presses Cancel. A mouse
    // click, unlike a direct call of the slot, does nothing on a disabled button.
    void click(const QString &which) const
    {
        QTest::mouseClick(button(which == QLatin1String("do") ? "dobutton" : "cancelbutton"),
                          Qt::LeftButton);
    }
    // A line of a collector's script: "start ID PATH SIZE", "progress ID
    // BYTES", "complete ID", "finished".
    void play(const QString &line) const
    {
        // "start 1 /d/a 100" splits into four words, so a path must not contain a space. The
        // container takes the size before the path, which is why word 3 is passed ahead of word 2.
        const QStringList word = line.split(QLatin1Char(' '));
        if (word[0] == QLatin1String("start"))
            container->started_upload(word[1].toInt(), word[3].toLongLong(), word[2]);
        else if (word[0] == QLatin1String("progress"))
            container->progress_upload(word[1].toInt(), word[2].toLongLong(), 0);
        else if (word[0] == QLatin1String("complete"))
            container->completed_upload(word[1].toInt());
        else if (word[0] == QLatin1String("finished"))
            container->report_finished(Error());
    }
    // Reads the first completed signal and so needs at least one; the tests compare
    // completed.size() before they call it.
    Error completion() const { return completed.first().first().value<Error>(); }

    QPointer<CrashWidgetContainer> container;
    QPointer<CrashUploadWindow> window;
    QSignalSpy doUpload;
    QSignalSpy abortPlease;
    QSignalSpy completed;
};

class CrashDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pages_data();
    void pages();
    void translatedButtonInTheTitle();
    void progress_data();
    void progress();
    void hideWhileSending();
    void closeAfterAllSent();
    void closeButtonBeforeSending_data();
    void closeButtonBeforeSending();
    void closeButtonWhileSending();
    void droppedFileEndsTheSending();
    void task_data();
    void task();
    void screenshots();

private:
    std::unique_ptr<EditionInPlace> m_edition;
};

// Runs once, ahead of all tests. The meta types are needed to carry Count and Error values through
// signals, and the factory gives every container a real window that the test can reach.
void CrashDialogTest::initTestCase()
{
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    CrashWidgetContainer::setWindowFactory([] {
        // The window is handed over as a plain pointer; s_window just watches it.
        s_window = new CrashUploadWindow;
        return s_window.data();
    });
}

// The product name is put in place before each test and taken back after it, so no test depends on
// what another one left behind.
void CrashDialogTest::init()
{
    m_edition = std::make_unique<EditionInPlace>(Product);
}

void CrashDialogTest::cleanup()
{
    m_edition.reset();
}

void CrashDialogTest::pages_data()
{
    QTest::addColumn<bool>("queryStage");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("doText");
    QTest::addColumn<QString>("cancelText");
    QTest::addColumn<bool>("progressShown");
    QTest::addColumn<int>("doUploads");
    QTest::addColumn<int>("aborts");

    const QStringList none;
    const QString send = QStringLiteral("Send");
    const QString upload = QStringLiteral("Upload");
    const QString cancel = QStringLiteral("Cancel");
    const QString hide = QStringLiteral("Hide");
    const QString abort = QStringLiteral("Abort");
    const QStringList doOnce{QStringLiteral("do")};
    // With the query stage the first "do" presses Send and the second Upload; without it a single
    // click starts the sending.
    const QStringList doTwice{QStringLiteral("do"), QStringLiteral("do")};
    const QStringList cancelOnce{QStringLiteral("cancel")};
    QTest::newRow("query: the question")
        << true << none << true << questionText() << send << cancel << false << 0 << 0;
    QTest::newRow("query: Send, the upload page")
        << true << doOnce << true << uploadText() << upload << cancel << true << 0 << 0;
    QTest::newRow("query: Send, Upload, sending")
        << true << doTwice << true << SendingText << hide << abort << true << 1 << 0;
    QTest::newRow("no query: the upload page first")
        << false << none << true << uploadText() << upload << cancel << true << 0 << 0;
    QTest::newRow("no query: Upload, sending")
        << false << doOnce << true << SendingText << hide << abort << true << 1 << 0;
    // Cancelling hides the dialog but leaves its page as it was, so the row expects the question's
    // texts together with a hidden widget. One abort is asked for although nothing was sent.
    QTest::newRow("query: Cancel on the question")
        << true << cancelOnce << false << questionText() << send << cancel << false << 0 << 1;
    QTest::newRow("no query: Cancel on the upload page")
        << false << cancelOnce << false << uploadText() << upload << cancel << true << 0 << 1;
    // The same button that reads Cancel beforehand reads Abort during the sending; the upload was
    // asked for once and the abort once.
    QTest::newRow("Abort while sending")
        << false << QStringList{QStringLiteral("do"), QStringLiteral("cancel")} << false
        << SendingText << hide << abort << true << 1 << 1;
}

void CrashDialogTest::pages()
{
    QFETCH(bool, queryStage);
    QFETCH(QStringList, clicks);
    QFETCH(bool, shown);
    QFETCH(QString, title);
    QFETCH(QString, doText);
    QFETCH(QString, cancelText);
    QFETCH(bool, progressShown);
    QFETCH(int, doUploads);
    QFETCH(int, aborts);

    Dialog dialog(threeFiles(), queryStage);
    QVERIFY(dialog.widget());
    CrashUploadWidget *widget = dialog.widget();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    QCOMPARE(widget->windowTitle(), QStringLiteral("Send application logs"));
    QCOMPARE(widget->windowModality(), Qt::ApplicationModal);
    // Equal minimum and maximum sizes fix the dialog at 500 by 200, so changing pages cannot
    // resize it.
    QCOMPARE(widget->minimumSize(), QSize(500, 200));
    QCOMPARE(widget->maximumSize(), QSize(500, 200));
    // Without the query stage "Send" is never shown.
    QCOMPARE(dialog.button("dobutton")->text(),
             queryStage ? QStringLiteral("Send") : QStringLiteral("Upload"));
    for (const QString &click : clicks)
        dialog.click(click);

    QCOMPARE(widget->isVisible(), shown);
    QCOMPARE(dialog.label("title_label")->text(), title);
    QCOMPARE(dialog.button("dobutton")->text(), doText);
    QCOMPARE(dialog.button("cancelbutton")->text(), cancelText);
    QVERIFY(dialog.button("cancelbutton")->isEnabled());
    // isVisibleTo() asks whether the part would show if the dialog did. After Cancel the dialog is
    // hidden and isVisible() would be false for each of its parts.
    QCOMPARE(widget->findChild<QWidget *>(QStringLiteral("progress_widget_inner"))
                 ->isVisibleTo(widget),
             progressShown);
    QVERIFY(!widget->findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisibleTo(widget));
    QCOMPARE(dialog.doUpload.size(), doUploads);
    // The container passes on the complete report, all three files, and not just the ones it has
    // heard about.
    if (doUploads > 0) {
        const auto sent = dialog.doUpload.first().first().value<Crashreporter::FullReport>();
        QCOMPARE(sent.files.size(), 3);
    }
    // The abort is asked for queued.
    QTRY_COMPARE(dialog.abortPlease.size(), aborts);
    // For an expected count of 0 the line above passes at once. The short wait gives a queued
    // abort the time to arrive and be noticed.
    QTest::qWait(20);
    QCOMPARE(dialog.abortPlease.size(), aborts);
    // Neither Upload nor Abort completes the dialogue by itself; the signal is left to the end of
    // the collector or to closing the window.
    QCOMPARE(dialog.completed.size(), 0);
}

void CrashDialogTest::translatedButtonInTheTitle()
{
    OneWordCatalogue catalogue;
    // Installed before the dialog exists, so the dialog is built with the translated caption. The
    // catalogue is a local and must be removed before it ends.
    QVERIFY(QCoreApplication::installTranslator(&catalogue));
    Dialog dialog(threeFiles(), false);
    QCOMPARE(dialog.button("dobutton")->text(), QStringLiteral("Hochladen"));
    // The sentence names the button as it is captioned, so the translated word has to appear
    // inside the untranslated text.
    QCOMPARE(dialog.label("title_label")->text(), uploadText(QStringLiteral("Hochladen")));
    QCoreApplication::removeTranslator(&catalogue);
    // Back to the source texts on the language change.
    QTRY_COMPARE(dialog.label("title_label")->text(), uploadText());
}

void CrashDialogTest::progress_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("label");

    // The expected label comes from Count itself, so the test fixes the numbers and leaves their
    // wording and units to that class.
    const auto left = [](int files, qint64 bytes) {
        return Count(files, bytes).describe();
    };
    const QString allDone = QStringLiteral("All done");
    QTest::newRow("nothing yet") << QStringList() << left(3, 600);
    // "session_data" is not among the files of the report, so its 77 bytes neither add to the
    // total nor count down from it.
    QTest::newRow("the session upload changes nothing")
        << QStringList{"start 4 session_data 77", "progress 4 50", "complete 4"} << left(3, 600);
    // 600 bytes are listed and 40 have been sent, which leaves 560. The file count stays at 3
    // because no file is complete.
    QTest::newRow("bytes sent of a started file")
        << QStringList{"start 1 /d/a 100", "progress 1 40"} << left(3, 560);
    // The file was listed with 100 bytes and starts with 150, so the total becomes 600 - 100 + 150
    // = 650.
    QTest::newRow("the started size replaces the listed one")
        << QStringList{"start 1 /d/a 150"} << left(3, 650);
    // After 40 bytes a report of 10 must not raise the remainder again; it stays at 560.
    QTest::newRow("a smaller byte count is ignored")
        << QStringList{"start 1 /d/a 100", "progress 1 40", "progress 1 10"} << left(3, 560);
    QTest::newRow("progress of an unknown id is ignored")
        << QStringList{"progress 9 40"} << left(3, 600);
    // Id 9 was never started and neither was id 2, so both completions pass without effect.
    // Counting completions alone would go wrong here.
    QTest::newRow("completion of an unknown id is ignored")
        << QStringList{"start 1 /d/a 100", "complete 9", "complete 2"} << left(3, 600);
    QTest::newRow("one of three") << QStringList{"start 1 /d/a 100", "complete 1"} << left(2, 500);
    // Of 600 bytes the first two files take 300 and the third has sent 100, which leaves one file
    // and 200 bytes.
    QTest::newRow("two of three, the third under way") << QStringList{"start 1 /d/a 100",
                                                                      "start 2 /d/b 200",
                                                                      "start 3 /d/c 300",
                                                                      "complete 1",
                                                                      "complete 2",
                                                                      "progress 3 100"}
                                                       << left(1, 200);
    // The second completion of id 1 would otherwise give one file and 400 bytes left.
    QTest::newRow("a repeated completion counts once")
        << QStringList{"start 1 /d/a 100", "complete 1", "complete 1"} << left(2, 500);
    // The files finish out of order and the session upload is still open; the end depends on the
    // three listed files alone.
    QTest::newRow("three of three") << QStringList{"start 1 /d/a 100",
                                                   "start 2 /d/b 200",
                                                   "start 3 /d/c 300",
                                                   "start 4 session_data 77",
                                                   "complete 3",
                                                   "complete 1",
                                                   "complete 2"}
                                    << allDone;
}

void CrashDialogTest::progress()
{
    QFETCH(QStringList, script);
    QFETCH(QString, label);
    Dialog dialog(threeFiles(), false);
    // Presses Upload, since the dialog was opened without the question. The scripted lines then
    // arrive on the sending page, as the collector's would.
    dialog.click(QStringLiteral("do"));
    for (const QString &line : qAsConst(script))
        dialog.play(line);
    QCOMPARE(dialog.label("progresLabel")->text(), label);
    // The label decides the rest: with all files sent the button reads Close, there is nothing
    // left to abort, and the timer that closes the dialog is running.
    const bool allSent = label == QLatin1String("All done");
    QCOMPARE(dialog.widget()->isDone(), allSent);
    QCOMPARE(dialog.button("dobutton")->text(),
             allSent ? QStringLiteral("Close") : QStringLiteral("Hide"));
    QCOMPARE(dialog.button("cancelbutton")->isEnabled(), !allSent);
    QCOMPARE(dialog.closeTimer()->isActive(), allSent);
    // Even "All done" does not complete the task; that waits for the collector's "finished", which
    // none of these scripts sends.
    QCOMPARE(dialog.completed.size(), 0);
}

void CrashDialogTest::hideWhileSending()
{
    Dialog dialog(threeFiles(), false);
    QSignalSpy closed(dialog.widget(), &CrashUploadWidget::closed_by_user);
    dialog.click(QStringLiteral("do"));
    dialog.play(QStringLiteral("start 1 /d/a 100"));
    dialog.click(QStringLiteral("do")); // Hide
    QVERIFY(!dialog.widget()->isVisible());
    for (const char *line : {"start 2 /d/b 200", "start 3 /d/c 300", "complete 1", "complete 2"})
        dialog.play(QLatin1String(line));
    // While a file is outstanding the hidden dialog must not start to close itself, however many
    // others are done.
    QVERIFY(!dialog.closeTimer()->isActive());
    dialog.play(QStringLiteral("complete 3"));
    QCOMPARE(dialog.label("progresLabel")->text(), QStringLiteral("All done"));
    QVERIFY(dialog.closeTimer()->isActive());
    QVERIFY(dialog.closeTimer()->isSingleShot());
    QCOMPARE(dialog.closeTimer()->interval(), 5000);
    // Neither hiding the dialog nor the last file counts as closing it; the signal comes from the
    // timer.
    QCOMPARE(closed.size(), 0);
    // The wait is twice the timer's five seconds, which leaves room for a slow machine.
    QVERIFY(closed.wait(10000)); // the close timer
    QCOMPARE(closed.first().first().toBool(), false);
    QCOMPARE(dialog.abortPlease.size(), 0);
    // The task learns the end from the collector.
    QCOMPARE(dialog.completed.size(), 0);
    // The window closed earlier, but the container lives on until the collector reports its end;
    // completed is sent exactly then.
    dialog.play(QStringLiteral("finished"));
    QCOMPARE(dialog.completed.size(), 1);
    QTRY_VERIFY(dialog.window.isNull()); // the dialogue is over: the window goes
}

void CrashDialogTest::closeAfterAllSent()
{
    Dialog dialog(threeFiles(), false);
    dialog.click(QStringLiteral("do"));
    for (const char *line : {"start 1 /d/a 100",
                             "start 2 /d/b 200",
                             "start 3 /d/c 300",
                             "complete 1",
                             "complete 2",
                             "complete 3",
                             "finished"})
        dialog.play(QLatin1String(line));
    // Completion does not wait for the user: the task is told as soon as the collector has
    // finished, while the window is still up.
    QCOMPARE(dialog.completed.size(), 1);
    QCOMPARE(dialog.completion().type(), Error::NoError);
    QVERIFY(dialog.widget()->isVisible()); // the outcome stays up until closed
    QSignalSpy closed(dialog.widget(), &CrashUploadWidget::closed_by_user);
    dialog.click(QStringLiteral("do")); // Close
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().first().toBool(), false);
    // The window and the container may be deleted later from the event loop, so both are waited
    // for and not tested at once.
    QTRY_VERIFY(dialog.window.isNull());
    QTRY_VERIFY(dialog.container.isNull());
    // Closing the finished dialog must not report the end a second time.
    QCOMPARE(dialog.completed.size(), 1);
    QCOMPARE(dialog.abortPlease.size(), 0);
}

void CrashDialogTest::closeButtonBeforeSending_data()
{
    QTest::addColumn<bool>("queryStage");
    QTest::newRow("on the question") << true;
    QTest::newRow("on the upload page") << false;
}

void CrashDialogTest::closeButtonBeforeSending()
{
    QFETCH(bool, queryStage);
    Dialog dialog(threeFiles(), queryStage);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.widget()));
    QVERIFY(dialog.widget()->close());
    QVERIFY(!dialog.widget()->isVisible());
    // Closing the window before the sending is a quiet end: the task learns of it at once, without
    // an error and without an abort. The Cancel button does ask for an abort.
    QCOMPARE(dialog.completed.size(), 1);
    QCOMPARE(dialog.completion().type(), Error::NoError);
    QCOMPARE(dialog.doUpload.size(), 0);
    // Lets the event loop run, so that an abort queued by the close would show up in the count.
    QTest::qWait(20);
    QCOMPARE(dialog.abortPlease.size(), 0);
    QTRY_VERIFY(dialog.window.isNull());
}

void CrashDialogTest::closeButtonWhileSending()
{
    Dialog dialog(threeFiles(), false);
    dialog.click(QStringLiteral("do"));
    dialog.play(QStringLiteral("start 1 /d/a 100"));
    QVERIFY(dialog.widget()->close());
    QVERIFY(!dialog.widget()->isVisible());
    dialog.play(QStringLiteral("complete 1"));
    QTest::qWait(20);
    // The uploads go on: the task must keep the collector until its end.
    QCOMPARE(dialog.completed.size(), 0);
    QCOMPARE(dialog.abortPlease.size(), 0);
    // The window is kept, though hidden, because the dialogue still has the collector's outcome to
    // receive.
    QVERIFY(!dialog.window.isNull());

    const Error failure(Error::ConnectionError, QStringLiteral("status 500"));
    // Called directly because the script's "finished" carries no error. The failure has to reach
    // the task unchanged, in type and in text.
    dialog.container->report_finished(failure);
    QCOMPARE(dialog.completed.size(), 1);
    QCOMPARE(dialog.completion().type(), Error::ConnectionError);
    QCOMPARE(dialog.completion().toString(), failure.toString());
    // The end of the collector finishes the dialog even though two files are still listed as
    // unsent; without this the hidden dialog would wait for them forever.
    QVERIFY(dialog.widget()->isDone());
    QVERIFY(dialog.closeTimer()->isActive());
}

void CrashDialogTest::droppedFileEndsTheSending()
{
    Dialog dialog(threeFiles(), false);
    dialog.click(QStringLiteral("do"));
    // "/d/c" failed its checksum: the collector never starts it.
    for (const char *line : {"start 1 /d/a 100", "start 2 /d/b 200", "complete 1", "complete 2"})
        dialog.play(QLatin1String(line));
    // Two of three files are through, and the dialog cannot know yet that the third will not come.
    QVERIFY(!dialog.widget()->isDone());
    dialog.play(QStringLiteral("finished"));
    QVERIFY(dialog.widget()->isDone());
    QCOMPARE(dialog.button("dobutton")->text(), QStringLiteral("Close"));
    QVERIFY(!dialog.button("cancelbutton")->isEnabled());
    // The label tells the truth about the dropped file: one file of 300 bytes is still unsent, so
    // "All done" does not appear although the sending is over.
    QCOMPARE(dialog.label("progresLabel")->text(), Count(1, 300).describe());
    QVERIFY(dialog.closeTimer()->isActive());
    QCOMPARE(dialog.completed.size(), 1);
}

namespace {

// Makes the folder first, because QFile does not create missing directories. True means that the
// file opened and the whole content was accepted.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void CrashDialogTest::task_data()
{
    QTest::addColumn<QStringList>("clicks"); // "do", "cancel", "close"
    QTest::addColumn<bool>("stall");         // the dump's upload waits for a release
    QTest::addColumn<bool>("result");
    // The service stored the dump; a stalled upload is answered by the fault
    // and stored nowhere: its rows show it under way by the stall.
    QTest::addColumn<bool>("dumpStored");

    QTest::newRow("Send, Upload") << QStringList{"do", "do"} << false << true << true;
    // Cancel makes the task fail, while closing the window on the same page lets it succeed
    // without sending anything. The difference comes from the abort that Cancel asks for.
    QTest::newRow("Cancel on the question") << QStringList{"cancel"} << false << false << false;
    QTest::newRow("closed on the question") << QStringList{"close"} << false << true << false;
    // Both rows that end during the sending need the stall; without it the small dump could be
    // through before the last click.
    QTest::newRow("Abort while sending")
        << QStringList{"do", "do", "cancel"} << true << false << false;
    QTest::newRow("closed while sending")
        << QStringList{"do", "do", "close"} << true << true << false;
}

// Runs the real task with the real dialog and collector against a local test service. The clicks
// take the user's part, and the outcome is read from the task, the log and the uploads that the
// service stored.
void CrashDialogTest::task()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, stall);
    QFETCH(bool, result);
    QFETCH(bool, dumpStored);

    ServiceFixture m;
    QVERIFY(m.start());
    Mftp::ServerRoots roots = Mftp::server_roots();
    // Sends the uploads to the test service; it has to be set before the task starts.
    roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = m.base();
    Mftp::set_server_roots(roots);
    // The user name becomes part of the upload path below, so the fault and the final comparison
    // depend on it.
    MWSettings::instance()->setUname(QStringLiteral("testuser"));
    // Clears what an earlier row left behind, so that the dump written below is the one to be
    // found.
    QDir(app_data_dir()).removeRecursively();
    const QString dumpPath = QStringLiteral("/diagnostics/upload/testuser/crash/minidump_7.dmp");
    // 16 bytes a hundred times over, 1600 in all, so the stored body can be compared with
    // something longer than one line.
    const QByteArray dump = QByteArray("crash backtrace\n").repeated(100);
    QVERIFY(writeFile(app_data_dir() + QStringLiteral("/log/minidump_7.dmp"), dump));
    if (stall)
        m.service.setFault(dumpPath, Fault::stallAfterHeaders(QByteArrayLiteral("ok")));

    LogCapture log;
    MNetworkAccessManager manager;
    // A QPointer because the task deletes itself at its end, which is checked further down.
    QPointer<MFTP::ReportCrashTask> task =
        new MFTP::ReportCrashTask(&manager, app_data_dir(), QThread::currentThread(), true, false);
    int completions = 0;
    bool succeeded = false;
    // The result is read inside the slot, while the task still exists. Success needs both a true
    // result and a task that counts itself as succeeded.
    connect(task, &MFTP::MftpTask::completed, this, [&, t = task.data()] {
        ++completions;
        succeeded = t->result().toBool() && t->succeeded();
    });
    task->set(true);
    task->start();
    // The question comes up some time after the start, so the window is waited for step by step:
    // made, filled, visible.
    QTRY_VERIFY(s_window && s_window->widget() && s_window->widget()->isVisible());
    QPointer<CrashUploadWidget> widget = s_window->widget();
    const auto title = widget->findChild<QLabel *>(QStringLiteral("title_label"));
    QCOMPARE(title->text(), questionText());

    for (const QString &click : qAsConst(clicks)) {
        // "close" stands for the window's own close button. The other words name a push button
        // once "button" is added, so "cancel" finds "cancelbutton".
        if (click == QLatin1String("close"))
            QVERIFY(widget->close());
        else
            QTest::mouseClick(widget->findChild<QPushButton *>(click + QStringLiteral("button")),
                              Qt::LeftButton);
        // Applies after the second "do", when the title has changed to the sending text. Waiting
        // for the stalled request makes sure that the next click falls into a running upload.
        if (click == QLatin1String("do") && title->text() == SendingText && stall)
            QTRY_COMPARE_WITH_TIMEOUT(m.service.activeStalls(), 1, 10000);
    }
    // A closed window must leave the upload running, so the task may not complete until the stall
    // is released. In the abort row nothing is released: the abort itself has to end the task.
    if (stall && clicks.last() == QLatin1String("close")) {
        QTest::qWait(50);
        QCOMPARE(completions, 0); // the upload still runs
        m.service.releaseStalls();
    }
    QTRY_VERIFY_WITH_TIMEOUT(completions > 0, 10000);
    QTest::qWait(50); // a second completion would arrive here
    QTRY_VERIFY(task.isNull());
    QCOMPARE(completions, 1);
    QCOMPARE(succeeded, result);
    QCOMPARE(log.count(QStringLiteral("Report over")), 1);
    // The service may hold other uploads of the same run, so the path picks out the dump. It must
    // have arrived once with its full content, or not at all.
    int dumpRequests = 0;
    for (const RecordedRequest &upload : m.service.maintenance().uploads()) {
        if (QString::fromUtf8(upload.path) != dumpPath)
            continue;
        ++dumpRequests;
        QCOMPARE(upload.body, dump);
    }
    QCOMPARE(dumpRequests, dumpStored ? 1 : 0);
    // After a finished sending the dialog may still be showing its outcome, and by now it may also
    // be gone, hence the check.
    if (widget)
        widget->close();
    // Turns s_window null, so the next row waits for its own window and does not mistake this one
    // for it.
    delete s_window;
}

void CrashDialogTest::screenshots()
{
    {
        Dialog dialog(threeFiles(), true);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.widget()));
        QVERIFY(WindowTesting::saveScreenshot(dialog.widget(), QStringLiteral("crash-question")));
        dialog.click(QStringLiteral("do"));
        QVERIFY(WindowTesting::saveScreenshot(dialog.widget(), QStringLiteral("crash-upload")));
    }
    Crashreporter::FullReport many;
    // Sixty extra letters make each path far wider than the 500 pixels of the dialog, so the
    // picture shows whether long paths disturb it.
    const QString folder =
        QStringLiteral("/home/anna/.local/share/%1/log/").arg(QString(60, QLatin1Char('x')));
    // A thousand files of 1,500,000 bytes come to 1,500,000,000, which still fits an int in the
    // sum checked below.
    for (int i = 0; i < 1000; ++i)
        many.files.append(reportFile(folder + QStringLiteral("mivra.log.%1").arg(i), 1500000));
    Dialog dialog(many, false);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.widget()));
    dialog.click(QStringLiteral("do"));
    dialog.play(QStringLiteral("start 1 %1 1500000").arg(many.files.first().path));
    dialog.play(QStringLiteral("progress 1 700000"));
    // No file is complete, so all 1000 are left, with 1,499,300,000 bytes to go.
    QCOMPARE(dialog.label("progresLabel")->text(), Count(1000, 1500000000 - 700000).describe());
    QVERIFY(WindowTesting::saveScreenshot(dialog.widget(), QStringLiteral("crash-sending")));
    // Ends the sending with nearly everything unsent, so this picture shows the finished page with
    // a remainder in its label.
    dialog.play(QStringLiteral("finished"));
    QVERIFY(WindowTesting::saveScreenshot(dialog.widget(), QStringLiteral("crash-all-sent")));
}

QTEST_MAIN(CrashDialogTest)
#include "tst_crashdialog.moc"
