// The download model fed as in the program: the download manager's signals,
// connected by signature text, arrive queued from another thread. Row order
// by state, the columns by state, the overall progress it pushes and its two
// timers; a model tester watches every change.
#include "gui/models/downloadmodel.h"
#include "managerfeed.h"
#include "support/modeltester.h"

#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <memory>

using Feed = std::function<void(DownloadManagerFeed &)>;

// Drives a model from emissions made by a feed object and then reads the result back as a view
// would. A test builds a list of emissions as one Feed, hands it to send(), and checks rows,
// columns, timers or pushes as soon as send() has returned, so the checks rely on the model having
// received the calls by then. The feed and the model are rebuilt around every test, so ids and row
// order start afresh. What a timer produces is waited for with a signal spy or a retrying check.
class TestDownloadModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void order_data();
    void order();
    void secondAddedIsUpdate();
    void columns_data();
    void columns();
    void speedFollowsUnits();
    void alignmentAndHeaders();
    void globalProgressPushes();
    void progressOfUnknownIds();
    void pushSumsRows();
    void lastRowRemoved();
    void intIdsMatchWholeRowIds();

private:
    bool send(const Feed &feed) { return m_feed->run(feed); }
    // Goes through index() and data(), as a view does. A value the model does not supply comes
    // back as an invalid QVariant, which tests compare as such, apart from an empty text.
    QVariant shown(int row, int column, int role = Qt::DisplayRole) const
    {
        return m_model->data(m_model->index(row, column), role);
    }
    // File names from the top row down, so that one comparison covers both the row count and the
    // order.
    QStringList names() const
    {
        QStringList shownNames;
        for (int row = 0; row < m_model->rowCount(); ++row)
            shownNames << shown(row, DownloadModel::FilenameColumn).toString();
        return shownNames;
    }
    // Looks a child timer up by its object name and gives null when there is none. init() checks
    // both names, so the tests use the pointer without a check of their own.
    QTimer *timer(const char *name) const
    {
        return m_model->findChild<QTimer *>(QLatin1String(name));
    }

    // Has to outlive the tests: a QTranslator that is destroyed takes itself out of the
    // application, and the texts would change.
    QTranslator m_english;
    std::unique_ptr<ThreadFeed<DownloadManagerFeed>> m_feed;
    std::unique_ptr<DownloadModel> m_model;
};

namespace {

// Fields not set here keep the defaults of the Data type.
DownloadModelItem::Data record(qint64 id, const QString &name, int state, qint64 size = 100)
{
    DownloadModelItem::Data data;
    data.id = id;
    data.name = name;
    data.remotePath = QStringLiteral("/device/folder/") + name;
    data.state = state;
    data.size = size;
    return data;
}

// The record is built now and captured by value, so the lambda can run later without reaching into
// the caller's frame.
Feed added(qint64 id, const QString &name, int state, qint64 size = 100)
{
    const DownloadModelItem::Data data = record(id, name, state, size);
    return [data](DownloadManagerFeed &feed) {
        emit feed.added(data);
    };
}

// The manager's update record: id, size and state, no texts.
Feed updated(qint64 id, int state, qint64 size = 100)
{
    const DownloadModelItem::Data data = record(id, QString(), state, size);
    return [data](DownloadManagerFeed &feed) {
        emit feed.update(data);
    };
}

// Three arguments select the per-download overload of progress(). The id is an int here, while row
// ids are qint64; intIdsMatchWholeRowIds() tests that difference.
Feed progress(int id, qint64 bytes)
{
    return [=](DownloadManagerFeed &feed) {
        emit feed.progress(id, bytes, qint64(0));
    };
}

Feed removed(int id)
{
    return [=](DownloadManagerFeed &feed) {
        emit feed.removed(id);
    };
}

// Same signal name as the per-download report, but the two Count arguments select the overload
// that ends in setGlobalProgress().
Feed counts(const Count &completed, const Count &total)
{
    return [=](DownloadManagerFeed &feed) {
        emit feed.progress(completed, total);
    };
}

// Joins several steps into a single Feed, so that one send() carries a whole sequence; the tests
// depend on the steps keeping their list order.
Feed all(const QList<Feed> &feeds)
{
    return inOrder(feeds);
}

// "+A2" adds download A in state 2, "~A3" updates A to state 3; ids follow
// the letters (A is 1).
Feed script(const QString &steps)
{
    QList<Feed> feeds;
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The name is exactly one letter, and the rest of the step is the state number. "+D0"
        // gives name "D", id 'D' - 'A' + 1 = 4 and state 0.
        const QString name = step.mid(1, 1);
        const qint64 id = name.at(0).unicode() - 'A' + 1;
        const int state = step.mid(2).toInt();
        // A step that does not start with '+' is taken as an update. It carries no name, so a row
        // still showing its letter afterwards has kept the name it was added with.
        feeds << (step.startsWith(QLatin1Char('+')) ? added(id, name, state) : updated(id, state));
    }
    return all(feeds);
}

} // namespace

