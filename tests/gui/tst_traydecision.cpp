// The tray's one decision as a table: a state record (written as words) to
// the icon, animation, status text and idle signal it gives; and the
// capacity and blocked-operation texts, all with the English catalogue.
#include "gui/tray/traydecision.h"
#include "gui/tray/traytexts.h"

#include <QTest>
#include <QTranslator>

using namespace MTray;

// The test tables keep their cells as QMetaType values, so an enum used as a column type is
// declared here. The macro belongs at global scope, hence the qualified names despite the using
// directive above.
Q_DECLARE_METATYPE(MTray::TrayIcon)
Q_DECLARE_METATYPE(MTray::Animation)
Q_DECLARE_METATYPE(MTray::StatusKind)

class TestTrayDecision : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decision_data();
    void decision();
    void quietBranches();
    void blockTexts_data();
    void blockTexts();
    void capacity_data();
    void capacity();

private:
    // installTranslator() keeps only a pointer, so the catalogue is a member and lives as long as
    // the test object. As a local of initTestCase() it would be gone before the first text is
    // compared.
    QTranslator m_catalogue;
};

namespace {

// A state from words: "setup net up down scan sync paused full deleted
// exception noFolders ready(=not initializing) lock=N run=N msg=TEXT
// uperr=N trf=N blocks=ROOT,CAP,UP,DOWN,FAILDOWN,DFILE,DFOLDER".
TrayState stateFrom(const QString &words)
{
    // Fields no word mentions keep the defaults of TrayState. One of them is initializing, which
    // stays set until the word "ready" clears it.
    TrayState s;
    // Words are applied from left to right. Skipping empty parts makes doubled blanks harmless.
    for (const QString &w : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = w.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign: "lock=42" gives key "lock" and value "42".
        // A plain flag such as "net" gives an empty value, which its branch does not read.
        const QString value = w.section(QLatin1Char('='), 1);
        if (key == QLatin1String("setup"))
            s.setupCompleted = true;
        else if (key == QLatin1String("net"))
            s.netConnected = true;
        else if (key == QLatin1String("up"))
            s.uploading = true;
        else if (key == QLatin1String("down"))
            s.downloading = true;
        else if (key == QLatin1String("scan"))
            s.scanning = true;
        else if (key == QLatin1String("sync"))
            s.synching = true;
        else if (key == QLatin1String("paused"))
            s.paused = true;
        else if (key == QLatin1String("full"))
            s.accountFull = true;
        else if (key == QLatin1String("deleted"))
            s.deviceDeleted = true;
        else if (key == QLatin1String("exception"))
            s.exception = true;
        else if (key == QLatin1String("noFolders"))
            s.noBackupFolders = true;
        else if (key == QLatin1String("waits"))
            s.syncWaits = true;
        else if (key == QLatin1String("ready"))
            s.initializing = false;
        else if (key == QLatin1String("lock"))
            s.lockCause = value.toInt();
        else if (key == QLatin1String("run"))
            s.runState = value.toInt();
        else if (key == QLatin1String("msg"))
            s.exceptionMessage = QString(value).replace(QLatin1Char('_'), QLatin1Char(' '));
        else if (key == QLatin1String("uperr"))
            s.uploadErrorRows = value.toInt();
        else if (key == QLatin1String("trf")) {
            s.transformRows = value.toInt();
            // One word sets both fields: "trf=1" gives one row and a problem. A state with rows
            // but no problem can't be written in words, so quietBranches() sets transformRows
            // itself.
            s.transformProblems = s.transformRows > 0;
        } else if (key == QLatin1String("blocks")) {
            const QStringList n = value.split(QLatin1Char(','));
            // value() returns an empty string past the end of the list and toInt() turns that into
            // 0, so trailing counts may be left out: "0,0,3" means three uploads and nothing else.
            s.blocks.missingRoots = n.value(0).toInt();
            s.blocks.capacity = n.value(1).toInt();
            s.blocks.uploads = n.value(2).toInt();
            s.blocks.downloads = n.value(3).toInt();
            s.blocks.failedDownloads = n.value(4).toInt();
            s.blocks.deleteFiles = n.value(5).toInt();
            s.blocks.deleteFolders = n.value(6).toInt();
        } else {
            // Ends the run on a mistyped word. Ignoring it would let a row test a different state
            // from the one it spells out.
            qFatal("unknown state word %s", qPrintable(w));
        }
    }
    return s;
}

} // namespace

