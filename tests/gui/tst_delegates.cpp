// The main window's item delegates over small models the test fills: the
// folder rows' texts by state as a table, the transfer bars as a table, the
// Browse rows' height and share buttons; screenshots of the painted rows.
// Qt's model tester watches every model the cases fill.
#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "download/listingfixtures.h"
#include "foundation/error.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/mainwindow/browsedelegates.h"
#include "gui/mainwindow/mwfolderdelegate.h"
#include "gui/mainwindow/transferdelegates.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploadmodel.h"
#include "managers/messages/mountpoint.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "support/modeltester.h"
#include "windowtesting.h"

#include <QListView>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>

#include <memory>

// Fills small models with hand-made rows and compares what the delegates make of them with
// expected texts, bars, buttons and pixels. Folder rows are checked twice over: blocksFor turns a
// mountpoint straight into HTML, which shownText and colourOf reduce to words for the tables, and
// paintedRow draws a row into an image whose pixels are compared. Transfer bars are read from the
// style option that barFor fills, and Browse buttons are the editors createEditor returns for
// cells of a proxy over the tree. The cases share only the English translator, installed once by
// initTestCase; models, views and delegates are built anew in each case.
class TestDelegates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test pairs these slots by name: a slot ending in _data fills the table, then the slot
    // without the suffix runs once for each row. Renaming one of a pair without the other breaks
    // the link.
    void folderRows_data();
    void folderRows();
    void scheduleLine();
    void emptyList();
    void folderScreenshots();
    void longName_data();
    void longName();
    void bars_data();
    void bars();
    void barScreenshot();
    void browseRows();

private:
    // A member rather than a local of initTestCase, because the application keeps only a pointer
    // to an installed translator and the later cases still need its texts.
    QTranslator m_english;
};

namespace {

// A folder row: presence, suspension, status and the counters by key.
struct Folder
{
    // The tables fill this struct by position, so the order of the fields is part of every row;
    // moving one would change what the rows mean.
    bool present = true;
    bool suspended = false;
    int status = Mountpoint::AllGood;
    int scanned = 0;  // key 5
    int errors = 0;   // key 9
    int toUpload = 0; // key 10
    int uploaded = 0; // key 11
    // Most rows leave the two byte amounts out and get 0, which makes the percentage come from the
    // file counts instead.
    qint64 toUploadBytes = 0;
    qint64 uploadedBytes = 0;
};

// Builds the mountpoint that the delegate reads from the short form used in the tables. The id
// matters only where several folders share a model; the name is also the last part of the path.
Mountpoint mountpoint(const Folder &folder,
                      int id = 1,
                      const QString &name = QStringLiteral("Documents"))
{
    Mountpoint mp;
    mp.id = id;
    mp.name = name;
    mp.path = QStringLiteral("/home/user/") + name;
    mp.present = folder.present;
    mp.suspended = folder.suspended;
    mp.status = static_cast<Mountpoint::StatusName>(folder.status);
    // Each scanned file counts as 100 bytes, which fixes the sizes in the expected texts: 1000
    // files are 100000 bytes, shown as 97.66 KB, and 200 files are 20000 bytes, shown as 19.53 KB.
    mp.counts.setCount(MountpointCounts::ScanStatus, Count(folder.scanned, folder.scanned * 100LL));
    mp.counts.setCount(MountpointCounts::FailedUploads, Count(folder.errors, 0));
    mp.counts.setCount(MountpointCounts::ToUpload, Count(folder.toUpload, folder.toUploadBytes));
    mp.counts.setCount(MountpointCounts::Uploaded, Count(folder.uploaded, folder.uploadedBytes));
    return mp;
}

// A second language for the share buttons.
class Norwegian : public QTranslator
{
public:
    // A QTranslator with no catalogue loaded counts as empty, and installTranslator sends no
    // language change event for an empty one. Without this override the buttons would not be told
    // to change their text.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // A null string means "not translated here", so Qt goes on to the translator installed
        // before this one. Other contexts therefore keep their English texts.
        if (qstrcmp(context, "MPushButtonAttr") != 0)
            return QString();
        if (qstrcmp(source, "Share") == 0)
            return QStringLiteral("Del");
        if (qstrcmp(source, "Unshare") == 0)
            return QString::fromUtf8("Slutt å dele");
        return QString();
    }
};