void TestDownloadModel::initTestCase()
{
    // The path comes from the environment. A failed load fails initTestCase(), and Qt Test then
    // runs none of the tests, instead of reporting a wrong text in many of them.
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_english.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_english);
}

void TestDownloadModel::init()
{
    // Runs before each test function and again for each data row, so no row order, byte count or
    // running timer carries over.
    m_feed = std::make_unique<ThreadFeed<DownloadManagerFeed>>();
    m_model = std::make_unique<DownloadModel>();
    // Attached while the model is still empty and unconnected, so that the first insertion is
    // watched too.
    TestSupport::attachModelTester(m_model.get());
    // As BackupManager connects them: by signature, across threads.
    QObject *feed = m_feed->feed();
    QObject *model = m_model.get();
    // Connections by signature text are matched at run time: a renamed slot or changed argument
    // type still compiles and only makes connect() return false. Hence the check around each one.
    QVERIFY(QObject::connect(feed,
                             SIGNAL(added(DownloadModelItem::Data)),
                             model,
                             SLOT(addDownload(DownloadModelItem::Data))));
    QVERIFY(QObject::connect(feed,
                             SIGNAL(update(DownloadModelItem::Data)),
                             model,
                             SLOT(updateDownload(DownloadModelItem::Data))));
    // Two signals are called progress; the argument types in the text decide which one is
    // connected.
    QVERIFY(QObject::connect(feed,
                             SIGNAL(progress(int, qint64, qint64)),
                             model,
                             SLOT(addProgress(int, qint64, qint64))));
    QVERIFY(QObject::connect(feed, SIGNAL(removed(int)), model, SLOT(removeDownload(int))));
    QVERIFY(QObject::connect(feed,
                             SIGNAL(progress(Count, Count)),
                             model,
                             SLOT(setGlobalProgress(Count, Count))));
    // The timers must exist from construction on, even while idle, because tests ask isActive()
    // before a row was ever added.
    QVERIFY(timer("rateTimer") && timer("progressTimer"));
}

void TestDownloadModel::cleanup()
{
    // Receiver before sender: destroying the model drops its connections and the calls still
    // queued for it before the feed is taken down.
    m_model.reset();
    m_feed.reset();
}

void TestDownloadModel::order_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");

    // States: 0 queued, 1 confirming, 2 downloading, 3 failed, 4 auth error.
    // A (downloading), B (failed), C (auth error): C failed and moved last
    // before it turned to an auth error.
    QTest::newRow("new row above the failed ones") << "+A2 +B3 +C0 ~C3 ~C4 +D0"
                                                   << "A D B C";
    // B arrives with state 4 while the only row has failed and goes above it, giving B A; D then
    // goes above both. For placing a new row, state 4 counts as failed like 3.
    QTest::newRow("every row failed: new row at the top") << "+A3 +B4 +D0"
                                                          << "D B A";
    QTest::newRow("a failed record too goes above the failed") << "+A2 +B3 +C4"
                                                               << "A C B";
    QTest::newRow("none failed: new row at the end") << "+A2 +B0 +D1"
                                                     << "A B D";
    QTest::newRow("failed row moves last") << "+A2 +B0 +C0 ~A3"
                                           << "B C A";
    // C is added last because no row has failed yet, then moves from row 2 to row 0 on the update
    // to state 1.
    QTest::newRow("confirming row moves first") << "+A2 +B0 +C4 ~C1"
                                                << "C A B";
    // The row is already where a failed row belongs. beginMoveRows() refuses a move of a row onto
    // its own place, so the model must leave it alone.
    QTest::newRow("last row failing stays") << "+A2 +B2 ~B3"
                                            << "A B";
    QTest::newRow("first row confirming stays") << "+A2 +B2 ~A1"
                                                << "A B";
    // B turns to state 4 and stays put: an update moves a row only for states 1 and 3, although 4
    // counts as failed when a new row is placed.
    QTest::newRow("other states keep the place") << "+A0 +B0 +C0 ~A2 ~B4 ~C5"
                                                 << "A B C";
    QTest::newRow("after a move, above the failed again") << "+A2 +B2 ~A3 +D0"
                                                          << "B D A";
}