// Qt Test runs this once before the other slots; when a check here fails, none of the tables is
// run. The expected texts are those of the English catalogue, so it has to be installed before the
// first text is made.
void TestTrayDecision::initTestCase()
{
    QVERIFY(m_catalogue.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QVERIFY(QCoreApplication::installTranslator(&m_catalogue));
}

// Each row gives the state words and then the expected fields of the look. Cells are matched to
// columns by position and type, so a new column needs a cell in every row at the same place. In
// the idle column, -1 stands for no idle signal.
void TestTrayDecision::decision_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<TrayIcon>("icon");
    QTest::addColumn<Animation>("animation");
    QTest::addColumn<StatusKind>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("idle");
    QTest::addColumn<bool>("entries");

    const auto U = TrayIcon::Unchanged;
    const auto F = TrayIcon::Frames;
    const auto At = TrayIcon::Attention;
    const auto Er = TrayIcon::Error;
    const auto App = TrayIcon::App;
    const auto Ok = TrayIcon::Complete;
    const auto Keep = Animation::Keep;
    const auto Start = Animation::Start;
    const auto Stop = Animation::Stop;
    const auto None = StatusKind::Unchanged;
    const auto Text = StatusKind::Text;

    // Without "setup" nothing else counts: even a lock, a deleted device and an exception together
    // leave the look unchanged.
    QTest::newRow("before set-up nothing changes")
        << "net up lock=42 deleted exception" << false << U << Keep << None << "" << -1 << true;
    QTest::newRow("all clear") << "setup net ready" << true << Ok << Stop << Text << "Up to date"
                               << 1 << true;
    // A lock wins over running transfers and gives ForcedText, where other fixed lines give Text.
    QTest::newRow("lock 42 while transferring")
        << "setup net ready up down lock=42" << true << At << Stop << StatusKind::ForcedText
        << "Account is locked" << -1 << true;
    QTest::newRow("lock 51 while transferring")
        << "setup net ready up lock=51" << true << At << Stop << StatusKind::ForcedText
        << "Account is locked" << -1 << true;
    // Codes 42 and 51 lock the account; 52 falls through to the ordinary transfer look.
    QTest::newRow("lock 52 is no lock") << "setup net ready up lock=52" << true << F << Start
                                        << StatusKind::Transfers << "" << 0 << true;
    // Both words are set to fix the order: the deleted device is reported before the exception.
    QTest::newRow("device deleted") << "setup net ready deleted exception" << true << At << Stop
                                    << Text << "This computer has been deleted" << 0 << true;
    QTest::newRow("exception without message") << "setup net ready exception" << true << Er << Stop
                                               << Text << "Not connected" << 0 << true;
    // The underscores become blanks, because a blank would end the word. With a message, the
    // exception shows that text and disables the entries; without one, in the row above, they stay
    // enabled.
    QTest::newRow("exception with message")
        << "setup net ready exception msg=Client_requires_update" << true << Er << Stop << Text
        << "Client requires update" << 0 << false;
    // The exception flag decides, not the message: a leftover text alone gives the all-clear look.
    QTest::newRow("message kept but exception cleared")
        << "setup net ready msg=Client_requires_update" << true << Ok << Stop << Text
        << "Up to date" << 1 << true;
    QTest::newRow("paused and disconnected") << "setup ready paused run=3" << true << Er << Stop
                                             << Text << "Paused by user" << 0 << true;
    QTest::newRow("disconnected running")
        << "setup ready run=1" << true << Er << Stop << Text << "Not connected" << 0 << true;
    // The icon turns to Error without a connection in any case, but the line becomes "Not
    // connected" only for run=1. Here and for run=0 the earlier line stays.
    QTest::newRow("disconnected while pausing keeps its line")
        << "setup ready run=2" << true << Er << Stop << None << "" << 0 << true;
    QTest::newRow("disconnected while starting keeps its line")
        << "setup ready run=0" << true << Er << Stop << None << "" << 0 << true;
    QTest::newRow("sync waits for an answer")
        << "setup net ready waits" << true << At << Stop << StatusKind::QuestionEntry
        << "Sync waits for your answer" << 0 << true;
    // A waiting question wins over transfers and synching, while the next row shows that it yields
    // to a pause.
    QTest::newRow("sync waits while transferring")
        << "setup net ready up down sync waits" << true << At << Stop << StatusKind::QuestionEntry
        << "Sync waits for your answer" << 0 << true;
    QTest::newRow("paused while sync waits") << "setup net ready paused run=3 waits" << true << Er
                                             << Stop << Text << "Paused by user" << 0 << true;
    QTest::newRow("transferring") << "setup net ready up" << true << F << Start
                                  << StatusKind::Transfers << "" << 0 << true;
    // Upload errors win over transform problems when both are present.
    QTest::newRow("upload error rows")
        << "setup net ready uperr=2 trf=1" << true << At << Stop << StatusKind::UploadErrorLink
        << "Backup problem. Show details..." << 0 << true;
    QTest::newRow("transform problems")
        << "setup net ready trf=1" << true << At << Stop << StatusKind::TransformLink
        << "Synchronization problem. Show details..." << 0 << true;
    QTest::newRow("blocks") << "setup net ready blocks=0,0,3" << true << At << Stop << Text
                            << "3 files have not been properly uploaded. Retrying soon" << 0
                            << true;
    QTest::newRow("full") << "setup net ready full" << true << At << Stop << Text
                          << "Your account is full" << 0 << true;
    // No "ready" here, so the state is still initializing, which wins over the scan.
    QTest::newRow("initializing") << "setup net scan" << true << App << Stop << Text
                                  << "Initializing..." << 0 << true;
    QTest::newRow("synching") << "setup net ready sync scan" << true << F << Start << Text
                              << "Synching..." << 0 << true;
    // Without backup folders a scan is not shown: the look is complete and idle is 1, whereas the
    // next row animates and gives 0.
    QTest::newRow("no folders while scanning") << "setup net ready noFolders scan run=1" << true
                                               << Ok << Stop << Text << "Updated" << 1 << true;
    QTest::newRow("scanning running")
        << "setup net ready scan run=1" << true << F << Start << Text << "Scanning..." << 0 << true;
}