// The text a block shows, blanks folded; "-" for no block at all.
QString shownText(const QString &html)
{
    // Keeps two cases apart: no HTML gives "-", while HTML that holds no visible text gives an
    // empty string. The tables rely on that difference for blocks that are drawn but blank.
    if (html.isEmpty())
        return QStringLiteral("-");
    QTextDocument document;
    document.setHtml(html);
    // simplified() also turns line breaks and runs of blanks into one blank, so the expected texts
    // do not depend on how the HTML is laid out.
    return document.toPlainText().replace(QChar(0xa0), QLatin1Char(' ')).simplified();
}

// The colour of the state line: "red", "grey" or "-" for none.
QString colourOf(const QString &html)
{
    // Red is looked for first, so HTML holding both colours counts as red.
    if (html.contains(QLatin1String("color:#ff0000")))
        return QStringLiteral("red");
    if (html.contains(QLatin1String("color:#666666")))
        return QStringLiteral("grey");
    return QStringLiteral("-");
}

// A folder row painted alone, at the screen's scale, by a delegate whose
// view is `width` pixels wide.
QImage paintedRow(const Mountpoint &folder, int width)
{
    MountpointModel model;
    // Attached before the row is added, so that the tester sees the insertion too.
    TestSupport::attachModelTester(&model);
    model.added(folder, Error());
    QListView view;
    // The view is never shown; it is here to give the delegate a width to lay the row out in.
    view.resize(width, 100);
    mwFolderDelegate delegate(&model);
    delegate.setView(&view);
    const qreal scale = qApp->devicePixelRatio();
    // The image is sized in device pixels and then told its ratio, so painting goes on in logical
    // units. At a scale of 2, a row 700 wide becomes an image of 1400 by 100 pixels.
    QImage image(QSize(width, 50) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // longName takes a white pixel to mean that nothing was drawn there, so the background has to
    // stay plain white.
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = QRect(0, 0, width, 50);
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

} // namespace

// Lets a Folder travel through QTest::addColumn and QFETCH, which store values by their meta type.
// The macro has to stand outside any namespace and before the first addColumn<Folder>.
Q_DECLARE_METATYPE(Folder)

void TestDelegates::initTestCase()
{
    // The catalogue's path comes from the environment. If it does not load, the check fails with
    // the path as its message, and Qt Test then runs none of the cases, whose expected texts are
    // English.
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_english.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_english);
}

