/*
 * Checks the mountpoint record by itself, with no bus, worker or network: how its constructors
 * fill it, how a status becomes text and is read back, which copies keep the status callback, how
 * the counters decide about uploading, and how a local path leads to a folder id. Where a test has
 * a partner ending in _data, the partner fills the rows and Qt Test runs the test once per row.
 * The tests share no state, so each can run alone.
 */
#include "managers/messages/mountpoint.h"

#include <QTemporaryDir>
#include <QTest>

#include <tuple>
#include <vector>

namespace {

// The constructor leaves the id at -1, so it is set afterwards. The name comes from the id:
// folder(4, "/data") is called F4.
Mountpoint folder(int id, const QString &path, int type = Mountpoint::Ordinary)
{
    Mountpoint record(QStringLiteral("F%1").arg(id), path, type);
    record.id = id;
    return record;
}

} // namespace

class TestMountpoint : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        const Mountpoint invalid;
        QCOMPARE(invalid.id, -1);
        QCOMPARE(invalid.status, Mountpoint::InvalidStatus);
        QVERIFY(invalid.unscheduled);
        QVERIFY(!invalid.nextSchedule.active);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary directory really exists, which the present flag below depends on; the
        // record named Gone points to a path that does not exist and must come out as not present.
        const Mountpoint added(QStringLiteral("Docs"), dir.path(), Mountpoint::Ordinary);
        QCOMPARE(added.status, Mountpoint::Added);
        QCOMPARE(added.id, -1);
        QVERIFY(added.present);
        QCOMPARE(added.location, 1); // Local
        QCOMPARE(added.counts.mountpointId, 0);

        const Mountpoint missing(QStringLiteral("Gone"),
                                 dir.path() + "/none",
                                 Mountpoint::SyncFolder);
        QVERIFY(!missing.present);
        // The type is kept as an int, and QCOMPARE wants both sides of the same type, hence the
        // cast.
        QCOMPARE(missing.type, int(Mountpoint::SyncFolder));
    }

    void text_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // With status 0 the fixed text replaces everything else, although text() gives the record
        // an id, a name and a path in this row too.
        QTest::newRow("invalid record") << 0 << "Invalid mountpoint";
        QTest::newRow("stored folder") << 17 << "7 - Pictures - C:/Users/a/Pictures - 'AllGood'";
        // 25 is beyond the last named status, 19. Unlike 0 it still prints the whole record, with
        // 'Invalid' in place of the status name.
        QTest::newRow("unnamed status") << 25 << "7 - Pictures - C:/Users/a/Pictures - 'Invalid'";
    }
    void text()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        Mountpoint record;
        record.id = 7;
        record.name = QStringLiteral("Pictures");
        record.path = QStringLiteral("C:/Users/a/Pictures");
        // The cast lets a row store a number that has no enumerator, such as 25.
        record.status = Mountpoint::StatusName(status);
        QCOMPARE(record.toString(), text);
    }

    // Every number has a name, and a stored name reads back only for the
    // statuses a stored folder may carry.
    void statusNames_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("readBack");
        // Numbers on both sides of the named range share the text "Invalid", which itself reads
        // back as 0, the value of InvalidStatus.
        QTest::newRow("-1") << -1 << "Invalid" << 0;
        QTest::newRow("20") << 20 << "Invalid" << 0;
        QTest::newRow("InvalidStatus") << 0 << "InvalidStatus" << 0;
        QTest::newRow("Parsed") << 1 << "Parsed" << 1;
        QTest::newRow("Added") << 2 << "Added" << 2;
        QTest::newRow("AddingRemotely") << 3 << "AddingRemotely" << 3;
        QTest::newRow("AddError") << 4 << "AddError" << 4;
        QTest::newRow("Created") << 5 << "Created" << 5;
        QTest::newRow("Ready") << 6 << "Ready" << 6;
        QTest::newRow("QueuedForScan") << 7 << "QueuedForScan" << 7;
        QTest::newRow("Scanning") << 8 << "Scanning" << 8;
        QTest::newRow("Uploading") << 9 << "Uploading" << 9;
        QTest::newRow("ScheduleWaiting") << 10 << "ScheduleWaiting" << 10;
        // Paused, Stopping and DeletingRemotely have names but do not survive a round trip: 11
        // becomes "Paused", and "Paused" reads back as 0.
        QTest::newRow("Paused") << 11 << "Paused" << 0;
        QTest::newRow("Stopping") << 12 << "Stopping" << 0;
        QTest::newRow("DeleteQueue") << 13 << "DeleteQueue" << 13;
        QTest::newRow("Deleting") << 14 << "Deleting" << 14;
        QTest::newRow("DeletingRemotely") << 15 << "DeletingRemotely" << 0;
        QTest::newRow("DeleteError") << 16 << "DeleteError" << 16;
        QTest::newRow("AllGood") << 17 << "AllGood" << 17;
        QTest::newRow("ExcludedAboveRoot") << 18 << "ExcludedAboveRoot" << 18;
        QTest::newRow("ScheduleRunning") << 19 << "ScheduleRunning" << 19;
    }
    void statusNames()
    {
        QFETCH(int, status);
        QFETCH(QString, name);
        QFETCH(int, readBack);
        QCOMPARE(Mountpoint::statusName(status), name);
        QCOMPARE(int(Mountpoint::statusFromName(name)), readBack);
    }

    void statusFromOtherTexts()
    {
        // Names must match exactly. Another case, an empty text or a trailing space gives
        // InvalidStatus, not the nearest name.
        QCOMPARE(Mountpoint::statusFromName(QStringLiteral("allgood")), Mountpoint::InvalidStatus);
        QCOMPARE(Mountpoint::statusFromName(QString()), Mountpoint::InvalidStatus);
        QCOMPARE(Mountpoint::statusFromName(QStringLiteral("Ready ")), Mountpoint::InvalidStatus);
    }

    // A copy made by construction (as a queued signal or a container makes
    // one) never calls the source's callback; an assigned one does.
    void copyAndAssignmentOnSetStatus()
    {
        // Declared before the records because the callback refers to it, so it outlives each
        // record that could still call it.
        std::vector<std::tuple<int, int, int>> calls;
        Mountpoint source = folder(4, QStringLiteral("/data"));
        source.setStatusCallback(
            [&calls](int id, Mountpoint::StatusName from, Mountpoint::StatusName to) {
                calls.emplace_back(id, from, to);
            });

        // The copy's own status still changes; just the report is missing.
        Mountpoint copied(source);
        copied.setStatus(Mountpoint::Ready);
        QVERIFY(calls.empty());
        QCOMPARE(copied.status, Mountpoint::Ready);

        QList<Mountpoint> list;
        // append() copy-constructs the element, so the record in the list is as silent as the
        // explicit copy above.
        list.append(source);
        list.first().setStatus(Mountpoint::Scanning);
        QVERIFY(calls.empty());

        Mountpoint assigned;
        // Assignment brings over id, status and callback together, so the report below names id 4
        // and a change from Added to Uploading.
        assigned = source;
        assigned.setStatus(Mountpoint::Uploading);
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls.at(0),
                 std::make_tuple(4, int(Mountpoint::Added), int(Mountpoint::Uploading)));

        // The same status again is still reported.
        source.setStatus(Mountpoint::Added);
        // The source kept its own status while the assigned record moved on to Uploading, so from
        // and to are both Added here.
        QCOMPARE(calls.size(), size_t(2));
        QCOMPARE(calls.at(1), std::make_tuple(4, int(Mountpoint::Added), int(Mountpoint::Added)));
    }

    void counters()
    {
        Mountpoint record;
        QVERIFY(!record.counts.isUploading());
        // A counter that was not set reads as a default Count.
        QCOMPARE(record.counts.count(MountpointCounts::ScanStatus), Count());
        // Uploading is judged from two counters: ToUpload (3, 300) with nothing uploaded means
        // yes, and once Uploaded is also (3, 300) it means no.
        record.counts.setCount(MountpointCounts::ToUpload, Count(3, 300));
        QVERIFY(record.counts.isUploading());
        record.counts.setCount(MountpointCounts::Uploaded, Count(3, 300));
        QVERIFY(!record.counts.isUploading());
        // Setting replaces the old value and does not add to it: (1, 10) after (3, 300) reads back
        // as (1, 10), not (4, 310).
        record.counts.setCount(MountpointCounts::Uploaded, Count(1, 10));
        QCOMPARE(record.counts.count(MountpointCounts::Uploaded), Count(1, 10));
    }

    // A folder holds its own path and the paths below it, not a neighbour
    // that merely starts with the same letters; the sync folder is asked first.
    void idForPath_data()
    {
        // The three lists run in parallel: entry i of ids, paths and types describes one folder.
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");

        QTest::newRow("empty map")
            << QList<int>() << QStringList() << QList<int>() << "/data" << -1;
        const QList<int> one{3};
        const QStringList data{QStringLiteral("/data")};
        const QList<int> ordinary{0};
        QTest::newRow("folder itself") << one << data << ordinary << "/data" << 3;
        QTest::newRow("below") << one << data << ordinary << "/data/x" << 3;
        QTest::newRow("neighbour") << one << data << ordinary << "/database/x" << -1;
        QTest::newRow("above") << one << data << ordinary << "/" << -1;

        // Folder 2 lies inside folder 1, so a path below /h/Sync fits both. A walk in id order
        // that stopped at the first match would answer 1; the sync type makes it 2.
        const QList<int> both{1, 2};
        const QStringList home{QStringLiteral("/h"), QStringLiteral("/h/Sync")};
        const QList<int> types{0, 1};
        QTest::newRow("in sync folder") << both << home << types << "/h/Sync/x" << 2;
        // Not in /h/Sync, but still below /h, so the outer folder 1 is the answer and not -1.
        QTest::newRow("beside sync folder") << both << home << types << "/h/Syncx/y" << 1;
        QTest::newRow("sync folder itself") << both << home << types << "/h/Sync" << 2;
    }
    void idForPath()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QStringList, paths);
        QFETCH(QList<int>, types);
        QFETCH(QString, path);
        QFETCH(int, expected);
        QMap<int, Mountpoint> map;
        for (int i = 0; i < ids.size(); ++i)
            map.insert(ids.at(i), folder(ids.at(i), paths.at(i), types.at(i)));
        QCOMPARE(mountpointIdForPath(map, path), expected);
    }

    void metaTypes()
    {
        // Must come before the lookups: a type is found by its name once it has been registered at
        // run time.
        Mountpoint::registerMetaTypes();
        QVERIFY(QMetaType::type("Mountpoint") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<Mountpoint>") != QMetaType::UnknownType);
    }
};

QTEST_GUILESS_MAIN(TestMountpoint)
#include "tst_mountpoint.moc"
