// The backup folder model under the model tester, fed by a fake
// backup-folder manager on a thread of its own, connected as the backup
// manager connects the two.
#include "fakefoldermanager.h"
#include "gui/models/mountpointmodel.h"
#include "managers/backupmanager.h"
#include "support/logcapture.h"
#include "support/modeltester.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

using Periods = QList<MScheduler::MSchedulerPeriod>;

// Builds a folder that is present and has no counters set. Its name is the last part of the path:
// "/home/u/Photos" gives "Photos".
Mountpoint folder(int id,
                  const QString &path,
                  Mountpoint::StatusName status = Mountpoint::AllGood,
                  int type = Mountpoint::Ordinary)
{
    Mountpoint mp;
    mp.id = id;
    mp.type = type;
    mp.name = path.section('/', -1);
    mp.path = path;
    mp.status = status;
    mp.present = true;
    return mp;
}

// Runs from 9 to 17 on a single day. The day is what tells one period from another in the
// comparisons.
MScheduler::MSchedulerPeriod period(int day)
{
    MScheduler::MSchedulerPeriod p;
    p.startDay = day;
    p.startHour = 9;
    p.endDay = day;
    p.endHour = 17;
    return p;
}

// "first-last" of each dataChanged.
QStringList ranges(const QSignalSpy &spy)
{
    // Each text gives row and column of the first and the last cell: "0,7-0,23" means columns 7 to
    // 23 of row 0. The list has one entry per signal, so it also shows how many were sent.
    QStringList texts;
    for (const QList<QVariant> &args : spy) {
        const auto from = args.at(0).value<QModelIndex>();
        const auto to = args.at(1).value<QModelIndex>();
        texts << QStringLiteral("%1,%2-%3,%4")
                     .arg(from.row())
                     .arg(from.column())
                     .arg(to.row())
                     .arg(to.column());
    }
    return texts;
}

} // namespace

// Has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Mountpoint::StatusName)

class TestMountpointModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each test function and again for each of its data
    // rows, so no row sees folders, schedules or excludes left by the one before.
    void init();
    void cleanup();

    void placeholderAndList();
    void caseSensitivePaths();
    void statusText_data();
    void statusText();
    void counterColumns();
    void percent_data();
    void percent();
    void updated_data();
    void updated();
    void idle_data();
    void idle();
    void emptyListIsIdle();
    void failures();
    void schedules();
    void refreshTimer_data();
    void refreshTimer();
    void excludes();
    void pauseAndLock();

private:
    // Sends the manager's report to the model and lets it arrive.
    template<typename Report>
    void send(Report report)
    {
        m_manager->send(report);
    }
    // Sends the folders as the manager's list signal. A folder missing from the list keeps its
    // row, so a test may call this again to add more.
    void addFolders(const QList<Mountpoint> &folders)
    {
        // The folders are copied into the function, because it is handed over to the manager,
        // which lives on a thread of its own.
        send([folders](FakeFolderManager *m) { emit m->list(folders); });
    }

    // Declared before the model, so that the model is destroyed first, the same order as in
    // cleanup().
    std::unique_ptr<FakeFolderManager> m_manager;
    std::unique_ptr<MountpointModel> m_model;
};

// The signals between model and manager cross threads in queued form, and Qt can queue an argument
// only if its type is registered. Otherwise it prints a warning and the slot is not called.
void TestMountpointModel::initTestCase()
{
    Mountpoint::registerMetaTypes();
    MExcluder::registerMetaTypes();
    MScheduler::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
}

void TestMountpointModel::init()
{
    m_manager = std::make_unique<FakeFolderManager>();
    m_model = std::make_unique<MountpointModel>();
    // Attached while the model is still empty and unconnected, so the tester sees every later
    // change from the start.
    TestSupport::attachModelTester(m_model.get());
    BackupManager::connectFolderModel(m_model.get(), m_manager.get());
}

void TestMountpointModel::cleanup()
{
    // The reverse of the order in init(): the manager goes only after the model connected to it
    // has gone.
    m_model.reset();
    m_manager.reset();
}