void TestDownloadModel::order()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);

    // The whole script goes in one send(), so only the final order is compared here; the steps in
    // between are left to the model tester.
    QVERIFY(send(script(steps)));
    QCOMPARE(names().join(QLatin1Char(' ')), expected);
}

// An added signal for an id already listed changes the state and resets the bytes, but name and
// size stay: "other" and 999 are dropped, "D" and 2048 remain.
void TestDownloadModel::secondAddedIsUpdate()
{
    QVERIFY(send(
        all({added(4, QStringLiteral("D"), DownloadModel::Downloading, 2048), progress(4, 1024)})));
    // Shows that the row really holds 1024 bytes; without this the "0 Bytes" further down would
    // prove no reset.
    QCOMPARE(shown(0, DownloadModel::CompletedColumn).toString(), QStringLiteral("1.00 KB"));

    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QVERIFY(send(added(4, QStringLiteral("other"), DownloadModel::Confirming, 999)));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(shown(0, DownloadModel::FilenameColumn).toString(), QStringLiteral("D"));
    QCOMPARE(shown(0, DownloadModel::SizeColumn).toString(), QStringLiteral("2.00 KB"));
    QCOMPARE(shown(0, DownloadModel::StateColumn).toString(), QStringLiteral("Confirming"));
    QCOMPARE(shown(0, DownloadModel::CompletedColumn).toString(), QStringLiteral("0 Bytes"));
    QCOMPARE(m_model->progressAt(0), 0.0);
}

void TestDownloadModel::columns_data()
{
    QTest::addColumn<int>("state");
    // A QVariant rather than a string, so that the unknown state can expect an invalid value
    // instead of an empty text.
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<bool>("running"); // Progress and Completed shown
    QTest::addColumn<bool>("speed");

    QTest::newRow("0 queued") << 0 << QVariant(QStringLiteral("Queued...")) << false << false;
    // Confirming counts as running, yet has no speed; only downloading has both.
    QTest::newRow("1 confirming") << 1 << QVariant(QStringLiteral("Confirming")) << true << false;
    QTest::newRow("2 downloading")
        << 2 << QVariant(QStringLiteral("Downloading...")) << true << true;
    QTest::newRow("3 failed") << 3 << QVariant(QStringLiteral("Error...")) << false << false;
    QTest::newRow("4 auth error") << 4 << QVariant(QStringLiteral("AuthError")) << false << false;
    QTest::newRow("5 completed") << 5 << QVariant(QStringLiteral("Completed!")) << false << false;
    QTest::newRow("6 unknown") << 6 << QVariant() << false << false;
}