void TestTrayDecision::decision()
{
    QFETCH(QString, state);
    const TrayLook look = decideTrayLook(stateFrom(state));
    // QTEST compares with the named column of the current row and leaves the slot at the first
    // mismatch, so later fields of that row go unreported.
    QTEST(look.changes, "changes");
    QTEST(look.icon, "icon");
    QTEST(look.animation, "animation");
    QTEST(look.status, "status");
    QTEST(look.statusText, "text");
    QTEST(look.idle, "idle");
    QTEST(look.entriesEnabled, "entries");
    QVERIFY(!look.invalid);
}

// The quiet corners: transform rows without a counted problem leave the
// line alone; write locks alone are no block; scanning while pausing is no
// state the table knows ("Invalid tray state"), which changes nothing but
// the stopped animation.
void TestTrayDecision::quietBranches()
{
    TrayState s = stateFrom(QStringLiteral("setup net ready"));
    // Set directly, so that transformProblems stays false. The icon still asks for attention
    // although the line is left alone.
    s.transformRows = 1;
    QCOMPARE(decideTrayLook(s).status, StatusKind::Unchanged);
    QCOMPARE(decideTrayLook(s).icon, TrayIcon::Attention);

    s = stateFrom(QStringLiteral("setup net ready"));
    s.blocks.writeLocks = 3;
    QCOMPARE(decideTrayLook(s).statusText, QStringLiteral("Up to date"));

    for (const char *words : {"setup net ready scan run=2", "setup net ready scan run=0"}) {
        const TrayLook look = decideTrayLook(stateFrom(QLatin1String(words)));
        QVERIFY2(look.invalid, words);
        // The look still counts as a change, since the animation has to be stopped.
        QVERIFY(look.changes);
        QCOMPARE(look.icon, TrayIcon::Unchanged);
        QCOMPARE(look.status, StatusKind::Unchanged);
        QCOMPARE(look.animation, Animation::Stop);
        QCOMPARE(look.idle, -1);
    }
}