void TestMountpointModel::placeholderAndList()
{
    MountpointModel &model = *m_model;
    QSignalSpy requests(&model, &MountpointModel::add);
    // A model without folders still has one row. Its index is valid, yet it has no data and no
    // folder behind it, so callers have to expect null from mountpointAt().
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 26);
    const QModelIndex placeholder = model.index(0, 0);
    QVERIFY(placeholder.isValid());
    QVERIFY(!model.data(placeholder).isValid());
    QVERIFY(!model.data(placeholder, Qt::ToolTipRole).isValid());
    QCOMPARE(model.mountpointAt(placeholder), nullptr);
    QVERIFY(!model.index(1, 0).isValid());

    QSignalSpy deletes(&model, &MountpointModel::del);
    QSignalSpy scans(&model, &MountpointModel::scan);
    QSignalSpy suspends(&model, &MountpointModel::suspend);
    // None of the calls on the placeholder may turn into a request. Deleting does nothing,
    // scanning writes a debug line, and suspending returns an error.
    model.deleteAt(placeholder);
    // Has to be set up before the call that writes the message; the test also fails if the message
    // never comes.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Scan requested for invalid index"));
    model.scanAt(placeholder);
    QCOMPARE(model.suspendAt(placeholder).type(), int(Error::DoesNotExist));
    QCOMPARE(model.suspendAt(QModelIndex()).type(), int(Error::DoesNotExist));
    // Sizes are not negative, so the sum is 0 only if all three spies are empty.
    QCOMPARE(deletes.size() + scans.size() + suspends.size(), 0);

    // The manager's list, twice; the sync folder gets no row.
    const QList<Mountpoint> folders = {folder(1, "/home/u/Photos"),
                                       folder(2, "/home/u/Sync", Mountpoint::AllGood, 1),
                                       folder(3, "/home/u/Music")};
    addFolders(folders);
    addFolders(folders);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.folderList(), QStringList({"/home/u/Photos", "/home/u/Music"}));
    QCOMPARE(model.mountpoints().size(), 2);
    // The folder with id 3 sits in row 1, as the sync folder before it was left out. Ids and row
    // numbers must not be mixed up.
    QCOMPARE(model.mountpoints().at(1).id, 3);
    QCOMPARE(model.mountpointAt(model.index(1, 5))->id, 3);

    // Requests for a folder row reach the manager with that folder.
    model.drop(QStringLiteral("/home/u/Docs"));
    model.deleteAt(model.index(0, 0));
    model.scanAt(model.index(1, 3));
    QCOMPARE(model.suspendAt(model.index(0, 0)).type(), int(Error::NoError));
    // The requests are queued to the manager's thread, hence the polling. They arrive in the order
    // in which they were made.
    QTRY_COMPARE(m_manager->received(),
                 QStringList({"add /home/u/Docs ",
                              "del /home/u/Photos",
                              "scan /home/u/Music",
                              "suspend /home/u/Photos"}));
}

void TestMountpointModel::caseSensitivePaths()
{
    MountpointModel &model = *m_model;
    // The two paths differ only in the case of one letter and have to count as two folders.
    addFolders({folder(1, "/home/u/Photos"), folder(2, "/home/u/photos")});
    QCOMPARE(model.rowCount(), 2);
    // A persistent index is moved along only if the model announces the removal of rows properly,
    // so it tests that as well.
    const QPersistentModelIndex second = model.index(1, 2);

    TestSupport::LogCapture log;
    send([](FakeFolderManager *m) { emit m->deleted(folder(1, "/home/u/Photos"), Error()); });
    QCOMPARE(model.folderList(), QStringList({"/home/u/photos"}));
    // The view's index follows its folder to its new row.
    QCOMPARE(second.row(), 0);
    QCOMPARE(model.mountpointAt(second)->id, 2);
    // Its id stayed: the same folder is not added twice.
    addFolders({folder(2, "/home/u/photos")});
    QCOMPARE(model.rowCount(), 1);
    // The first one's id is free again.
    addFolders({folder(1, "/home/u/Photos")});
    QCOMPARE(model.rowCount(), 2);
    // The deletion above found its row by the exact path, so no warning was written.
    QCOMPARE(log.count("Invalid deleted"), 0);
}