void TestDownloadModel::columns()
{
    QFETCH(int, state);
    QFETCH(QVariant, text);
    QFETCH(bool, running);
    QFETCH(bool, speed);

    // Row 0 has 300 of 1200 bytes; row 1 is empty, of size 0.
    QVERIFY(send(all({added(1, QStringLiteral("a.txt"), DownloadModel::Queued, 1200),
                      added(2, QStringLiteral("empty"), DownloadModel::Queued, 0),
                      updated(1, state),
                      updated(2, state),
                      progress(1, 300)})));
    // Failed and confirming rows move; find them by name.
    const int row = names().indexOf(QStringLiteral("a.txt"));
    // With two rows the other one is 1 - row. In state 1, for instance, "a.txt" stays first on its
    // own update, then "empty" moves above it, so row is 1 and empty is 0. If the name were not
    // found, the next check ends the test before either is used.
    const int empty = 1 - row;
    QVERIFY(row >= 0);
    QCOMPARE(shown(row, DownloadModel::FilenameColumn).toString(), QStringLiteral("a.txt"));
    QCOMPARE(shown(row, DownloadModel::StateColumn), text);
    // 1200 / 1024 = 1.17, so a KB here is 1024 bytes.
    QCOMPARE(shown(row, DownloadModel::SizeColumn).toString(), QStringLiteral("1.17 KB"));
    // The 300 bytes are reported in every state, after the updates because an update sets them
    // back to 0. Outside the running states the cell is invalid, while progressAt() below returns
    // a plain 0.0.
    QCOMPARE(shown(row, DownloadModel::ProgressColumn), running ? QVariant(0.25) : QVariant());
    QCOMPARE(shown(row, DownloadModel::CompletedColumn),
             running ? QVariant(QStringLiteral("300 Bytes")) : QVariant());
    // Only whether there is a speed is compared, since its value depends on when the rate timer
    // ticks.
    QCOMPARE(shown(row, DownloadModel::SpeedColumn).isValid(), speed);
    QCOMPARE(m_model->progressAt(row), running ? 0.25 : 0.0);
    QCOMPARE(m_model->isRunningAt(row), running);

    // Size 0: no division by zero.
    QCOMPARE(shown(empty, DownloadModel::ProgressColumn), running ? QVariant(0.0) : QVariant());
    QCOMPARE(m_model->progressAt(empty), 0.0);

    // Outside the list.
    QCOMPARE(m_model->progressAt(2), 0.0);
    QCOMPARE(m_model->progressAt(-1), 0.0);
    QVERIFY(!m_model->isRunningAt(2));
    QVERIFY(!m_model->isRunningAt(-1));
    QVERIFY(!m_model->data(QModelIndex()).isValid());
    QVERIFY(!shown(row, DownloadModel::FilenameColumn, Qt::ToolTipRole).isValid());
    QCOMPARE(m_model->flags(m_model->index(row, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

void TestDownloadModel::speedFollowsUnits()
{
    // Created before the rows are sent; wait() below returns at the next dataChanged after it is
    // called.
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    // 256,000 bytes within the first interval: 1,024,000 bytes per second.
    QVERIFY(send(all({added(1, QStringLiteral("a"), DownloadModel::Downloading, 1000000),
                      progress(1, 256000)})));
    QVERIFY(changed.wait(5000)); // the first rate step
    // 1,024,000 bytes are 8,192,000 bits, and divided by 1024 twice that is 7.81. The leading
    // space belongs to the text.
    QCOMPARE(shown(0, DownloadModel::SpeedColumn).toString(), QStringLiteral(" 7.81 Mbit/s"));
    // The same rate is shown in the other unit without another timer step: 1,024,000 / 1024 =
    // 1000.
    m_model->setUseBytes(false);
    QCOMPARE(shown(0, DownloadModel::SpeedColumn).toString(), QStringLiteral(" 1000 KB/s"));
    QVERIFY(!m_model->useBytes());
}

void TestDownloadModel::alignmentAndHeaders()
{
    QVERIFY(send(added(1, QStringLiteral("a"), DownloadModel::Downloading)));
    const QStringList headers{QStringLiteral("Filename"),
                              QStringLiteral("Status"),
                              QStringLiteral("Progress"),
                              QStringLiteral("Speed"),
                              QStringLiteral("Completed"),
                              QStringLiteral("Size")};
    QCOMPARE(m_model->columnCount(), headers.size());
    for (int column = 0; column < headers.size(); ++column) {
        // Relies on the column order: Speed, Completed and Size align right, the three before them
        // left. The header row has to agree with the cells below it.
        const int side = column >= DownloadModel::SpeedColumn ? Qt::AlignRight : Qt::AlignLeft;
        QCOMPARE(shown(0, column, Qt::TextAlignmentRole).toInt(), side);
        QCOMPARE(m_model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), side);
        QCOMPARE(m_model->headerData(column, Qt::Horizontal).toString(), headers.at(column));
        QVERIFY(!m_model->headerData(column, Qt::Vertical).isValid());
        QVERIFY(!m_model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    // One past the last column, which is 5.
    QVERIFY(!m_model->headerData(6, Qt::Horizontal).isValid());
}

void TestDownloadModel::globalProgressPushes()
{
    QSignalSpy pushes(m_model.get(), &DownloadModel::downloadProgress);
    // No file to come: pushed at once, before any timer could.
    QVERIFY(send(counts(Count(3, 300), Count(0, 0))));
    QCOMPARE(pushes.count(), 1);
    Push push = pushAt(pushes, 0);
    QCOMPARE(push.completed, Count(3, 300));
    QCOMPARE(push.total, Count(0, 0));
    QCOMPARE(push.bps, 0);

    // Files to come: stored, and left to the progress timer, which does not
    // run without rows.
    QVERIFY(send(counts(Count(1, 10), Count(2, 20))));
    // Still the one push from before: storing new counts must not push while files remain.
    QCOMPARE(pushes.count(), 1);
    QVERIFY(!timer("progressTimer")->isActive());

    // A row and its first report start the timer; its pushes carry the
    // stored counts.
    QVERIFY(send(all({added(1, QStringLiteral("a"), DownloadModel::Downloading), progress(1, 5)})));
    QVERIFY(timer("progressTimer")->isActive());
    QVERIFY(pushes.wait(5000));
    // The second push, from the timer. Its completed bytes are the stored 10 plus the row's 5; the
    // file count stays as the manager sent it. The rate is not compared, as it depends on timing.
    push = pushAt(pushes, 1);
    QCOMPARE(push.completed, Count(1, 15));
    QCOMPARE(push.total, Count(2, 20));
}

void TestDownloadModel::progressOfUnknownIds()
{
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    // With no rows, a report, an update and a removal for an id that is not listed must pass
    // without a row, a change signal or a started timer.
    QVERIFY(send(all({progress(9, 100), updated(9, DownloadModel::Failed), removed(9)})));
    QCOMPARE(m_model->rowCount(), 0);
    QVERIFY(!timer("progressTimer")->isActive());
    QVERIFY(!timer("rateTimer")->isActive());
    QCOMPARE(changed.count(), 0);

    // Beside a row, still nothing starts the progress timer.
    QVERIFY(send(added(1, QStringLiteral("a"), DownloadModel::Downloading)));
    // The two timers start differently: a row is enough for the rate timer, while the progress
    // timer needs a report for a listed row.
    QVERIFY(timer("rateTimer")->isActive());
    QVERIFY(send(progress(9, 100)));
    QVERIFY(!timer("progressTimer")->isActive());
    QCOMPARE(shown(0, DownloadModel::CompletedColumn).toString(), QStringLiteral("0 Bytes"));
}

void TestDownloadModel::pushSumsRows()
{
    QSignalSpy pushes(m_model.get(), &DownloadModel::downloadProgress);
    // Bytes of rows in every state count, replaced by each report; an update
    // takes a row's bytes back to 0.
    QVERIFY(send(all({counts(Count(2, 1000), Count(9, 9000)),
                      added(1, QStringLiteral("a"), DownloadModel::Downloading, 500),
                      added(2, QStringLiteral("b"), DownloadModel::Confirming, 500),
                      added(3, QStringLiteral("c"), DownloadModel::Downloading, 500),
                      progress(1, 100),
                      progress(1, 150),
                      progress(2, 30),
                      progress(3, 70),
                      updated(3, DownloadModel::Downloading)})));
    // Drops pushes that may have gone out while only part of the sequence had arrived, so the next
    // one is sure to hold the final sums.
    pushes.clear();
    QVERIFY(pushes.wait(5000));
    const Push push = pushAt(pushes, 0);
    // Row 1 counts with 150, not 250, since a later report replaces the earlier one; row 2 adds
    // its 30 although it is only confirming; the update took the 70 of row 3 away. The total is
    // the manager's own and gets nothing from the rows.
    QCOMPARE(push.completed, Count(2, 1000 + 150 + 30));
    QCOMPARE(push.total, Count(9, 9000));

    // A removed row's bytes leave the sum.
    QVERIFY(send(removed(1)));
    pushes.clear();
    QVERIFY(pushes.wait(5000));
    QCOMPARE(pushAt(pushes, 0).completed, Count(2, 1030));
}

void TestDownloadModel::lastRowRemoved()
{
    QVERIFY(send(all({counts(Count(1, 10), Count(4, 40)),
                      added(1, QStringLiteral("a"), DownloadModel::Downloading, 1000),
                      added(2, QStringLiteral("b"), DownloadModel::Downloading, 1000),
                      progress(1, 400)})));
    // The pointers stay good after the rows are gone, because the timers are children of the model
    // and not of a row.
    QTimer *rate = timer("rateTimer");
    QTimer *progressTimer = timer("progressTimer");
    QVERIFY(rate->isActive());
    QVERIFY(progressTimer->isActive());
    QCOMPARE(rate->interval(), DownloadModel::RateIntervalMs);
    QCOMPARE(rate->timerType(), Qt::PreciseTimer);
    QCOMPARE(progressTimer->interval(), DownloadModel::ProgressIntervalMs);

    // One of two rows gone: no push of its own.
    QSignalSpy pushes(m_model.get(), &DownloadModel::downloadProgress);
    QVERIFY(send(removed(2)));
    QVERIFY(rate->isActive());

    // The last one: one push at once, with no rate left; the rate timer
    // stops now, the progress timer at its next tick, without a push.
    pushes.clear();
    QVERIFY(send(removed(1)));
    QCOMPARE(pushes.count(), 1);
    const Push push = pushAt(pushes, 0);
    // The 400 bytes of the removed row are already out of the sum, so the row has to go before the
    // push is made.
    QCOMPARE(push.completed, Count(1, 10));
    QCOMPARE(push.total, Count(4, 40));
    QCOMPARE(push.bps, 0);
    QVERIFY(!rate->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!progressTimer->isActive(), 5000);
    // Still one push: the tick that stopped the progress timer sent none.
    QCOMPARE(pushes.count(), 1);
}

void TestDownloadModel::intIdsMatchWholeRowIds()
{
    // A row id past the int range shares its low 32 bits with row 7.
    const qint64 wide = (qint64(1) << 32) + 7;
    // The wide row is added first and sits at row 0, so a search that cut row ids down to int
    // would reach it before the real 7. The 500 bytes must land on row 1, as 500 / 1000 = 0.5.
    QVERIFY(send(all({added(wide, QStringLiteral("wide"), DownloadModel::Downloading, 1000),
                      added(7, QStringLiteral("seven"), DownloadModel::Downloading, 1000),
                      progress(7, 500)})));
    QCOMPARE(names(), QStringList({QStringLiteral("wide"), QStringLiteral("seven")}));
    QCOMPARE(m_model->progressAt(0), 0.0);
    QCOMPARE(m_model->progressAt(1), 0.5);

    QVERIFY(send(removed(7)));
    QCOMPARE(names(), QStringList({QStringLiteral("wide")}));
    // No row has id 7 any more, so a second removal must find nothing; comparing only the low 32
    // bits would delete the wide row.
    QVERIFY(send(removed(7)));
    QCOMPARE(m_model->rowCount(), 1);

    // The index carries its row's record.
    const auto *item = static_cast<const DownloadModelItem::Data *>(
        m_model->index(0, DownloadModel::SizeColumn).internalPointer());
    QVERIFY(item);
    // Compares the full 64-bit id, 4294967303, which shows that the record was not narrowed
    // either. The pointer is read while its row is still in the model.
    QCOMPARE(item->id, wide);
}

// Supplies main() with an application object, which the timers and queued calls need for their
// event loop. The class is declared with Q_OBJECT in a .cpp, so its moc output has to be included
// after it.
QTEST_MAIN(TestDownloadModel)
#include "tst_downloadmodel.moc"
