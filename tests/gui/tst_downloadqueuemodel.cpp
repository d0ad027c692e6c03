// The download queue model fed as in the program: the job manager's signals,
// connected by signature text, arrive queued from another thread, and its
// abort requests go back there. Counts, the queue window's abort and clear,
// the columns and the expiry of completed jobs on an injected clock; a model
// tester watches every change.
#include "gui/models/downloadqueuemodel.h"
#include "managerfeed.h"
#include "support/logcapture.h"
#include "support/modeltester.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

using Feed = std::function<void(JobManagerFeed &)>;

// The cases drive the model from Feed closures made by started, updated and completed: send runs
// them on the feed, and each case then compares what the model shows, emits or logs. Those
// comparisons follow send directly, so they depend on the queued signals having reached the model
// by the time send returns. init builds a new feed and model and resets the fake clock for every
// case and data row, and cleanup takes them down. Expiry is steered through m_now, in seconds,
// while m_clockReads tells a case that the model has looked at it.
class TestDownloadQueueModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondStartUpdatesCounts();
    void unknownUpdate();
    void completedExpiresAfterTenMinutes();
    void clockStepBackKeepsJob();
    void abortRemovesAtCompletion();
    void clear_data();
    void clear();
    void clearUnknown();
    void columns();
    void flagsAndForEachRow();

private:
    // The result belongs in a QVERIFY, so that a failed run ends the case before it reads a model
    // that was not fed.
    bool send(const Feed &feed) { return m_feed->run(feed); }
    QVariant shown(int row, int column, int role = Qt::DisplayRole) const
    {
        return m_model->data(m_model->index(row, column), role);
    }
    // Keeps row order, so a comparison checks the order of the jobs as well as which ones are
    // left.
    QList<int> ids() const
    {
        QList<int> shownIds;
        for (int row = 0; row < m_model->rowCount(); ++row)
            shownIds << shown(row, DownloadQueueModel::IdColumn).toInt();
        return shownIds;
    }
    // Found by object name, which gives null if the model has no such child; init checks that
    // once, so the cases can use the result without a check.
    QTimer *expiryTimer() const
    {
        return m_model->findChild<QTimer *>(QStringLiteral("expiryTimer"));
    }
    // Waits until the expiry has looked at the clock twice more.
    bool twoChecks();

    std::unique_ptr<ThreadFeed<JobManagerFeed>> m_feed;
    std::unique_ptr<DownloadQueueModel> m_model;
    // Starts high enough to be set back an hour and stay positive: 1000000 - 3600 = 996400.
    std::atomic<qint64> m_now{1000000};
    std::atomic<int> m_clockReads{0};
};

namespace {

// The From column shows uri and the To column shows path; name and databasepath are fixed fillers
// here.
DownloadJobDescription job(const QString &from, const QString &to)
{
    DownloadJobDescription description;
    description.uri = from;
    description.name = QStringLiteral("dljdb.1.db");
    description.path = to;
    description.databasepath = QStringLiteral("/data/jobs/dljdb.1.db");
    return description;
}

// The closure runs after this function has returned, so it captures id, description and counts by
// value; a reference capture would dangle.
Feed started(int id,
             const CountPair &counts,
             const QString &from = QStringLiteral("3 files from /pc/Documents"))
{
    const DownloadJobDescription description = job(from, QStringLiteral("/home/user/Restore"));
    return [=](JobManagerFeed &feed) {
        emit feed.started_download_queue(id, description, counts);
    };
}

Feed updated(int id, const CountPair &counts)
{
    return [=](JobManagerFeed &feed) {
        emit feed.updated_download_queue(id, counts);
    };
}

// Carries the id alone, so the counts of a completed row are those of its last start or update.
Feed completed(int id)
{
    return [=](JobManagerFeed &feed) {
        emit feed.completed_download_queue(id);
    };
}

CountPair pair(const Count &done, const Count &total)
{
    return {done, total};
}

} // namespace

