// The local confirmation over a sync folder in a temporary folder: the disk
// against the folder cache and the database's finished rows, exactly.
#include "support/logcapture.h"
#include "sync/confirmfixture.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/events/mconfirmlocalstateevent.h"
#include "sync/runevent.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using SyncTest::EventRun;

namespace {

// One edit made after the folder was recorded as synchronised.
enum class Change {
    Nothing,
    NewEmptyFolder,
    OneSecondLater,
    // A file on disk with no row recorded for it; the two sides still have to agree, because the
    // black list takes its name out of the comparison.
    PartialDownload,
    // The file is on disk and has a row, but in the uploading state, so it counts on the disk side
    // only.
    UploadingRow,
    CyrillicCopy,
    CyrillicCopyRecorded,
};

// The modification time given to the recorded files. It is fixed so that a test can move a file by
// exactly one second.
constexpr qint64 Second = 1700000000;

} // namespace

// QFETCH and addColumn carry the enum in a QVariant, which needs this declaration. It specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class TestLocalConfirm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as each test function, so an edit made by
    // one row never reaches the next.
    void init();
    void cleanup();

    void compare_data();
    void compare();
    void abortedEventStaysQuiet();

private:
    std::unique_ptr<EventRun> m_run;
};

void TestLocalConfirm::init()
{
    m_run = std::make_unique<EventRun>();
    QVERIFY(m_run->isValid());
    // No names are added here: the partial download row relies on what a newly made list refuses
    // by itself.
    m_run->context->blackList = std::make_shared<MSync::MPathBlackList>();
    // The synchronised tree: two files, one of them in a folder.
    QVERIFY(SyncTest::putFile(*m_run, "/a.txt", "alpha", Second));
    QVERIFY(SyncTest::putFile(*m_run, "/d/b.txt", "bravo", Second));
    // Recording comes after writing, as recordFile is given only the path and no size or time.
    QVERIFY(SyncTest::recordFile(*m_run, "/a.txt"));
    QVERIFY(SyncTest::recordFile(*m_run, "/d/b.txt"));
}

void TestLocalConfirm::cleanup()
{
    // Without this the old run would outlive the making of the next one, since init() builds the
    // new object before the assignment frees the old.
    m_run.reset();
}

void TestLocalConfirm::compare_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("inSync");
    QTest::addColumn<QString>("folderLine");
    QTest::addColumn<QString>("fileLine");

    QTest::newRow("unchanged") << Change::Nothing << true
                               << "TRACE MCONFLCL - No folder diff 2 folders"
                               << "TRACE MCONFLCL - No file diff 2 files";
    // The recorded folders are the root and /d, which makes 2; /e on disk makes 3.
    QTest::newRow("new empty folder")
        << Change::NewEmptyFolder << false << "ERROR MCONFLCL - Folder diff.... Fs:3 Db:2"
        << "TRACE MCONFLCL - No file diff 2 files";
    // Equal counts: the changed state replaces the recorded one.
    QTest::newRow("one second later")
        << Change::OneSecondLater << false << "TRACE MCONFLCL - No folder diff 2 folders"
        << "ERROR MCONFLCL - File diff.... Fs:2 Db:2";
    // Three files lie on disk, yet 2 are counted.
    QTest::newRow("black-listed partial download")
        << Change::PartialDownload << true << "TRACE MCONFLCL - No folder diff 2 folders"
        << "TRACE MCONFLCL - No file diff 2 files";
    // Disk: a.txt, b.txt and u.txt, 3 files. Database: 2, as the row for u.txt is not a finished
    // one.
    QTest::newRow("row still uploading")
        << Change::UploadingRow << false << "TRACE MCONFLCL - No folder diff 2 folders"
        << "ERROR MCONFLCL - File diff.... Fs:3 Db:2";
    // Names of one length differing only in Cyrillic letters, copied with
    // their size and second: two files, never one.
    QTest::newRow("cyrillic copy")
        << Change::CyrillicCopy << false << "TRACE MCONFLCL - No folder diff 2 folders"
        << "ERROR MCONFLCL - File diff.... Fs:4 Db:3";
    QTest::newRow("cyrillic copy recorded")
        << Change::CyrillicCopyRecorded << true << "TRACE MCONFLCL - No folder diff 2 folders"
        << "TRACE MCONFLCL - No file diff 4 files";
}

// Applies one edit to the recorded tree, runs the confirmation to its end and checks its result
// along with both log lines. Folders and files are reported separately, so a difference in one
// must not suppress the line for the other.
void TestLocalConfirm::compare()
{
    QFETCH(Change, change);
    QFETCH(bool, inSync);
    QFETCH(QString, folderLine);
    QFETCH(QString, fileLine);

    const QString report = QString::fromUtf8("/отчёт.txt");
    const QString copy = QString::fromUtf8("/отчет.txt");
    switch (change) {
    case Change::Nothing:
        break;
    case Change::NewEmptyFolder:
        QVERIFY(QDir().mkdir(m_run->local("/e")));
        break;
    case Change::OneSecondLater:
        // Same bytes, so the size stays at 5 and only the time differs from the row.
        QVERIFY(SyncTest::putFile(*m_run, "/a.txt", "alpha", Second + 1));
        break;
    case Change::PartialDownload:
        QVERIFY(SyncTest::putFile(*m_run, "/c.txt.mivraclouddownload", "part"));
        break;
    case Change::UploadingRow:
        QVERIFY(SyncTest::putFile(*m_run, "/u.txt", "upload"));
        QVERIFY(SyncTest::recordFile(*m_run, "/u.txt", MSync::UploadingFileState));
        break;
    case Change::CyrillicCopy:
    case Change::CyrillicCopyRecorded:
        // Guards the test data: a decomposed ё would add a character, and the names would then
        // differ in length too.
        QCOMPARE(report.size(), copy.size());
        QVERIFY(SyncTest::putFile(*m_run, report, "same size", Second));
        QVERIFY(SyncTest::putFile(*m_run, copy, "same size", Second));
        QVERIFY(SyncTest::recordFile(*m_run, report));
        if (change == Change::CyrillicCopyRecorded)
            QVERIFY(SyncTest::recordFile(*m_run, copy));
        break;
    }

    // Starts after the edits, so that the counts below cover the event's own lines.
    LogCapture log;
    MSync::MConfirmLocalStateEvent event(QUuid::createUuid());
    QVERIFY(SyncTest::runEvent(event));
    QCOMPARE(event.succeeded(), inSync);
    QCOMPARE(log.count(folderLine), 1);
    QCOMPARE(log.count(fileLine), 1);
    // Expected for differing trees too, not only when the event succeeds.
    QCOMPARE(log.count("TRACE MCONFLCL - Completed local confirm in "), 1);
}

void TestLocalConfirm::abortedEventStaysQuiet()
{
    // Answering true to the abort promises no further report.
    MSync::MConfirmLocalStateEvent event(QUuid::createUuid());
    // Connected before the start, so that an early completion would be counted as well.
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QVERIFY(event.abortEvent());
    // Runs the event loop, so that a completion still queued at the abort would be delivered and
    // counted.
    QTest::qWait(50);
    QCOMPARE(completed.count(), 0);
}

QTEST_GUILESS_MAIN(TestLocalConfirm)
#include "tst_localconfirm.moc"