// In the three text columns "-" stands for no block at all and "" for a block without text, as
// shownText reports them. The lock column holds an error number, with 0 for no error.
void TestDelegates::folderRows_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<int>("lock");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("percentage");

    const int uploading = Mountpoint::Uploading;
    const QString uploaded = QStringLiteral("Uploaded 40 / 100 files");
    const QString thousand = QStringLiteral("1000 files ( 97.66 KB )");
    // The row has the status and counters of a running upload, yet shows only the state line: a
    // missing folder outranks its status. The next row shows the same for a suspended one.
    QTest::newRow("not found") << Folder{false, false, uploading, 1000, 0, 100, 40} << 0
                               << "Not found"
                               << "red"
                               << "-"
                               << "-";
    QTest::newRow("suspended") << Folder{true, true, uploading, 1000, 0, 100, 40} << 0
                               << "Suspended"
                               << "red"
                               << "-"
                               << "-";
    QTest::newRow("excluded above root")
        << Folder{true, false, Mountpoint::ExcludedAboveRoot, 0, 0, 0, 0} << 0
        << "Warning: An exclusion is blocking backup of this folder."
        << "red"
        << "-"
        << "-";
    QTest::newRow("queued, no files")
        << Folder{true, false, Mountpoint::QueuedForScan, 0, 0, 0, 0} << 0 << "Preparing to scan..."
        << "grey"
        << "Scan queued..."
        << "-";
    // Five files are already counted and some are to be uploaded, but neither figure is shown
    // while the scan goes on.
    QTest::newRow("scanning") << Folder{true, false, Mountpoint::Scanning, 5, 0, 20, 10} << 0
                              << "Scanning..."
                              << "grey"
                              << "Scanning..."
                              << "-";
    // Without bytes the percentage is the share of scanned files that no longer wait: 100 - 40 =
    // 60 are left to upload, so (1000 - 60) / 1000 gives 94.00 %.
    QTest::newRow("uploading 40 of 100 of 1000")
        << Folder{true, false, uploading, 1000, 0, 100, 40} << 0 << thousand << "grey" << uploaded
        << "94.00 %";
    // With the bytes known the percentage is theirs, as the footer's: a
    // large file on its way moves it, and the two agree.
    QTest::newRow("uploading, bytes known")
        << Folder{true, false, uploading, 1000, 0, 100, 40, 20 * 1024 * 1024, 8 * 1024 * 1024} << 0
        << thousand << "grey" << uploaded + QStringLiteral(" ( 8.00 MB / 20.00 MB )") << "40.00 %";
    // Tells the two ways of counting apart. By files, 199 of 200 are done, which would read 99.50
    // %; by bytes, 2440000 of 6000000 are sent, which gives 40.67 %.
    QTest::newRow("one large file left, part sent")
        << Folder{true, false, uploading, 200, 0, 1, 0, 6000000, 2440000} << 0
        << "200 files ( 19.53 KB )"
        << "grey"
        << "Uploaded 0 / 1 file ( 2.33 MB / 5.72 MB )"
        << "40.67 %";
    // Errors add a text behind the upload count and leave the percentage at the 94.00 % of the row
    // without errors.
    QTest::newRow("uploading with 3 errors")
        << Folder{true, false, uploading, 1000, 3, 100, 40} << 0 << thousand << "grey"
        << uploaded + QStringLiteral(" 3 errors (rightclick to view)") << "94.00 %";
    // The counters equal those of the row above; the status alone replaces the progress text,
    // errors included, and drops the percentage.
    QTest::newRow("stopping with 3 errors")
        << Folder{true, false, Mountpoint::Stopping, 1000, 3, 100, 40} << 0 << thousand << "grey"
        << "Stopping..."
        << "-";
    QTest::newRow("errors while idle")
        << Folder{true, false, Mountpoint::Ready, 1, 2, 0, 0} << 0 << "1 file ( 100 Bytes )"
        << "grey"
        << "2 errors (rightclick to view)"
        << "-";
    // The progress column is "" here and not "-": the block exists but has no text.
    QTest::newRow("all good, no files")
        << Folder{true, false, Mountpoint::AllGood, 0, 0, 0, 0} << 0 << "No files"
        << "grey"
        << ""
        << "Up to date";
    QTest::newRow("schedule running")
        << Folder{true, false, Mountpoint::ScheduleRunning, 10, 0, 0, 0} << 0
        << "10 files ( 1000 Bytes )"
        << "grey"
        << "All is good"
        << "Up to date";
    // A lock replaces the progress text and removes the percentage, while the state line still
    // shows the files. Numbers 45 and 49 share the longer text, 42 has the shorter one.
    QTest::newRow("lock 45") << Folder{true, false, uploading, 1000, 0, 100, 40} << 45 << thousand
                             << "grey"
                             << "Your account is locked due to violation of terms and conditions"
                             << "-";
    QTest::newRow("lock 49") << Folder{true, false, uploading, 1000, 0, 100, 40} << 49 << thousand
                             << "grey"
                             << "Your account is locked due to violation of terms and conditions"
                             << "-";
    QTest::newRow("lock 42") << Folder{true, false, uploading, 1000, 0, 100, 40} << 42 << thousand
                             << "grey"
                             << "Your account is locked"
                             << "-";
    // Guards against treating every error number as a lock: with 52 the row reads exactly as it
    // does without an error.
    QTest::newRow("lock 52 is no account lock")
        << Folder{true, false, uploading, 1000, 0, 100, 40} << 52 << thousand << "grey" << uploaded
        << "94.00 %";
    // Nothing scanned: minus infinity (no block), plus infinity and not a
    // number (a block without a figure).
    QTest::newRow("key 5 = 0, more to upload")
        << Folder{true, false, uploading, 0, 0, 100, 40} << 0 << ""
        << "grey" << uploaded << "-";
    QTest::newRow("key 5 = 0, more uploaded")
        << Folder{true, false, uploading, 0, 0, 40, 100} << 0 << ""
        << "grey"
        << "Uploaded 100 / 40 files"
        << "";
    QTest::newRow("key 5 = 0, even") << Folder{true, false, uploading, 0, 0, 40, 40} << 0 << ""
                                     << "grey"
                                     << "Uploaded 40 / 40 files"
                                     << "";
}