void TestDownloadQueueModel::init()
{
    // One test object serves all the cases, so a clock moved by one of them would otherwise carry
    // over into the next.
    m_now = 1000000;
    m_clockReads = 0;
    m_feed = std::make_unique<ThreadFeed<JobManagerFeed>>();
    m_model = std::make_unique<DownloadQueueModel>();
    // The clock counts each read, which is how twoChecks sees the expiry at work without any
    // change to the rows.
    m_model->setClock([this] {
        ++m_clockReads;
        return m_now.load();
    });
    // Attached before the connections, so that the tester sees the first row come in too.
    TestSupport::attachModelTester(m_model.get());
    // As BackupManager connects them: by signature, across threads.
    QObject *feed = m_feed->feed();
    QObject *model = m_model.get();
    // Signature text is matched only at run time, and a mismatch merely makes connect return
    // false; QVERIFY turns that into a failure here rather than signals that silently never
    // arrive.
    QVERIFY(QObject::connect(feed,
                             SIGNAL(started_download_queue(int, DownloadJobDescription, CountPair)),
                             model,
                             SLOT(queue_started(int, DownloadJobDescription, CountPair))));
    QVERIFY(QObject::connect(feed,
                             SIGNAL(updated_download_queue(int, CountPair)),
                             model,
                             SLOT(queue_updated(int, CountPair))));
    QVERIFY(QObject::connect(feed,
                             SIGNAL(completed_download_queue(int)),
                             model,
                             SLOT(queue_completed(int))));
    // The opposite direction: the model emits on the test's thread and the slot runs on the feed's
    // thread, so a case must wait for the request to arrive.
    QVERIFY(QObject::connect(model, SIGNAL(abort_please(int)), feed, SLOT(abortDownloadJob(int))));
    QVERIFY(expiryTimer());
}

void TestDownloadQueueModel::cleanup()
{
    // The model goes first, which drops its connections while the feed still exists.
    m_model.reset();
    m_feed.reset();
}

// Lets a case show that nothing was removed: without proof that the expiry ran, an unchanged list
// would mean nothing. With 3 reads before, it returns true at 5. The expiry timer must be running,
// which takes a completed row still waiting; otherwise this gives false after 10 seconds.
bool TestDownloadQueueModel::twoChecks()
{
    const int before = m_clockReads;
    return QTest::qWaitFor([&] { return m_clockReads >= before + 2; }, 10000);
}

void TestDownloadQueueModel::secondStartUpdatesCounts()
{
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    QVERIFY(send(started(7, pair(Count(0, 0), Count(3, 3072)))));
    QCOMPARE(inserted.count(), 1);
    // The same id again, with another From text: no second row comes, the first text stays and
    // only the counts are taken over.
    QVERIFY(send(started(7, pair(Count(1, 1024), Count(3, 3072)), QStringLiteral("another"))));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(shown(0, DownloadQueueModel::FromColumn).toString(),
             QStringLiteral("3 files from /pc/Documents"));
    QCOMPARE(shown(0, DownloadQueueModel::CompletedColumn).toString(),
             QStringLiteral("1 file ( 1.00 KB )"));
    // The first start only inserts; the second reports one change, from column 0 to column 5. That
    // range includes the button column, whose button depends on the counts.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), m_model->index(0, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), m_model->index(0, 5));

    QVERIFY(send(updated(7, pair(Count(2, 2048), Count(3, 3072)))));
    QCOMPARE(shown(0, DownloadQueueModel::CompletedColumn).toString(),
             QStringLiteral("2 files ( 2.00 KB )"));
}

void TestDownloadQueueModel::unknownUpdate()
{
    TestSupport::LogCapture log;
    QVERIFY(send(started(7, pair(Count(0, 0), Count(1, 1)))));
    // Job 9 was never started. Its update is warned about once, and neither signal may add a row,
    // touch job 7 or start the expiry.
    QVERIFY(
        send(inOrder<JobManagerFeed>({updated(9, pair(Count(1, 1), Count(1, 1))), completed(9)})));
    QCOMPARE(log.count(QStringLiteral("WARN DQM - Invalid update : 9")), 1);
    QCOMPARE(ids(), QList<int>({7}));
    QCOMPARE(shown(0, DownloadQueueModel::CompletedColumn).toString(),
             QStringLiteral("0 files ( 0 Bytes )"));
    QVERIFY(!expiryTimer()->isActive());
}

void TestDownloadQueueModel::completedExpiresAfterTenMinutes()
{
    QVERIFY(send(inOrder<JobManagerFeed>({started(7, pair(Count(0, 0), Count(1, 10))),
                                          started(8, pair(Count(0, 0), Count(1, 10)))})));
    // Checked before the case shortens the interval below.
    QCOMPARE(expiryTimer()->interval(), DownloadQueueModel::ExpiryIntervalMs);
    QVERIFY(!expiryTimer()->isActive());

    QSignalSpy rowsUpdated(m_model.get(), &DownloadQueueModel::rows_updated);
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QVERIFY(send(
        inOrder<JobManagerFeed>({updated(7, pair(Count(1, 10), Count(1, 10))), completed(7)})));
    // The update and the completion together give a single rows_updated.
    QCOMPARE(rowsUpdated.count(), 1);
    QVERIFY(expiryTimer()->isActive());
    QCOMPARE(ids(), QList<int>({7, 8}));

    // The test looks every 20 ms in place of every 10 s.
    expiryTimer()->setInterval(20);
    // Exactly 600 seconds after completion the row must still be there; it goes only when its age
    // exceeds that, at 601.
    m_now += 600;
    QVERIFY(twoChecks());
    QCOMPARE(ids(), QList<int>({7, 8}));
    m_now += 1;
    QTRY_COMPARE_WITH_TIMEOUT(ids(), QList<int>({8}), 10000);
    QCOMPARE(removed.count(), 1);
    // The second argument of rowsRemoved is the first row removed: row 0, which held job 7.
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    // Job 8 is still running, so nothing is left to expire and the timer stops.
    QTRY_VERIFY_WITH_TIMEOUT(!expiryTimer()->isActive(), 10000);
}