void TestMountpointModel::statusText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("key"); // counter kind holding 1 file, or -1
    QTest::addColumn<QString>("text");
    // The position in this list is the number of the status: entry 8 is "Scanning", entry 17 "All
    // Good :)". An inserted or moved entry would shift all that follow.
    const QStringList texts = {"",
                               "Parsed",
                               "Added locally",
                               "Adding on server",
                               "AddError",
                               "Created",
                               "Added remotely",
                               "QueuedForScan",
                               "Scanning",
                               "Uploading",
                               "Scheduled for backup",
                               "Stopped",
                               "Stopping",
                               "Preparing to delete",
                               "Deleting",
                               "Deleting remotely",
                               "DeleteError",
                               "All Good :)",
                               "Excluded above root",
                               "Running on schedule"};
    for (int status = 0; status < texts.size(); ++status)
        QTest::addRow("%d %s", status, qPrintable(Mountpoint::statusName(status)))
            << status << -1 << texts.at(status);
    // Status 17 alone does not decide the text. Files of kind 1 or 2 turn it into "Uploading",
    // while files of kind 3 leave it as it is.
    QTest::newRow("AllGood with new files") << 17 << 1 << "Uploading";
    QTest::newRow("AllGood with modified files") << 17 << 2 << "Uploading";
    QTest::newRow("AllGood with only uploaded files") << 17 << 3 << "All Good :)";
    // 20 is one past the last entry of the list, and such a status shows an empty text.
    QTest::newRow("unknown value") << 20 << -1 << "";
}

void TestMountpointModel::statusText()
{
    QFETCH(int, status);
    QFETCH(int, key);
    QFETCH(QString, text);
    Mountpoint mp = folder(1, "/f", Mountpoint::StatusName(status));
    // A key of -1 leaves all counters at their start values.
    if (key >= 0)
        mp.counts.setCount(key, Count(1, 10));
    addFolders({mp});
    QCOMPARE(m_model->index(0, 3).data().toString(), text);
}

void TestMountpointModel::counterColumns()
{
    Mountpoint mp = folder(4, "/home/u/Photos");
    mp.location = 3;
    mp.ip = Network::IPAddress(QStringLiteral("10.0.0.7"));
    mp.nextSchedule.start = QDateTime(QDate(2026, 12, 14), QTime(9, 0));
    // The kinds in the order of their columns. Kind 0 fills one column, the number of folders;
    // each of the others fills two, files and then bytes.
    const QList<int> kinds = {0, 5, 1, 2, 3, 4, 6, 7, 9};
    // Each kind gets numbers of its own, so swapped columns would show. For i = 2, kind 1 gets 12
    // files and 1024 * 3 = 3072 bytes, shown as "12" and "3.00 KB".
    for (int i = 0; i < kinds.size(); ++i)
        mp.counts.setCount(kinds.at(i), Count(10 + i, 1024 * (i + 1)));
    // Replaces the round size set in the loop: 3000 / 1024 is shown as "2.93 KB", while the tool
    // tip further down gives the exact bytes.
    mp.counts.setCount(5, Count(11, 3000));
    addFolders({mp});

    QStringList shown;
    for (int column = 0; column < 26; ++column) {
        // Column 24 is the percentage, which percent() checks as a number. That leaves 25 of the
        // 26 columns here.
        if (column != 24)
            shown << m_model->index(0, column).data().toString();
    }
    // The folder's status is AllGood, but the files of kinds 1 and 2 make the fourth column read
    // "Uploading".
    const QStringList expected = {"Photos",
                                  "/home/u/Photos",
                                  "/home/u/Photos",
                                  "Uploading",
                                  "true",
                                  "true",
                                  "10.0.0.7",
                                  "10", // folders
                                  "11",
                                  "2.93 KB", // files in the folder
                                  "12",
                                  "3.00 KB", // new
                                  "13",
                                  "4.00 KB", // modified
                                  "14",
                                  "5.00 KB", // uploaded new
                                  "15",
                                  "6.00 KB", // uploaded modified
                                  "16",
                                  "7.00 KB", // deleting
                                  "17",
                                  "8.00 KB", // deleted
                                  "18",
                                  "9.00 KB", // upload errors
                                  mp.nextSchedule.start.toString(Qt::TextDate)};
    QCOMPARE(shown, expected);
    // The counters come as numbers, not as text; as text, 10 would sort before 9.
    QCOMPARE(m_model->index(0, 7).data().userType(), int(QMetaType::Int));
    // The tool tip is the same in all columns: the bytes of kind 5.
    for (int column = 0; column < 26; ++column)
        QCOMPARE(m_model->index(0, column).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("3000 bytes"));
    QVERIFY(!m_model->index(0, 0).data(Qt::EditRole).isValid());
    QCOMPARE(m_model->headerData(24, Qt::Horizontal).toString(), QStringLiteral("Percent"));
    QCOMPARE(m_model->headerData(25, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Next Schedule"));
    QVERIFY(!m_model->headerData(0, Qt::Vertical).isValid());
}

void TestMountpointModel::percent_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QVariant>("percent");
    // Files still to be uploaded count against the total: (10 - 3 - 2) / 10 = 0.5.
    QTest::newRow("10 files, 3 new, 2 modified") << 10 << QVariant(0.5);
    // With no files there is nothing to divide by, so the cell has no value rather than 0.
    QTest::newRow("no files: no value") << 0 << QVariant();
}

void TestMountpointModel::percent()
{
    QFETCH(int, files);
    QFETCH(QVariant, percent);
    Mountpoint mp = folder(1, "/f");
    mp.counts.setCount(5, Count(files, 100));
    mp.counts.setCount(1, Count(3, 30));
    mp.counts.setCount(2, Count(2, 20));
    addFolders({mp});
    const QVariant shown = m_model->index(0, 24).data();
    // Checked before the numbers, because an invalid QVariant converts to 0.0 and would pass for a
    // real 0 percent.
    QCOMPARE(shown.isValid(), percent.isValid());
    if (percent.isValid())
        QCOMPARE(shown.toDouble(), percent.toDouble());
}

void TestMountpointModel::updated_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("changed"); // dataChanged ranges
    // An update gives at most one dataChanged, reaching from the first changed column to the last.
    // The suspended flag and the name are reported at column 0.
    QTest::newRow("suspended") << "suspended" << QStringList{"0,0-0,0"};
    // Column 0 for the flag and columns 7 to 23 for the counters merge into one range, which takes
    // in the unchanged columns between them.
    QTest::newRow("suspended and counters") << "suspended counters" << QStringList{"0,0-0,23"};
    QTest::newRow("name") << "name" << QStringList{"0,0-0,0"};
    QTest::newRow("counters") << "counters" << QStringList{"0,7-0,23"};
    // The status is in column 3 and the address in column 6, so 4 and 5 are covered as well.
    QTest::newRow("status and address") << "status ip" << QStringList{"0,3-0,6"};
    QTest::newRow("present") << "present" << QStringList{"0,4-0,4"};
    QTest::newRow("next period") << "next" << QStringList{"0,25-0,25"};
    QTest::newRow("nothing") << "" << QStringList();
    // Setting a counter to the value it already has is no change, so no signal follows.
    QTest::newRow("same counters again") << "samecounters" << QStringList();
    QTest::newRow("unknown path") << "path counters" << QStringList();
    QTest::newRow("sync folder") << "sync counters" << QStringList();
}