// blocksFor is static and gets the folder, the error and the time as arguments, so the texts are
// checked without a model, a view or any painting.
void TestDelegates::folderRows()
{
    QFETCH(Folder, folder);
    QFETCH(int, lock);
    QFETCH(QString, state);
    QFETCH(QString, colour);
    QFETCH(QString, progress);
    QFETCH(QString, percentage);

    const Error lockError = lock ? Error(static_cast<Error::ErrorType>(lock), QString()) : Error();
    // The current time will do because no row of the table waits for a schedule, the one text that
    // counts down; scheduleLine passes a fixed time for it.
    const mwFolderDelegate::Blocks blocks =
        mwFolderDelegate::blocksFor(mountpoint(folder), lockError, QDateTime::currentDateTime());
    // An expected "" demands a block that is there but blank, since a missing one would read "-".
    // The colour check below needs that block's HTML as well.
    QCOMPARE(shownText(blocks.state), state.isEmpty() ? QString() : state);
    QCOMPARE(colourOf(blocks.state), colour);
    QCOMPARE(shownText(blocks.progress), progress);
    QCOMPARE(shownText(blocks.percentage), percentage);
}

void TestDelegates::scheduleLine()
{
    Mountpoint mp = mountpoint(Folder{true, false, Mountpoint::ScheduleWaiting, 10, 0, 0, 0});
    // A fixed time makes the text exact. The start is 7500 seconds after 8:00, which is 2 hours
    // and 5 minutes, so 10:05; the line shows it without a leading zero, as 10:5.
    const QDateTime now(QDate(2026, 3, 2), QTime(8, 0));
    mp.nextSchedule.start = now.addSecs(2 * 3600 + 5 * 60);
    const mwFolderDelegate::Blocks blocks = mwFolderDelegate::blocksFor(mp, Error(), now);
    // A waiting schedule has no state line at all, so the raw HTML is compared here instead of the
    // shown text.
    QCOMPARE(blocks.state, QString());
    QCOMPARE(shownText(blocks.progress),
             QStringLiteral("Next backup @ 2 hours 5 mins 0 second : 2 Mar 10:5"));
    // An empty block: drawn, with nothing in it.
    QVERIFY(!blocks.percentage.isEmpty());
    QCOMPARE(shownText(blocks.percentage), QString());
}

void TestDelegates::emptyList()
{
    QTextDocument hint;
    hint.setHtml(mwFolderDelegate::emptyHint());
    // Each line of the hint has to be a line of its own in the document, so the text is split at
    // line breaks and not folded as shownText would do.
    QCOMPARE(hint.toPlainText().split(QLatin1Char('\n')),
             QStringList({QStringLiteral("Drag folders into this area"),
                          QStringLiteral("or click \"Add Folder\" below"),
                          QStringLiteral("to back up your files")}));

    MountpointModel model;
    TestSupport::attachModelTester(&model);
    QListView view;
    view.resize(600, 300);
    mwFolderDelegate delegate(&model);
    delegate.setView(&view);
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    // The width follows the view and not the index, which is invalid here: 600 - 40 = 560. The
    // height of 50 is the one paintedRow uses for its image.
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(560, 50));
    mwFolderDelegate noView(&model);
    QCOMPARE(noView.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(60, 50));
    view.show();
    // A window that is not yet exposed may not have been painted, so the picture has to wait for
    // this.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(WindowTesting::saveScreenshot(&view, QStringLiteral("folders-empty")));
}

