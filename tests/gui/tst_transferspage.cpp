// The Transfers page of a real main window over models the test feeds: the
// upload and download footers as a table of reports, the start-up overlay's
// share of the upload reports, the download queue window's life, and
// screenshots of the footers. The texts come from the English catalogue.

#include "foundation/settings/mwsettings.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/restore/downloadqueuewidget.h"
#include "gui/startupwindow.h"
#include "gui/windowtesting.h"
#include "pagefixture.h"
#include "ui_mwgui.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace MainWindowTesting;

namespace {

// One footer's widgets.
struct Footer
{
    QWidget *bar;
    QLabel *text;
    // Hidden, or cleared together with the bar, when a report brings no rate, so its text alone
    // does not tell whether a rate is on screen.
    QLabel *rate;
    QProgressBar *progress;
};

// The members point into the window's form and are valid only while that window lives. The upload
// labels and bar end in "_up" while the download ones have no ending, so the two sets are easily
// swapped.
Footer uploadFooter(mwGui *window)
{
    Ui::mwGui *ui = window->form();
    return {ui->uploadbar,
            ui->totalProgressValueLabel_up,
            ui->currentBpsLabel_up,
            ui->totalProgressbar_up};
}

Footer downloadFooter(mwGui *window)
{
    Ui::mwGui *ui = window->form();
    return {ui->downloadBar,
            ui->totalProgressValueLabel,
            ui->currentBpsLabel,
            ui->totalProgressbar};
}

// The queue window has no parent, so it is looked for among the application's top-level widgets
// and not below the main window. A closed window that is not yet deleted is still counted, which
// is why the test waits for its deletion before it counts again.
QList<DownloadQueueWidget *> queueWindows()
{
    QList<DownloadQueueWidget *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<DownloadQueueWidget *>(widget))
            windows << window;
    }
    return windows;
}

} // namespace

// QObject has to stay the first base, as moc requires of a class with several bases.
class TransfersPageTest : public QObject, public PageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void footers_data();
    void footers();
    void startupWindowProgress();
    void downloadQueueWindow();
    void screenshots();

private:
    void report(bool upload, const Count &completed, const Count &total, qint64 bps);

    // The application keeps only a pointer to an installed translator, so it is a member and lives
    // through all the cases that compare English texts.
    QTranslator m_english;
};

void TransfersPageTest::initTestCase()
{
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    // A failure here stops the run before the first case and prints the path, instead of showing
    // up later as mismatched texts.
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_english.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_english);
}

void TransfersPageTest::init()
{
    // Set-up is not complete: the window asks the service for nothing.
    MWSettings::instance()->setStartupMode(StartupMode::Done);
    // The footer cases switch this setting, so each case starts again from bit units.
    MWSettings::instance()->setUseKiloBits(true);
    startCase();
}

void TransfersPageTest::cleanup()
{
    // The queue window is not a child of the main window, so Qt's ownership does not delete it
    // along with that one; its type is named for the fixture's clean-up.
    endCase<DownloadQueueWidget>();
}

// The models' reports, as they reach the window.
void TransfersPageTest::report(bool upload, const Count &completed, const Count &total, qint64 bps)
{
    // The signal is emitted straight from the model, and the checks read the labels right after it
    // without waiting, so they rely on delivery within the emit.
    if (upload)
        emit m_models->uploads.uploadProgress(completed, total, bps);
    else
        emit m_models->downloads.downloadProgress(completed, total, bps);
}