void TestMountpointModel::updated()
{
    QFETCH(QString, change);
    QFETCH(QStringList, changed);
    Mountpoint stored = folder(1, "/home/u/Photos", Mountpoint::Scanning);
    stored.counts.setCount(5, Count(4, 400));
    stored.unscheduled = true;
    addFolders({stored});

    Mountpoint mp = stored;
    mp.unscheduled = false; // a schedule came meanwhile; the row keeps its flag
    const QStringList parts = change.split(' ', Qt::SkipEmptyParts);
    if (parts.contains("suspended"))
        mp.suspended = true;
    if (parts.contains("name"))
        mp.name = QStringLiteral("photos");
    if (parts.contains("counters"))
        mp.counts.setCount(1, Count(2, 20));
    if (parts.contains("samecounters"))
        mp.counts.setCount(5, Count(4, 400));
    if (parts.contains("status"))
        mp.status = Mountpoint::Uploading;
    if (parts.contains("ip"))
        mp.ip = Network::IPAddress(QStringLiteral("10.0.0.1"));
    if (parts.contains("present"))
        mp.present = false;
    if (parts.contains("next"))
        mp.nextSchedule.start = QDateTime::currentDateTime().addDays(1);
    // Only the case of one letter differs from the stored path, and that is enough for the update
    // to match no row.
    if (parts.contains("path"))
        mp.path = QStringLiteral("/home/u/photos");
    // Id and path still fit the row, but a report about a sync folder must not touch it.
    if (parts.contains("sync"))
        mp.type = Mountpoint::SyncFolder;

    // Created after the folder was added, so it records the signals of the update alone.
    QSignalSpy spy(m_model.get(), &QAbstractItemModel::dataChanged);
    send([mp](FakeFolderManager *m) { emit m->updated(mp); });
    QCOMPARE(ranges(spy), changed);
    const Mountpoint *row = m_model->mountpointAt(m_model->index(0, 0));
    // The report said false, the row still says true: an update does not take over this flag.
    QVERIFY(row->unscheduled);
    QCOMPARE(row->counts.count(5), Count(4, 400));
    // With no expected change the row may rightly differ from the report. In the "unknown path"
    // case the report has 2 files of kind 1 while the row has none.
    if (!changed.isEmpty()) {
        QCOMPARE(row->suspended, mp.suspended);
        QCOMPARE(row->name, mp.name);
        QCOMPARE(row->status, mp.status);
        QCOMPARE(row->counts.count(1), mp.counts.count(1));
    }
}