void TestDownloadQueueModel::clockStepBackKeepsJob()
{
    QVERIFY(send(
        inOrder<JobManagerFeed>({started(7, pair(Count(1, 10), Count(1, 10))), completed(7)})));
    expiryTimer()->setInterval(20);
    // The completion now lies 3600 seconds in the future. A negative age must neither remove the
    // row nor stop the timer.
    m_now -= 3600;
    QVERIFY(twoChecks());
    QCOMPARE(ids(), QList<int>({7}));
    QVERIFY(expiryTimer()->isActive());
    // From 996400 to 1000601, which is 601 seconds after the completion at 1000000.
    m_now += 3600 + 601;
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 0, 10000);
}

void TestDownloadQueueModel::abortRemovesAtCompletion()
{
    TestSupport::LogCapture log;
    QVERIFY(send(inOrder<JobManagerFeed>({started(7, pair(Count(0, 0), Count(2, 20))),
                                          started(8, pair(Count(0, 0), Count(2, 20)))})));
    QSignalSpy abortPlease(m_model.get(), &DownloadQueueModel::abort_please);
    m_model->abort(7);
    m_model->abort(9); // no such job: nothing
    QCOMPARE(abortPlease.count(), 1);
    QCOMPARE(abortPlease.at(0).at(0).toInt(), 7);
    QCOMPARE(log.count(QStringLiteral("INFO DQM - Abort : 7 : 3 files from /pc/Documents")), 1);
    QCOMPARE(log.count(QStringLiteral("Abort : 9")), 0);
    // The job manager's thread gets the request; the row waits for the job.
    QTRY_COMPARE_WITH_TIMEOUT(m_feed->feed()->aborted(), QList<int>({7}), 10000);
    QCOMPARE(ids(), QList<int>({7, 8}));

    QSignalSpy rowsUpdated(m_model.get(), &DownloadQueueModel::rows_updated);
    // For a job asked to abort, completion removes the row at once: no rows_updated and no ten
    // minutes of waiting, unlike an ordinary completion.
    QVERIFY(send(completed(7)));
    QCOMPARE(ids(), QList<int>({8}));
    QCOMPARE(rowsUpdated.count(), 0);
    QVERIFY(!expiryTimer()->isActive());
}

// A row counts as complete only if files and bytes both match; 0 of 0 matches too.
void TestDownloadQueueModel::clear_data()
{
    QTest::addColumn<Count>("done");
    QTest::addColumn<Count>("total");
    QTest::addColumn<bool>("cleared");

    QTest::newRow("complete") << Count(3, 300) << Count(3, 300) << true;
    QTest::newRow("nothing to do") << Count(0, 0) << Count(0, 0) << true;
    QTest::newRow("files differ") << Count(2, 300) << Count(3, 300) << false;
    QTest::newRow("bytes differ") << Count(3, 299) << Count(3, 300) << false;
}

void TestDownloadQueueModel::clear()
{
    QFETCH(Count, done);
    QFETCH(Count, total);
    QFETCH(bool, cleared);

    TestSupport::LogCapture log;
    // No completion is sent, so clear has to judge by the counts alone. Job 6 sits in front to
    // show that the row is found by id and that its neighbour stays.
    QVERIFY(send(inOrder<JobManagerFeed>(
        {started(6, pair(Count(0, 0), Count(1, 1))), started(7, pair(done, total))})));
    m_model->clear(7);
    QCOMPARE(ids(), cleared ? QList<int>({6}) : QList<int>({6, 7}));
    QCOMPARE(log.count(QStringLiteral("WARN DQM - Cannot clear incomplete download : 7")),
             cleared ? 0 : 1);
}

void TestDownloadQueueModel::clearUnknown()
{
    TestSupport::LogCapture log;
    QVERIFY(
        send(inOrder<JobManagerFeed>({started(7, pair(Count(1, 1), Count(1, 1))), completed(7)})));
    m_model->clear(8);
    QCOMPARE(log.count(QStringLiteral("WARN DQM - No such queue to clear : 8")), 1);
    // A completed job cleared before its time waits no more.
    m_model->clear(7);
    QCOMPARE(m_model->rowCount(), 0);
    // It was the only completed row, so clearing it must also stop the expiry.
    QVERIFY(!expiryTimer()->isActive());
    m_model->clear(7);
    QCOMPARE(log.count(QStringLiteral("WARN DQM - No such queue to clear : 7")), 1);
}