// The rows hold only the counts, in the order stateFrom() reads them. They fix which kind of block
// is named first and when counts are added up.
void TestTrayDecision::blockTexts_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QString>("text");
    QTest::newRow("root one") << "1"
                              << "The sync folder is not present. 1 file could not be synched";
    QTest::newRow("root many") << "4"
                               << "The sync folder is not present.. 4 files could not be synched";
    QTest::newRow("root wins over capacity")
        << "1,3"
        << "The sync folder is not present. 1 file could not be synched";
    QTest::newRow("capacity one") << "0,1"
                                  << "Your account is full. 1 file could not be uploaded";
    // Only the winning kind is counted: 3 for capacity, not 8 with the uploads.
    QTest::newRow("capacity many") << "0,3,5"
                                   << "Your account is full. 3 files could not be uploaded";
    QTest::newRow("upload one") << "0,0,1"
                                << "1 file has not been properly uploaded. Retrying soon";
    QTest::newRow("upload many") << "0,0,2"
                                 << "2 files have not been properly uploaded. Retrying soon";
    // The two download counts are added: 1 + 1 gives "2 files". The next row shows that failed
    // downloads alone give the same wording.
    QTest::newRow("download one of each kind")
        << "0,0,0,1,1"
        << "2 files have not been properly downloaded. Retrying";
    QTest::newRow("download one") << "0,0,0,0,1"
                                  << "1 file has not been properly downloaded. Retrying";
    QTest::newRow("folder delete one") << "0,0,0,0,0,0,1"
                                       << "1 folder has not been properly deleted. Retrying soon";
    QTest::newRow("folder delete many")
        << "0,0,0,0,0,0,6"
        << "6 folders have not been properly deleted. Retrying soon";
    QTest::newRow("file delete one") << "0,0,0,0,0,1"
                                     << "1 file has not been properly deleted. Retrying soon";
    QTest::newRow("file delete many") << "0,0,0,0,0,7"
                                      << "7 files have not been properly deleted. Retrying soon";
    // File and folder deletes are added, 1 + 1 = 2, and the noun changes to "files/folders". With
    // one kind alone, the text names just that kind.
    QTest::newRow("both deletes")
        << "0,0,0,0,0,1,1"
        << "2 files/folders have not been properly deleted. Retrying soon";
    QTest::newRow("empty") << "0"
                           << "";
}

void TestTrayDecision::blockTexts()
{
    QFETCH(QString, blocks);
    const TrayState s = stateFrom(QStringLiteral("blocks=") + blocks);
    QTEST(syncBlockStatusText(s.blocks), "text");
}

void TestTrayDecision::capacity_data()
{
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<QString>("text");
    const qint64 GiB = 1073741824LL;
    QTest::newRow("100 GiB unused") << qint64(0) << 100 * GiB << "100 GB account";
    QTest::newRow("150 GiB unused") << qint64(0) << 150 * GiB << "150 GB account";
    // Multiplying first keeps the division exact: 805306368 of 1610612736 bytes is 50%.
    QTest::newRow("1.5 GiB half used") << 3 * GiB / 4 << 3 * GiB / 2 << "1.5 GB account (50% used)";
    QTest::newRow("unlimited unused") << qint64(0) << qint64(-1) << "Unlimited account";
    // A capacity of -1 means unlimited. Units step by 1024, so 9 GiB reads as 9 * 1024 = 9216 MB;
    // at exactly 10 GiB, in the next row, the text has already switched to GB with two decimals.
    QTest::newRow("unlimited 9 GiB") << 9 * GiB << qint64(-1) << "Unlimited account (9216 MB used)";
    QTest::newRow("unlimited 10 GiB exactly")
        << qint64(10737418240LL) << qint64(-1) << "Unlimited account (10.00 GB used)";
}

void TestTrayDecision::capacity()
{
    QFETCH(qint64, usage);
    QFETCH(qint64, capacity);
    QTEST(capacityText(usage, capacity), "text");
}

// Creates a QCoreApplication only, which is enough for installing the translator and needs no
// display.
QTEST_GUILESS_MAIN(TestTrayDecision)
#include "tst_traydecision.moc"