// Each case follows a report with files, 37 % done and a rate on both
// footers, and ends with what the footer shows; the other footer is left
// as it was.
void TransfersPageTest::footers_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<Count>("completed");
    QTest::addColumn<Count>("total");
    QTest::addColumn<qint64>("bps");
    QTest::addColumn<bool>("useBits");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rate"); // empty: hidden (or cleared, with the footer)
    // The progress value after the report; 37, left by the first report, means that this one must
    // not move the bar.
    QTest::addColumn<int>("bar");

    const qint64 kb = 1024;
    // Without files the footer goes away even though the report carries a rate, and its bar keeps
    // the old value.
    QTest::newRow("upload, no files")
        << true << Count() << Count() << qint64(2048) << true << false << ""
        << "" << 37;
    // 100 KB/s times 8 gives 800 Kbit/s, and 1 KB of 10 KB gives 10 %; the 3 of 10 files play no
    // part in the bar.
    QTest::newRow("upload, files with bytes")
        << true << Count(3, kb) << Count(10, 10 * kb) << qint64(100 * kb) << true << true
        << "Uploaded  ::  3/10 files 1.00 KB/10.00 KB"
        << " 800 Kbit/s" << 10;
    QTest::newRow("upload, byte unit")
        << true << Count(3, kb) << Count(10, 10 * kb) << qint64(100 * kb) << false << true
        << "Uploaded  ::  3/10 files 1.00 KB/10.00 KB"
        << " 100 KB/s" << 10;
    // 3 MB/s times 8 is 24 Mbit/s; the larger unit is shown with two decimals, the smaller one
    // with none.
    QTest::newRow("upload, mega unit")
        << true << Count(1, 512) << Count(1, kb) << qint64(3 * kb * kb) << true << true
        << "Uploaded  ::  1/1 file 512 Bytes/1.00 KB"
        << " 24.00 Mbit/s" << 50;
    // A total of no bytes gives no percentage, so the upload bar stays at 37 although 1 of 4 files
    // is done.
    QTest::newRow("upload, files of no bytes")
        << true << Count(1, 0) << Count(4, 0) << qint64(0) << true << true
        << "Uploaded  ::  1/4 files 0 Bytes/0 Bytes"
        << "" << 37;
    // 10 bytes of 100 KB is about 0.01 %, and the upload bar is left at 37; the download bar goes
    // to 0 for the same counts.
    QTest::newRow("upload, below 1 %")
        << true << Count(1, 10) << Count(10, 100 * kb) << qint64(kb) << true << true
        << "Uploaded  ::  1/10 files 10 Bytes/100.00 KB"
        << " 8 Kbit/s" << 37;
    QTest::newRow("upload, done") << true << Count(10, 10 * kb) << Count(10, 10 * kb) << qint64(0)
                                  << true << true << "Uploaded  ::  10/10 files 10.00 KB/10.00 KB"
                                  << "" << 100;
    // 30 KB of 10 KB would be 300 %, beyond the 100 of a finished upload: the bar stays, while the
    // text shows the counts as reported.
    QTest::newRow("upload, more than the total")
        << true << Count(10, 30 * kb) << Count(10, 10 * kb) << qint64(0) << true << true
        << "Uploaded  ::  10/10 files 30.00 KB/10.00 KB"
        << "" << 37;
    // The number of files decides whether the footer shows: 5 KB in no files still hides it.
    QTest::newRow("download, no files")
        << false << Count() << Count(0, 5 * kb) << qint64(2048) << true << false << ""
        << "" << 37;
    QTest::newRow("download, files with bytes")
        << false << Count(3, kb) << Count(10, 10 * kb) << qint64(100 * kb) << false << true
        << "Downloaded  ::  3/10 files | 1.00 KB/10.00 KB"
        << " 100 KB/s" << 10;
    QTest::newRow("download, back below 1 %")
        << false << Count(1, 10) << Count(10, 100 * kb) << qint64(0) << true << true
        << "Downloaded  ::  1/10 files | 10 Bytes/100.00 KB"
        << "" << 0;
    // No bytes at all puts the download bar at 0, where the upload bar would keep its value.
    QTest::newRow("download, files of no bytes")
        << false << Count(0, 0) << Count(2, 0) << qint64(kb) << true << true
        << "Downloaded  ::  0/2 files | 0 Bytes/0 Bytes"
        << " 8 Kbit/s" << 0;
}

void TransfersPageTest::footers()
{
    QFETCH(bool, upload);
    QFETCH(Count, completed);
    QFETCH(Count, total);
    QFETCH(qint64, bps);
    QFETCH(bool, useBits);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(QString, rate);
    QFETCH(int, bar);
    MWSettings::instance()->setUseKiloBits(useBits);
    mwGui *window = makeWindow();
    const Footer footer = upload ? uploadFooter(window) : downloadFooter(window);
    const Footer other = upload ? downloadFooter(window) : uploadFooter(window);
    // isHidden() asks about the widget's own state, so the answer does not depend on whether the
    // window around it is on screen.
    QVERIFY(footer.bar->isHidden());
    QVERIFY(other.bar->isHidden());
    // 37 KB of 100 KB at 1 MB/s gives both footers a text, a rate and a bar at 37, so that a later
    // change or a missing one can be seen.
    for (bool side : {true, false})
        report(side, Count(37, 37 * 1024), Count(100, 100 * 1024), 1024 * 1024);
    QCOMPARE(footer.progress->value(), 37);
    const QString otherText = other.text->text();
    const QString otherRate = other.rate->text();
    QVERIFY(!other.rate->isHidden());

    report(upload, completed, total, bps);
    QCOMPARE(!footer.bar->isHidden(), shown);
    QCOMPARE(footer.text->text(), text);
    // Both sides are booleans: the label counts as without a rate when it is empty or hidden,
    // because a hidden one may still hold its old text.
    QCOMPARE(footer.rate->text().isEmpty() || footer.rate->isHidden(), rate.isEmpty());
    if (!rate.isEmpty()) {
        QCOMPARE(footer.rate->text(), rate);
        QVERIFY(!footer.rate->isHidden());
    } else if (shown) {
        QVERIFY(footer.rate->isHidden());
    } else {
        QCOMPARE(footer.rate->text(), QString());
    }
    QCOMPARE(footer.progress->value(), bar);
    // The other footer is not touched.
    QVERIFY(!other.bar->isHidden());
    QCOMPARE(other.text->text(), otherText);
    QCOMPARE(other.rate->text(), otherRate);
    QVERIFY(!other.rate->isHidden());
    // A hidden rate label comes back with the next report that has a rate.
    if (shown && rate.isEmpty()) {
        // 1024 bytes a second reads as 8 Kbit/s or 1 KB/s by the case's unit; the leading space
        // belongs to the label's text.
        report(upload, completed, total, 1024);
        QVERIFY(!footer.rate->isHidden());
        QCOMPARE(footer.rate->text(),
                 useBits ? QStringLiteral(" 8 Kbit/s") : QStringLiteral(" 1 KB/s"));
    }
}