// Puts the states into one list for the pictures. What is checked is the row count and that the
// pictures could be saved; the texts themselves are compared in folderRows.
void TestDelegates::folderScreenshots()
{
    MountpointModel model;
    TestSupport::attachModelTester(&model);
    const int uploading = Mountpoint::Uploading;
    const QList<Folder> folders{
        {false, false, uploading, 1000, 0, 100, 40},
        {true, true, uploading, 1000, 0, 100, 40},
        {true, false, Mountpoint::ExcludedAboveRoot, 0, 0, 0, 0},
        {true, false, Mountpoint::QueuedForScan, 0, 0, 0, 0},
        {true, false, Mountpoint::Scanning, 5, 0, 20, 10},
        {true, false, uploading, 1000, 0, 100, 40},
        {true, false, uploading, 1000, 3, 100, 40},
        {true, false, Mountpoint::Stopping, 1000, 3, 100, 40},
        {true, false, Mountpoint::ScheduleWaiting, 10, 0, 0, 0},
        {true, false, Mountpoint::AllGood, 0, 0, 0, 0},
    };
    for (int i = 0; i < folders.size(); ++i) {
        // The sixth folder gets a name of 200 letters, so the picture also shows a cut name among
        // ordinary ones. Ids start at 1 and differ, as all the folders share one model.
        const QString name =
            i == 5 ? QString(200, QLatin1Char('n')) : QStringLiteral("Folder %1").arg(i + 1);
        Mountpoint mp = mountpoint(folders.at(i), i + 1, name);
        // Set for each folder, though only the one with the ScheduleWaiting status is there to
        // show it.
        mp.nextSchedule.start = QDateTime::currentDateTime().addSecs(3600);
        model.added(mp, Error());
    }
    QCOMPARE(model.rowCount(), folders.size());

    QListView view;
    view.resize(700, 560);
    mwFolderDelegate delegate(&model);
    delegate.setView(&view);
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    // Selects the suspended folder, so the picture includes a row in its current state.
    view.setCurrentIndex(model.index(1, 0));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(WindowTesting::saveScreenshot(&view, QStringLiteral("folders-rows")));
    // The lock belongs to the model and not to a folder, so the second picture shows the same rows
    // again under a locked account.
    model.setLockError(Error(Error::WriteBreachLock, QString()));
    view.viewport()->update();
    QVERIFY(WindowTesting::saveScreenshot(&view, QStringLiteral("folders-locked")));
}

void TestDelegates::longName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<int>("width");

    const QString noBlanks(200, QLatin1Char('n'));
    // Five copies of the text are longer than 200 characters, and left() cuts them to the same
    // length as the name without blanks. The letters g, y, p and j reach below the line, where
    // they could touch a neighbouring text.
    const QString blanks =
        QStringLiteral("Holiday photos, spring 2019; gypsy jpg copies ").repeated(5).left(200);
    const int uploading = Mountpoint::Uploading;
    QTest::newRow("no blanks, uploading")
        << noBlanks << Folder{true, false, uploading, 1000, 0, 100, 40} << 700;
    QTest::newRow("blanks, uploading with errors")
        << blanks << Folder{true, false, uploading, 1000, 3, 100, 40} << 700;
    QTest::newRow("no blanks, up to date")
        << noBlanks << Folder{true, false, Mountpoint::AllGood, 10, 0, 0, 0} << 700;
    // The narrower view moves the limit for the name from 596 to 496, which shows that the cut
    // follows the width.
    QTest::newRow("blanks, narrow view")
        << blanks << Folder{true, false, uploading, 1000, 0, 100, 40} << 600;
    // No percentage: the name has the row's whole width, and stays in it.
    QTest::newRow("no blanks, not found")
        << noBlanks << Folder{false, false, uploading, 1000, 0, 100, 40} << 700;
}