void TestMountpointModel::idle_data()
{
    QTest::addColumn<QList<Mountpoint>>("folders");
    QTest::addColumn<bool>("idle");
    // Being suspended or absent makes a folder idle whatever its status; both folders here have
    // one that would otherwise count as busy.
    Mountpoint suspended = folder(1, "/a", Mountpoint::Scanning);
    suspended.suspended = true;
    Mountpoint absent = folder(2, "/b", Mountpoint::Uploading);
    absent.present = false;
    QTest::newRow("suspended while scanning") << QList<Mountpoint>{suspended} << true;
    QTest::newRow("absent") << QList<Mountpoint>{absent} << true;
    for (const auto status : {Mountpoint::ScheduleWaiting,
                              Mountpoint::AllGood,
                              Mountpoint::ExcludedAboveRoot,
                              Mountpoint::ScheduleRunning})
        QTest::addRow("%s", qPrintable(Mountpoint::statusName(status)))
            << QList<Mountpoint>{folder(3, "/c", status)} << true;
    QTest::newRow("uploading") << QList<Mountpoint>{folder(4, "/d", Mountpoint::Uploading)}
                               << false;
    // The busy folder is neither first nor last. After the third one is added the verdict has to
    // be false still, so it must look at all rows and not just at the newest.
    QTest::newRow("one of three busy")
        << QList<Mountpoint>{suspended, folder(4, "/d", Mountpoint::Uploading), absent} << false;
}

void TestMountpointModel::idle()
{
    QFETCH(QList<Mountpoint>, folders);
    QFETCH(bool, idle);
    TestSupport::LogCapture log;
    QSignalSpy verdicts(m_model.get(), &MountpointModel::idle);
    for (const Mountpoint &mp : folders)
        send([mp](FakeFolderManager *m) { emit m->added(mp, Error()); });
    // Each added folder brings one verdict, even when the result is the same as before.
    QCOMPARE(verdicts.size(), folders.size());
    QCOMPARE(verdicts.last().at(0).toBool(), idle);
    int idleVerdicts = 0;
    for (const auto &args : verdicts)
        idleVerdicts += args.at(0).toBool() ? 1 : 0;
    // The log line belongs to the true verdicts only. The three folders of the last data row give
    // true, false, false, and so one line.
    QCOMPARE(log.count("MPModel - Idle"), idleVerdicts);

    // Every folder gone: an empty model is idle.
    for (const Mountpoint &mp : folders)
        send([mp](FakeFolderManager *m) { emit m->deleted(mp, Error()); });
    QCOMPARE(verdicts.last().at(0).toBool(), true);
}

void TestMountpointModel::emptyListIsIdle()
{
    QSignalSpy verdicts(m_model.get(), &MountpointModel::idle);
    // An empty list adds no row, yet it has to give a verdict, or a listener would go on waiting
    // for the first one.
    addFolders({});
    QCOMPARE(verdicts.size(), 1);
    QCOMPARE(verdicts.at(0).at(0).toBool(), true);
    // A list of folders gives one verdict per folder, none more.
    addFolders({folder(1, "/a", Mountpoint::Scanning), folder(2, "/b")});
    // One verdict from the empty list and two from the folders make 3.
    QCOMPARE(verdicts.size(), 3);
    QCOMPARE(verdicts.last().at(0).toBool(), false);
}