// With the start-up overlay open, upload reports also move its percentage;
// download reports do not.
void TransfersPageTest::startupWindowProgress()
{
    // Set before the window is made, since the overlay is expected right after. Should a check
    // fail before the mode is put back at the end, init() does so for the next case.
    MWSettings::instance()->setStartupMode(StartupMode::Confirm);
    mwGui *window = makeWindow();
    QVERIFY(window->startupWindow());
    auto *percent = window->startupWindow()->findChild<QLabel *>(QStringLiteral("percent_label"));
    QVERIFY(percent);
    report(true, Count(1, 256), Count(4, 1024), 0);
    QCOMPARE(percent->text(), QStringLiteral("25.00%"));
    // 512 of 1024 bytes would read 50.00%, so a download report that reached the overlay would
    // show.
    report(false, Count(1, 512), Count(4, 1024), 0);
    QCOMPARE(percent->text(), QStringLiteral("25.00%"));
    // No bytes: the overlay keeps what it shows.
    report(true, Count(1, 0), Count(4, 0), 0);
    QCOMPARE(percent->text(), QStringLiteral("25.00%"));
    QCOMPARE(window->form()->totalProgressbar_up->value(), 25);
    MWSettings::instance()->setStartupMode(StartupMode::Done);
}

// "Manage downloads...": one window, raised again by a second click; once
// it closes, the next click makes a new one.
void TransfersPageTest::downloadQueueWindow()
{
    mwGui *window = makeWindow();
    QPushButton *button = window->form()->clearDownloadsButton;
    QCOMPARE(button->text(), QStringLiteral("Manage downloads..."));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(queueWindows().size(), 1);
    // A QPointer turns null when the window is deleted, which tells a deleted window from one that
    // is only hidden.
    QPointer<DownloadQueueWidget> first = queueWindows().first();
    QVERIFY(first->isVisible());
    QVERIFY(!first->parentWidget());
    first->lower();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(queueWindows().size(), 1);
    QCOMPARE(queueWindows().first(), first.data());

    first->close();
    // The deletion comes after close() has returned, once events run, hence the wait.
    QTRY_VERIFY(first.isNull());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(queueWindows().size(), 1);
    QPointer<DownloadQueueWidget> second = queueWindows().first();
    QVERIFY(second->isVisible());
    // The window follows the new one: closing it is heard too.
    second->close();
    QTRY_VERIFY(second.isNull());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(queueWindows().size(), 1);
}

void TransfersPageTest::screenshots()
{
    auto shot = [](QWidget *widget, const QString &name) {
        // The labels' new texts lay the footers out again first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The result goes back to the caller, so that QVERIFY reports the line of the failed
        // picture.
        return WindowTesting::saveScreenshot(widget, QStringLiteral("transferspage-") + name);
    };
    mwGui *window = makeWindow();
    const qint64 gb = qint64(1) << 30;
    report(true, Count(123456, 321 * gb), Count(987654, 1500 * gb), 9 * 1024 * 1024);
    report(false, Count(54321, 45 * gb), Count(98765, 99 * gb), 900 * 1024);
    QVERIFY(shot(window, QStringLiteral("long-counts")));
    // The cast comes before the shift because 1 << 40 does not fit an int.
    const qint64 tb = qint64(1) << 40;
    report(true, Count(123456789, 3 * tb + 12345), Count(987654321, 999 * tb), 900 * 1024 * 1024);
    // The file total is the largest signed 32-bit number. The rate's product, 1,072,693,248, still
    // fits the int in which it is worked out before it becomes a qint64.
    report(false, Count(2147483000, 7 * tb), Count(2147483647, 8 * tb), 1023 * 1024 * 1024);
    QVERIFY(shot(window, QStringLiteral("longest-counts")));
    // The third tab's own button is clicked, so the page changes the way a user changes it; tab
    // and page share index 2.
    QTest::mouseClick(window->tabButtons().at(2)->iconButton(), Qt::LeftButton);
    QCOMPARE(window->form()->stackedWidget->currentIndex(), 2);
    QVERIFY(shot(window, QStringLiteral("page")));
    report(true, Count(3, 1024), Count(10, 10240), 0);
    // A report of no files hides the download footer and leaves the upload footer alone in the
    // picture.
    report(false, Count(), Count(), 0);
    QVERIFY(shot(window, QStringLiteral("upload-only")));
}

QTEST_MAIN(TransfersPageTest)
#include "tst_transferspage.moc"