// A 200-character name is cut short of the status beside it: painted over
// the same row without a name, it changes no pixel the row's other texts
// drew, and it still fills most of its room.
void TestDelegates::longName()
{
    QFETCH(QString, name);
    QFETCH(Folder, folder);
    QFETCH(int, width);

    // Both images differ in the name alone, so a pixel that is not the same in both was changed by
    // the name.
    const QImage unnamed = paintedRow(mountpoint(folder, 1, QString()), width);
    const QImage named = paintedRow(mountpoint(folder, 1, name), width);
    QCOMPARE(named.size(), unnamed.size());
    const qreal scale = named.devicePixelRatio();
    const QRgb white = qRgb(255, 255, 255);
    int namePixels = 0;
    int overlapping = 0;
    int nameEnd = 0;
    for (int y = 0; y < named.height(); ++y) {
        // The first 50 logical pixels of the row are left out of the comparison. The loop counts
        // device pixels, hence the scale.
        for (int x = int(50 * scale); x < named.width(); ++x) {
            if (named.pixel(x, y) == unnamed.pixel(x, y))
                continue;
            ++namePixels;
            nameEnd = qMax(nameEnd, x + 1);
            // A changed pixel that was not white without the name already belonged to another
            // text, so the name was painted over it.
            if (unnamed.pixel(x, y) != white)
                ++overlapping;
        }
    }
    // Without this the overlap check would also pass if no name had been drawn.
    QVERIFY(namePixels > 0);
    QCOMPARE(overlapping, 0);
    // Clear of the percentage's block, or of the row's end by a text margin.
    const bool hasPercentage = folder.present;
    // At a width of 700 the name may reach 700 - 100 - 4 = 596, or 696 when there is no
    // percentage.
    const int room = (hasPercentage ? width - 100 : width) - 4;
    QVERIFY2(nameEnd <= room * scale,
             qPrintable(
                 QStringLiteral("the name ends at %1 of %2").arg(nameEnd).arg(room * scale)));
    // The lower limit catches a name cut too early: with room for 596, it has to end beyond 556.
    QVERIFY2(nameEnd > (room - 40) * scale,
             qPrintable(
                 QStringLiteral("the name ends at %1 of %2").arg(nameEnd).arg(room * scale)));
    QString shot = QStringLiteral("folders-long-name-") + QLatin1String(QTest::currentDataTag());
    // Makes the row's tag fit for a file name. A run of other characters becomes one hyphen, so
    // "no blanks, uploading" ends as "no-blanks-uploading".
    shot.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
    QVERIFY(WindowTesting::saveImage(named, shot));
}

// Crosses the transfer states with a progress below, inside and above the range. The states are
// the plain numbers of the models' enums, and each tag says which is meant.
void TestDelegates::bars_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("value"); // -1: no bar

    for (const double progress : {-0.5, 0.3, 1.2}) {
        // The bar stays within 0 to 100: -0.5 gives 0, 0.3 gives 30 and 1.2 gives 100.
        const int clamped = progress < 0 ? 0 : progress > 1 ? 100 : 30;
        // The progress is part of the tag, so that each row of the table keeps a name of its own.
        const QByteArray p = QByteArray::number(progress);
        QTest::newRow(("upload checksumming " + p).constData()) << true << 1 << progress << clamped;
        QTest::newRow(("upload uploading " + p).constData()) << true << 6 << progress << clamped;
        // A finished upload has no Progress value: an empty bar.
        QTest::newRow(("upload done " + p).constData()) << true << 7 << progress << 0;
        QTest::newRow(("upload checksummed " + p).constData()) << true << 2 << progress << -1;
        QTest::newRow(("download downloading " + p).constData())
            << false << 2 << progress << clamped;
        QTest::newRow(("download confirming " + p).constData())
            << false << 1 << progress << clamped;
        QTest::newRow(("download queued " + p).constData()) << false << 0 << progress << -1;
        QTest::newRow(("download failed " + p).constData()) << false << 3 << progress << -1;
    }
}