void TestMountpointModel::failures()
{
    MountpointModel &model = *m_model;
    // Spans all the blocks below, so its count runs on: 1 after the first block, unchanged by the
    // next three, and 2 after the last. The log captures are per block and start from nothing.
    QSignalSpy addErrors(&model, &MountpointModel::add_error);
    const Error refused(Error::ConnectionError, QStringLiteral("refused"));

    // A folder that fails while being created: reported once, row gone.
    {
        TestSupport::LogCapture log;
        addFolders({folder(1, "/home/u/New", Mountpoint::Created), folder(2, "/home/u/Old")});
        send([refused](FakeFolderManager *m) {
            // The status Created in the report marks a folder whose creation failed. The model
            // then removes its row, while the other folder stays.
            emit m->error(folder(1, "/home/u/New", Mountpoint::Created), refused);
        });
        QCOMPARE(addErrors.size(), 1);
        QCOMPARE(addErrors.at(0).at(0).value<Error>().message(), QStringLiteral("refused"));
        QCOMPARE(model.folderList(), QStringList{"/home/u/Old"});
        QCOMPARE(log.count("ERROR MPModel - Error New : refused"), 1);
        QCOMPARE(log.count("ERROR MPModel - State Created mp"), 1);
        QCOMPARE(log.count("TRACE MPModel - WAS CREATING! ?"), 1);
        QCOMPARE(log.count("ERROR MPModel - Deleting instead Created mp"), 1);
    }
    // A folder without a row: only the two lines.
    {
        TestSupport::LogCapture log;
        send([refused](FakeFolderManager *m) {
            emit m->error(folder(7, "/home/u/Gone", Mountpoint::Scanning), refused);
        });
        // Compares all lines of the model and not just a count, so any further line would fail the
        // test too.
        QCOMPARE(log.matching("MPModel"),
                 QStringList({"ERROR MPModel - Error Gone : refused",
                              "ERROR MPModel - State Scanning mp"}));
        QCOMPARE(addErrors.size(), 1);
        QCOMPARE(model.rowCount(), 1);
    }
    // A failed delete keeps the row and shows its new state.
    {
        TestSupport::LogCapture log;
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        send([refused](FakeFolderManager *m) {
            // The report brings both an error and the folder's new state. The error keeps the row
            // from being removed, and the state goes into it.
            emit m->deleted(folder(2, "/home/u/Old", Mountpoint::DeleteError), refused);
        });
        QCOMPARE(model.folderList(), QStringList{"/home/u/Old"});
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("DeleteError"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(log.count("WARN MPModel - Delete failed 2 - Old"), 1);
    }
    // A delete of a path without a row.
    {
        TestSupport::LogCapture log;
        // The row's path is "/home/u/Old"; the lower-case letter makes this another path, so the
        // row has to survive.
        send([](FakeFolderManager *m) { emit m->deleted(folder(9, "/home/u/old"), Error()); });
        QCOMPARE(log.count("WARN MPModel - Invalid deleted 9 - old - /home/u/old"), 1);
        QCOMPARE(model.rowCount(), 1);
    }
    // A failed add: no row, the error to the page.
    {
        TestSupport::LogCapture log;
        send([refused](FakeFolderManager *m) {
            emit m->added(folder(-1, "/home/u/Films", Mountpoint::AddError), refused);
        });
        QCOMPARE(log.count("WARN MPModel - Error adding mountpoint Films : refused"), 1);
        // The second error since the test began; the first came from the folder that failed while
        // being created.
        QCOMPARE(addErrors.size(), 2);
        QCOMPARE(model.folderList(), QStringList{"/home/u/Old"});
    }
}

void TestMountpointModel::schedules()
{
    MountpointModel &model = *m_model;
    QSignalSpy announced(&model, &MountpointModel::schedules);
    const Periods first = {period(1)};
    model.setSchedules(first);
    QTRY_COMPARE(m_manager->received(), QStringList{"setSchedules 1 1"});
    // The manager confirms the periods without an error, which makes them the ones the model falls
    // back on below.
    send([first](FakeFolderManager *m) { emit m->schedules(first, Error()); });

    model.setSchedules({period(3), period(4)});
    const Error refused(Error::DatabaseError, QStringLiteral("no"));
    // The manager refuses the new periods and sends an empty list with its error.
    send([refused](FakeFolderManager *m) { emit m->schedules({}, refused); });
    QCOMPARE(announced.size(), 2);
    // What the model announces with the error are the confirmed periods, neither the two refused
    // ones nor the empty list of the report.
    QCOMPARE(announced.at(1).at(0).value<Periods>(), first);
    QCOMPARE(announced.at(1).at(1).value<Error>().type(), int(Error::DatabaseError));

    QVERIFY(model.clearSchedules());
    // The first number is how many periods were sent, the second the start day of the first: "2 3"
    // stands for the periods on days 3 and 4, and clearing sends "0 0".
    QTRY_COMPARE(m_manager->received(),
                 QStringList({"setSchedules 1 1", "setSchedules 2 3", "setSchedules 0 0"}));
}

void TestMountpointModel::refreshTimer_data()
{
    // Steps, each "<step>=<timer running after it>"; "tick" runs the
    // timer's timeout, "tick:<rows repainted>" checks what it repainted.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("added continuous folder") << QStringList{"added=0"};
    // The new row is row 0. A tick repaints it, and the timer goes on as long as a scheduled row
    // is there.
    QTest::newRow("added scheduled folder") << QStringList{"addedScheduled=1", "tick:0=1"};
    // Setting schedules starts the timer before any row exists, and adding a continuous folder
    // does not stop it. Only the tick finds nothing to repaint, which is why its row list is
    // empty, and stops the timer.
    QTest::newRow("tick without scheduled rows stops")
        << QStringList{"setSchedules=1", "added=1", "tick:=0"};
    QTest::newRow("updated to scheduled") << QStringList{"added=0", "updatedScheduled=1"};
    QTest::newRow("updated without change") << QStringList{"added=0", "updatedSame=0"};
    QTest::newRow("setSchedules and clearing")
        << QStringList{"setSchedules=1", "setSchedulesEmpty=0"};
    QTest::newRow("gotschedules") << QStringList{"gotschedules=1"};
    QTest::newRow("gotschedules empty") << QStringList{"gotschedulesEmpty=0"};
    QTest::newRow("excludes") << QStringList{"addExclude=1", "removeExclude=0"};
    // The tick repaints row 1 alone; the continuous folder in row 0 is left out.
    QTest::newRow("one of two rows scheduled")
        << QStringList{"added=0", "addedScheduled=1", "tick:1=1"};
}

void TestMountpointModel::refreshTimer()
{
    QFETCH(QStringList, steps);
    MountpointModel &model = *m_model;
    // The timer is reached as a child object of the model, so it has to keep the model as its
    // parent.
    QTimer *timer = model.findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!timer->isActive());
    int next = 1;
    for (const QString &step : steps) {
        // Splits the step at the equals sign: "tick:0=1" gives "tick:0" and an expected running
        // timer.
        const QString what = step.section('=', 0, 0);
        const bool running = step.section('=', 1) == QLatin1String("1");
        if (what == "added" || what == "addedScheduled") {
            // Id and path grow with each step, "/f1" and then "/f2", so every added folder gets a
            // row of its own.
            Mountpoint mp = folder(next, QStringLiteral("/f%1").arg(next));
            ++next;
            // A folder with this flag set is the continuous one and needs no timer.
            mp.unscheduled = what == "added";
            send([mp](FakeFolderManager *m) { emit m->added(mp, Error()); });
        } else if (what.startsWith("updated")) {
            // Starts from a copy of the row as it stands, so that updatedSame reports a folder
            // without any difference.
            Mountpoint mp = *model.mountpointAt(model.index(0, 0));
            // updatedScheduled clears the flag, while updatedSame keeps whatever the row has.
            mp.unscheduled = what != "updatedScheduled" && mp.unscheduled;
            if (what == "updatedScheduled")
                mp.status = Mountpoint::ScheduleWaiting;
            send([mp](FakeFolderManager *m) { emit m->updated(mp); });
        } else if (what == "setSchedules") {
            model.setSchedules({period(2)});
        } else if (what == "setSchedulesEmpty") {
            model.setSchedules({});
        } else if (what.startsWith("gotschedules")) {
            const Periods got = what == "gotschedules" ? Periods{period(5)} : Periods{};
            send([got](FakeFolderManager *m) { emit m->schedules(got, Error()); });
        } else if (what == "addExclude") {
            // No folder with id 1 has been added in these steps: the excludes are kept by id and
            // need no row.
            send([](FakeFolderManager *m) { emit m->addedExcludes(1, {"/f1/x"}, true); });
        } else if (what == "removeExclude") {
            send([](FakeFolderManager *m) { emit m->removedExcludes(1, {"/f1/x"}, true); });
        } else if (what.startsWith("tick:")) {
            QSignalSpy repainted(&model, &QAbstractItemModel::dataChanged);
            // Runs the timeout by name instead of waiting a second. QTimer's signal is private, so
            // a test cannot emit it directly.
            QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
            QStringList expected;
            // "tick:1" leaves "1" after its first five characters and expects "1,0-1,0", the first
            // column of that row. An empty rest expects no repaint at all.
            for (const QString &row : what.mid(5).split(',', Qt::SkipEmptyParts))
                expected << QStringLiteral("%1,0-%1,0").arg(row);
            QCOMPARE(ranges(repainted), expected);
        } else {
            // Stops the test on a misspelt step, which would otherwise be passed over in silence.
            QFAIL(qPrintable("unknown step " + what));
        }
        QVERIFY2(timer->isActive() == running, qPrintable(step));
    }
}