void TestDownloadQueueModel::columns()
{
    // Picked to show both units and both plurals: 1024 bytes read as 1.00 KB with "1 file",
    // 3145728 bytes as 3.00 MB with "3 files".
    QVERIFY(send(started(7, pair(Count(1, 1024), Count(3, 3 * 1024 * 1024)))));
    const QStringList headers{QStringLiteral("Id"),
                              QStringLiteral("From"),
                              QStringLiteral("To"),
                              QStringLiteral("Completed"),
                              QStringLiteral("Total"),
                              QString()};
    // Guards the loop below, which indexes every expected list by column.
    QCOMPARE(m_model->columnCount(), headers.size());
    const QList<int> cellAlignment{Qt::AlignLeft | Qt::AlignVCenter,
                                   Qt::AlignLeft | Qt::AlignVCenter,
                                   Qt::AlignLeft | Qt::AlignVCenter,
                                   Qt::AlignRight | Qt::AlignVCenter,
                                   Qt::AlignRight | Qt::AlignVCenter,
                                   Qt::AlignCenter};
    const QList<int> headerAlignment{Qt::AlignLeft,
                                     Qt::AlignLeft,
                                     Qt::AlignLeft,
                                     Qt::AlignRight,
                                     Qt::AlignRight,
                                     Qt::AlignCenter};
    const QVariantList display{7,
                               QStringLiteral("3 files from /pc/Documents"),
                               QStringLiteral("/home/user/Restore"),
                               QStringLiteral("1 file ( 1.00 KB )"),
                               QStringLiteral("3 files ( 3.00 MB )"),
                               QVariant()};
    const QVariantList toolTips{QVariant(),
                                display.at(1),
                                display.at(2),
                                QVariant(),
                                QVariant(),
                                QVariant()};
    for (int column = 0; column < headers.size(); ++column) {
        QCOMPARE(m_model->headerData(column, Qt::Horizontal).toString(), headers.at(column));
        QCOMPARE(m_model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 headerAlignment.at(column));
        QVERIFY(!m_model->headerData(column, Qt::Vertical).isValid());
        QCOMPARE(shown(0, column), display.at(column));
        QCOMPARE(shown(0, column, Qt::ToolTipRole), toolTips.at(column));
        QCOMPARE(shown(0, column, Qt::TextAlignmentRole).toInt(), cellAlignment.at(column));
        // Holds for the button column as well, although its flags call it editable.
        QVERIFY(!shown(0, column, Qt::EditRole).isValid());
    }
    QVERIFY(!m_model->data(QModelIndex()).isValid());
    // The index carries its row's record.
    const auto *row = static_cast<const DownloadQueueRow *>(
        m_model->index(0, DownloadQueueModel::ButtonColumn).internalPointer());
    // The cast from a void pointer is unchecked, so the id and total compared next are what show
    // that it points to the right record.
    QVERIFY(row);
    QCOMPARE(row->id, 7);
    QCOMPARE(row->total, Count(3, 3 * 1024 * 1024));
}

void TestDownloadQueueModel::flagsAndForEachRow()
{
    // The ids are out of numeric order, so the visit below shows that rows keep the order of their
    // start and are not sorted.
    QVERIFY(send(inOrder<JobManagerFeed>({started(9, pair(Count(0, 0), Count(1, 1))),
                                          started(4, pair(Count(0, 0), Count(1, 1))),
                                          started(6, pair(Count(0, 0), Count(1, 1)))})));
    for (int column = 0; column < DownloadQueueModel::ColumnCount; ++column) {
        const Qt::ItemFlags expected =
            column == DownloadQueueModel::ButtonColumn
                ? Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled
                : Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        QCOMPARE(m_model->flags(m_model->index(1, column)), expected);
    }
    QCOMPARE(m_model->flags(QModelIndex()), Qt::NoItemFlags);

    QList<QPair<int, int>> visited; // (id, column)
    m_model->forEachRow(
        [&](const QModelIndex &index) {
            // The index passed in points at the button column, so the id is fetched from column 0
            // of the same row.
            visited.append({m_model->index(index.row(), 0).data().toInt(), index.column()});
        },
        DownloadQueueModel::ButtonColumn);
    // The extra parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(visited, (QList<QPair<int, int>>{{9, 5}, {4, 5}, {6, 5}}));
}

QTEST_MAIN(TestDownloadQueueModel)
#include "tst_downloadqueuemodel.moc"