void TestDelegates::bars()
{
    QFETCH(bool, upload);
    QFETCH(int, state);
    QFETCH(double, progress);
    QFETCH(int, value);

    // Both models and both delegates are built for each row, but only the one chosen by the upload
    // column gets a transfer; the checks below are then the same for both kinds.
    UploadModel uploads;
    DownloadModel downloads;
    TestSupport::attachModelTester(&uploads);
    TestSupport::attachModelTester(&downloads);
    mwUploadItemDelegate uploadDelegate;
    mwDownloadItemDelegate downloadDelegate;
    uploadDelegate.setModel(&uploads);
    downloadDelegate.setModel(&downloads);
    // Rounded and not cut off, so that a product just under 300 could not become 299. The three
    // inputs turn into -500, 300 and 1200 of 1000 bytes.
    const qint64 bytes = qRound64(progress * 1000);
    if (upload) {
        UploadData row;
        row.uploadId = 1;
        row.filename = QStringLiteral("a.txt");
        row.action = static_cast<UploadData::UploadAction>(state);
        row.completed = bytes;
        row.size = 1000;
        uploads.add(row);
    } else {
        DownloadModelItem::Data row;
        row.id = 1;
        row.name = QStringLiteral("a.txt");
        row.size = 1000;
        row.state = state;
        downloads.addDownload(row);
        // The progress names its download by id, so the download has to be added first. An upload
        // carries its completed bytes in the row itself.
        downloads.addProgress(1, bytes, 1000);
    }
    const QAbstractItemModel *model = upload ? static_cast<QAbstractItemModel *>(&uploads)
                                             : static_cast<QAbstractItemModel *>(&downloads);
    // The cast gives both branches one type, the shared base class; the second operand converts to
    // it by itself.
    const mwTransferItemDelegate &delegate =
        upload ? static_cast<mwTransferItemDelegate &>(uploadDelegate) : downloadDelegate;
    const QRect cell(0, 0, 120, 20);
    QStyleOptionProgressBar bar;
    // barFor answers whether the cell has a bar at all, and it has to say no for the rows with a
    // value of -1.
    QCOMPARE(delegate.barFor(model->index(0, 2), cell, &bar), value >= 0);
    // Other columns never show a bar.
    QVERIFY(!delegate.barFor(model->index(0, 1), cell, &bar));
    if (value < 0)
        return;
    // Asked again because the same option was passed for column 1 in between; the values below
    // have to come from a call for column 2.
    QVERIFY(delegate.barFor(model->index(0, 2), cell, &bar));
    QCOMPARE(bar.progress, value);
    // The text shows the limited value too, so 1200 of 1000 bytes read "100%".
    QCOMPARE(bar.text, QStringLiteral("%1%").arg(value));
    QCOMPARE(bar.minimum, 0);
    QCOMPARE(bar.maximum, 100);
    QCOMPARE(bar.rect, cell);
    QVERIFY(bar.textVisible);
    QCOMPARE(bar.textAlignment, Qt::Alignment(Qt::AlignCenter));
}

void TestDelegates::barScreenshot()
{
    DownloadModel downloads;
    TestSupport::attachModelTester(&downloads);
    for (int id = 1; id <= 3; ++id) {
        DownloadModelItem::Data row;
        row.id = id;
        row.name = QStringLiteral("file-%1.bin").arg(id);
        row.size = 1000;
        row.state = DownloadModel::Downloading;
        downloads.addDownload(row);
    }
    // The same three amounts as in the table, below, inside and above the range, so the picture
    // should show bars at 0, 30 and 100.
    downloads.addProgress(1, -500, 1000);
    downloads.addProgress(2, 300, 1000);
    downloads.addProgress(3, 1200, 1000);
    mwDownloadItemDelegate delegate;
    delegate.setModel(&downloads);
    QTableView view;
    view.setItemDelegate(&delegate);
    view.setModel(&downloads);
    view.resize(700, 160);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(WindowTesting::saveScreenshot(&view, QStringLiteral("bars-download")));
}