void TestMountpointModel::excludes()
{
    MountpointModel &model = *m_model;
    QSignalSpy added(&model, &MountpointModel::excludesAdded);
    QSignalSpy removed(&model, &MountpointModel::excludesRemoved);
    // The same path twice in one report counts once, both in the signal and in the stored map.
    send([](FakeFolderManager *m) { emit m->addedExcludes(5, {"/a/x", "/a/x"}, true); });
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(1).toStringList(), QStringList{"/a/x"});
    QCOMPARE(model.excludeMap().values(5), QStringList{"/a/x"});

    // Neither an unknown path under a known id nor a known path under an unknown id may announce a
    // removal.
    send([](FakeFolderManager *m) { emit m->removedExcludes(5, {"/a/y"}, true); });
    send([](FakeFolderManager *m) { emit m->removedExcludes(6, {"/a/x"}, true); });
    QCOMPARE(removed.size(), 0);

    send([](FakeFolderManager *m) {
        // The map in a failed report is empty and must not replace the stored one, which still has
        // its one entry afterwards.
        emit m->excludes(MExcluder::MExcludes(), Error(Error::DatabaseError, "broken"));
    });
    QCOMPARE(model.excludeMap().size(), 1);
    MExcluder::MExcludes stored;
    stored.insert(-1, "/b/q");
    stored.insert(5, "/a/x");
    send([stored](FakeFolderManager *m) { emit m->excludes(stored, Error()); });
    // A report without an error replaces the whole map instead of adding to it.
    QCOMPARE(model.excludeMap(), stored);

    TestSupport::LogCapture log;
    MExcluder::MExcludes toAdd;
    toAdd.insert(-1, "/b/p");
    MExcluder::MExcludes toRemove;
    toRemove.insert(-1, "/b/q");
    // Changes the model's own map and sends its signals at once, without waiting for an answer
    // from the manager.
    model.updateExcludes(toAdd, toRemove);
    QCOMPARE(added.size(), 2);
    QCOMPARE(added.at(1), QList<QVariant>({-1, QStringList{"/b/p"}, true}));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0), QList<QVariant>({-1, QStringList{"/b/q"}}));
    QCOMPARE(log.count("MPModel - emitting excludesAdded with 1 entries"), 1);
    QCOMPARE(log.count("MPModel - updateExcludes: to add [1], to remove [1]"), 1);
    // Under -1 the removed path is gone and the added one is there; the entry under 5 was in
    // neither map.
    QCOMPARE(model.excludeMap().values(-1), QStringList{"/b/p"});
    // The first entry comes from the manager's own report at the start: the model's excludesAdded
    // signal leads back to the manager. Replacing the whole map sent nothing.
    QTRY_COMPARE(m_manager->received(),
                 QStringList(
                     {"addExcludes 5 /a/x 1", "addExcludes -1 /b/p 1", "removeExcludes -1 /b/q"}));
}