void TestDelegates::browseRows()
{
    using ListingFixtures::readFile;
    MNetworkAccessManager manager;
    // Declared before the tree, which is given its address, so it outlives the tree.
    const MWFolder user = readFile("browse-user-listing.xml", QString());
    treeModel tree(&manager, &user);
    TestSupport::attachModelTester(&tree);
    QModelIndex desk;
    // The folder is found by its text, so the case does not depend on the order of the listing.
    for (int row = 0; row < tree.rowCount(); ++row) {
        if (tree.index(row, 0).data().toString() == QLatin1String("Desk"))
            desk = tree.index(row, 0);
    }
    QVERIFY(desk.isValid());
    // The folder's content is handed in from a saved listing, so the rows exist before the proxy
    // is put on top.
    tree.updateFolder(tree.itemAt(desk), desk, readFile("folder-listing.xml", "anna/Desk"));
    mwModelFilterProxy proxy(mwModelFilterProxy::BrowseMode);
    proxy.setSourceModel(&tree);
    TestSupport::attachModelTester(&proxy);
    const QModelIndex proxyDesk = proxy.mapFromSource(desk);

    mwTableViewDelegate rows;
    QCOMPARE(rows.sizeHint(QStyleOptionViewItem(), proxy.index(0, 0, proxyDesk)).height(), 40);

    MSharedFileDelegate share;
    QWidget parent;
    QSignalSpy clicked(&share, &MSharedFileDelegate::shareLinkClicked);
    int buttons = 0;
    QModelIndex fileIndex;
    // Each row is tried three times: without a proxy, with one, and in column 0. The proxy is
    // taken away again at the end, so that the next row starts without it.
    for (int row = 0; row < proxy.rowCount(proxyDesk); ++row) {
        const QModelIndex cell = proxy.index(row, 3, proxyDesk);
        treeItem *node = proxy.itemAt(cell);
        QWidget *editor = share.createEditor(&parent, QStyleOptionViewItem(), cell);
        // Without a proxy no row gets a button.
        QVERIFY(!qobject_cast<MPushButtonAttr *>(editor));
        // createEditor hands its widget to the caller, so each one is deleted before the next is
        // asked for.
        delete editor;
        share.setProxy(&proxy);
        editor = share.createEditor(&parent, QStyleOptionViewItem(), cell);
        auto *button = qobject_cast<MPushButtonAttr *>(editor);
        // Works both ways: a file has to get a button, and a folder or a revision must not.
        QCOMPARE(button != nullptr, node->isFile() && !node->isRevision());
        if (button) {
            ++buttons;
            QCOMPARE(button->text(),
                     node->isShared() ? QStringLiteral("Unshare") : QStringLiteral("Share"));
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
            // Kept as an index of the source model, because the tree is updated through it further
            // down. After the loop it is the last file of the folder.
            fileIndex = proxy.mapToSource(proxy.index(row, 0, proxyDesk));
            button->click();
            // The signal carries the row within the folder as the proxy counts it, not the row in
            // the tree.
            QCOMPARE(clicked.last().at(0).toInt(), row);
        }
        // Column 0 never gets one.
        QWidget *other =
            share.createEditor(&parent, QStyleOptionViewItem(), proxy.index(row, 0, proxyDesk));
        QVERIFY(!qobject_cast<MPushButtonAttr *>(other));
        delete other;
        delete editor;
        share.setProxy(nullptr);
    }
    // Makes sure that the loop met at least one file; without any, the checks on the button would
    // never have run.
    QVERIFY(buttons > 0);
    QVERIFY(buttons < proxy.rowCount(proxyDesk)); // the folders have none

    // A revision row gets none either.
    QVERIFY(fileIndex.isValid());
    // Updating a file instead of a folder puts its revisions below it as child rows.
    QVERIFY(tree.updateFolder(tree.itemAt(fileIndex),
                              fileIndex,
                              readFile("file-reply.xml", QString())));
    share.setProxy(&proxy);
    // Mapped only after the update, so that the proxy is asked about the tree as it is now, with
    // the revisions in it.
    const QModelIndex proxyFile = proxy.mapFromSource(fileIndex);
    QVERIFY(proxy.rowCount(proxyFile) > 0);
    QWidget *revision =
        share.createEditor(&parent, QStyleOptionViewItem(), proxy.index(0, 3, proxyFile));
    QVERIFY(proxy.itemAt(proxy.index(0, 3, proxyFile))->isRevision());
    QVERIFY(!qobject_cast<MPushButtonAttr *>(revision));
    delete revision;

    // The button's text follows a language change.
    MPushButtonAttr shared(true);
    MPushButtonAttr notShared(false);
    QCOMPARE(shared.text(), QStringLiteral("Unshare"));
    QCOMPARE(notShared.text(), QStringLiteral("Share"));
    Norwegian norwegian;
    QCoreApplication::installTranslator(&norwegian);
    // The change reaches the widgets through events, so the check runs the event loop until the
    // text is right or the time is up. The same goes for the way back below.
    QTRY_COMPARE(notShared.text(), QStringLiteral("Del"));
    QCOMPARE(shared.text(), QString::fromUtf8("Slutt å dele"));
    QCoreApplication::removeTranslator(&norwegian);
    QTRY_COMPARE(notShared.text(), QStringLiteral("Share"));
}

// Supplies main() with the application object that the views and buttons need. The include after
// it brings in the meta-object code, as the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestDelegates)
#include "tst_delegates.moc"