void TestMountpointModel::pauseAndLock()
{
    MountpointModel &model = *m_model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.pause_toggled(true);
    // The model holds only its placeholder row here, and pausing does not repaint that.
    QCOMPARE(changed.size(), 0);
    QVERIFY(model.isPaused());
    addFolders({folder(1, "/a"), folder(2, "/b")});
    model.pause_toggled(false);
    // Two folders and 26 columns give the range up to row 1, column 25. It is the only entry, so
    // adding the rows sent no dataChanged of its own.
    QCOMPARE(ranges(changed), QStringList{"0,0-1,25"});

    TestSupport::LogCapture log;
    const Error lock(Error::ErrorType(46), QStringLiteral("read locked"));
    model.setLockError(lock);
    QCOMPARE(log.count("WARN MPModel - set lock error: read locked"), 1);
    // The number passes through the model unchanged.
    QCOMPARE(model.lockError().type(), 46);
    QCOMPARE(model.lockError().message(), QStringLiteral("read locked"));
    // The account updates with no lock, which come all the time, warn nothing.
    model.setLockError(Error());
    // The capture covers both calls, so the count is still the 1 from the real lock. The stored
    // error, however, is cleared.
    QCOMPARE(log.count("WARN MPModel"), 1);
    QCOMPARE(model.lockError().type(), int(Error::NoError));
}

QTEST_MAIN(TestMountpointModel)
#include "tst_mountpointmodel.moc"
