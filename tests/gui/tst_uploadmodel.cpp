// The upload model fed as in the program: the process-wide upload observer
// announces on the engine thread and the model's own observer hands the
// reports over queued. Rows and their texts, the columns by state, the
// overall progress it pushes and the rate unit; a model tester watches every
// change.
#include "foundation/count.h"
#include "gui/models/uploadmodel.h"
#include "managerfeed.h"
#include "support/modeltester.h"
#include "upload/mupl.h"
#include "upload/uploaddata.h"
#include "upload/uploadobserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <functional>
#include <memory>

using Announce = std::function<void(mupl::uploadobserver &)>;

class TestUploadModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void addedRow();
    void stateTexts_data();
    void stateTexts();
    void duplicatesAndUnknownIds();
    void columnsByState();
    void moveIntoUploading();
    void ticksRepaintEveryRow();
    void countsPushOnlyWhenNothingIsLeft();
    void pushesWhileRowsExist();
    void lastRowRemoved();
    void unitSwitch();
    void headers();

private:
    // Runs announce on the engine thread, where the process-wide observer
    // lives, and returns once this thread has received all it announced.
    bool onEngine(const Announce &announce);
    QVariant shown(int row, int column, int role = Qt::DisplayRole) const
    {
        return m_model->data(m_model->index(row, column), role);
    }

    std::shared_ptr<mupl::uploadobserver> m_source;
    std::unique_ptr<UploadModel> m_model;
};

namespace {

const QString Path = QStringLiteral("/a/b.txt");

Announce added(int id, const QString &path, mupl::Action action, qint64 size)
{
    return [=](mupl::uploadobserver &source) {
        emit source.added(id, path, action, size);
    };
}

Announce updated(int id, mupl::Action action, qint64 completed, qint64 total)
{
    return [=](mupl::uploadobserver &source) {
        emit source.updated(id, action, completed, total);
    };
}

Announce removed(int id)
{
    return [=](mupl::uploadobserver &source) {
        emit source.removed(id);
    };
}

Announce counts(const Count &completed, const Count &total)
{
    return [=](mupl::uploadobserver &source) {
        emit source.counts(completed, total);
    };
}

Announce all(const QList<Announce> &announcements)
{
    return [=](mupl::uploadobserver &source) {
        for (const Announce &announce : announcements)
            announce(source);
    };
}

} // namespace

void TestUploadModel::initTestCase()
{
    // The engine's thread and its observer; no upload is ever asked for.
    QCOMPARE(mupl::initialize(QStringLiteral("https://127.0.0.1:9/files/v1/allocate")).type(), 0);
    m_source = mupl::process_observer();
    QVERIFY(m_source);
    QVERIFY(m_source->thread() != QThread::currentThread());
}

void TestUploadModel::init()
{
    m_model = std::make_unique<UploadModel>();
    TestSupport::attachModelTester(m_model.get());
}

void TestUploadModel::cleanup()
{
    m_model.reset();
}

void TestUploadModel::cleanupTestCase()
{
    m_source.reset();
    mupl::shutdown();
}

bool TestUploadModel::onEngine(const Announce &announce)
{
    const std::shared_ptr<mupl::uploadobserver> source = m_source;
    return runThere(source.get(), [&] { announce(*source); });
}

void TestUploadModel::addedRow()
{
    QVERIFY(onEngine(added(5, Path, mupl::Queued, 100)));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->columnCount(), 6);
    QCOMPARE(shown(0, UploadModel::FilenameColumn).toString(), QStringLiteral("b.txt"));
    QCOMPARE(shown(0, UploadModel::StateColumn).toString(), QStringLiteral("Queued"));
    QCOMPARE(shown(0, UploadModel::SizeColumn).toString(), QStringLiteral("100 Bytes"));
    for (int column = 0; column < 6; ++column)
        QCOMPARE(shown(0, column, Qt::ToolTipRole).toString(), Path);
    QVERIFY(!shown(0, UploadModel::ProgressColumn).isValid());
    QVERIFY(!shown(0, UploadModel::SpeedColumn).isValid());
    QVERIFY(!shown(0, UploadModel::CompletedColumn).isValid());
    QVERIFY(!shown(0, UploadModel::FilenameColumn, Qt::EditRole).isValid());

    const UploadData *item = m_model->itemAt(0);
    QVERIFY(item);
    QCOMPARE(item->uploadId, 5);
    QCOMPARE(item->path, Path);
    QCOMPARE(item->action, UploadData::Queued);
    QVERIFY(!m_model->itemAt(1));
    QVERIFY(!m_model->itemAt(-1));
    QCOMPARE(m_model->progressAt(0), 0.0);
    QCOMPARE(m_model->progressAt(3), 0.0);
    QCOMPARE(m_model->flags(m_model->index(0, 0)), Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    QCOMPARE(m_model->flags(QModelIndex()), Qt::ItemIsDropEnabled);

    // A path ending in "/" names nothing; one without "/" names itself.
    QVERIFY(onEngine(all({added(6, QStringLiteral("/a/"), mupl::Queued, 1),
                          added(7, QStringLiteral("c.txt"), mupl::Queued, 1)})));
    QCOMPARE(shown(1, UploadModel::FilenameColumn).toString(), QString());
    QCOMPARE(shown(2, UploadModel::FilenameColumn).toString(), QStringLiteral("c.txt"));
}

void TestUploadModel::stateTexts_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("0 failed") << 0 << int(UploadData::Failed) << "Error";
    QTest::newRow("2 checksumming") << 2 << int(UploadData::Checksumming) << "Checksumming";
    QTest::newRow("3 checksummed") << 3 << int(UploadData::Checksummed) << "Queued";
    QTest::newRow("4 data changed") << 4 << int(UploadData::DataChanged) << "Data changed. Waiting";
    QTest::newRow("5 server") << 5 << int(UploadData::CheckingWithServer) << "Checking with server";
    QTest::newRow("6 uploading") << 6 << int(UploadData::Uploading) << "Uploading";
    QTest::newRow("8 waiting") << 8 << int(UploadData::Checksummed) << "Queued";
    QTest::newRow("1 queued") << 1 << int(UploadData::Queued) << "Queued";
    QTest::newRow("7 done") << 7 << int(UploadData::Queued) << "Queued";
    QTest::newRow("99 unknown") << 99 << int(UploadData::Queued) << "Queued";
}

void TestUploadModel::stateTexts()
{
    QFETCH(int, action);
    QFETCH(int, state);
    QFETCH(QString, text);

    // Start from another state, so the text is the update's.
    QVERIFY(onEngine(all({added(5, Path, mupl::Queued, 100),
                          updated(5, action == 2 ? mupl::Allocating : mupl::Checksumming, 0, 100),
                          updated(5, static_cast<mupl::Action>(action), 10, 100)})));
    QCOMPARE(shown(0, UploadModel::StateColumn).toString(), text);
    QCOMPARE(int(m_model->itemAt(0)->action), state);
}

void TestUploadModel::duplicatesAndUnknownIds()
{
    QVERIFY(onEngine(
        all({added(5, Path, mupl::Queued, 100), updated(5, mupl::Checksumming, 40, 100)})));
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removedRows(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);

    // A second report of a shown id leaves its row as it was.
    QVERIFY(onEngine(added(5, QStringLiteral("/x/y.txt"), mupl::Queued, 999)));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(shown(0, UploadModel::FilenameColumn).toString(), QStringLiteral("b.txt"));
    QCOMPARE(shown(0, UploadModel::StateColumn).toString(), QStringLiteral("Checksumming"));
    QCOMPARE(shown(0, UploadModel::SizeColumn).toString(), QStringLiteral("100 Bytes"));
    QCOMPARE(shown(0, UploadModel::CompletedColumn).toString(), QStringLiteral("40 Bytes"));

    // Reports of ids without a row change nothing.
    const int pushesBefore = pushes.count();
    QVERIFY(onEngine(all({updated(9, mupl::Uploading, 10, 100), removed(9)})));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(shown(0, UploadModel::CompletedColumn).toString(), QStringLiteral("40 Bytes"));
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removedRows.count(), 0);
    // Only the ticks repaint: every change covers the row's columns 2 to 5.
    for (const QList<QVariant> &change : qAsConst(changed)) {
        QCOMPARE(change.at(0).toModelIndex().column(), int(UploadModel::ProgressColumn));
        QCOMPARE(change.at(1).toModelIndex().column(), int(UploadModel::SizeColumn));
    }
    QVERIFY(pushes.count() <= pushesBefore + 1); // at most a tick's
}

void TestUploadModel::columnsByState()
{
    QVERIFY(onEngine(all({added(1, QStringLiteral("/q"), mupl::Queued, 100),
                          added(2, QStringLiteral("/c"), mupl::Queued, 100),
                          updated(2, mupl::Checksumming, 25, 100),
                          added(3, QStringLiteral("/s"), mupl::Queued, 100),
                          updated(3, mupl::Allocating, 100, 100),
                          added(4, QStringLiteral("/z"), mupl::Queued, 0),
                          updated(4, mupl::Checksumming, 0, 0),
                          added(5, QStringLiteral("/u"), mupl::Queued, 100),
                          updated(5, mupl::Uploading, 0, 100),
                          added(6, QStringLiteral("/f"), mupl::Queued, 100),
                          updated(6, mupl::None, 30, 100)})));
    QCOMPARE(m_model->rowCount(), 6);

    struct Expected
    {
        QVariant progress;
        QVariant speed;
        QVariant completed;
    };
    const QList<Expected> expected{
        {{}, {}, {}},                                                  // queued
        {0.25, {}, QStringLiteral("25 Bytes")},                        // checksumming
        {{}, {}, {}},                                                  // checking with server
        {0.0, {}, QStringLiteral("0 Bytes")},                          // checksumming, size 0
        {0.0, QStringLiteral(" 0 Kbit/s"), QStringLiteral("0 Bytes")}, // uploading, no bytes yet
        {{}, {}, {}},                                                  // failed
    };
    for (int row = 0; row < expected.size(); ++row) {
        QCOMPARE(shown(row, UploadModel::ProgressColumn), expected.at(row).progress);
        QCOMPARE(shown(row, UploadModel::SpeedColumn), expected.at(row).speed);
        QCOMPARE(shown(row, UploadModel::CompletedColumn), expected.at(row).completed);
        QCOMPARE(m_model->progressAt(row), expected.at(row).progress.toDouble());
    }
    // Size 0 is no division error.
    QVERIFY(qIsFinite(shown(3, UploadModel::ProgressColumn).toDouble()));
}

void TestUploadModel::moveIntoUploading()
{
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);
    // All in one batch, between two ticks: row 1 sends 4,000,000 bytes,
    // row 2 goes from a finished checksum into Uploading.
    QVERIFY(onEngine(all({added(1, QStringLiteral("/one"), mupl::Queued, 10000000),
                          updated(1, mupl::Uploading, 0, 10000000),
                          updated(1, mupl::Uploading, 4000000, 10000000),
                          added(2, QStringLiteral("/two"), mupl::Queued, 100),
                          updated(2, mupl::Checksumming, 100, 100),
                          updated(2, mupl::Uploading, 60, 100)})));
    // Until its next report the row shows nothing done.
    QCOMPARE(shown(1, UploadModel::CompletedColumn).toString(), QStringLiteral("0 Bytes"));
    QCOMPARE(shown(1, UploadModel::ProgressColumn).toDouble(), 0.0);
    QCOMPARE(shown(0, UploadModel::CompletedColumn).toString(), QStringLiteral("3.81 MB"));

    // The first tick's single slot: 4,000,000 bytes in 250 ms, nothing taken
    // off for the checksummed bytes of row 2.
    QVERIFY(pushes.wait(5000));
    Push push = pushAt(pushes, 0);
    QCOMPARE(push.bps, 16000000);
    QCOMPARE(push.completed.bytes, 4000000);

    QVERIFY(onEngine(updated(2, mupl::Uploading, 70, 100)));
    QCOMPARE(shown(1, UploadModel::CompletedColumn).toString(), QStringLiteral("70 Bytes"));
    QCOMPARE(shown(1, UploadModel::ProgressColumn).toDouble(), 0.7);
    QCOMPARE(m_model->progressAt(1), 0.7);
}

void TestUploadModel::ticksRepaintEveryRow()
{
    QVERIFY(onEngine(all({added(1, QStringLiteral("/one"), mupl::Queued, 100),
                          added(2, QStringLiteral("/two"), mupl::Queued, 100),
                          added(3, QStringLiteral("/three"), mupl::Queued, 100),
                          removed(1)})));
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);
    QVERIFY(pushes.wait(5000));
    // One repaint per row and tick, Progress to Size, at the rows' places
    // after the first went.
    QCOMPARE(changed.count() % 2, 0);
    QVERIFY(changed.count() >= 2);
    for (int i = 0; i < 2; ++i) {
        const QModelIndex from = changed.at(i).at(0).toModelIndex();
        const QModelIndex to = changed.at(i).at(1).toModelIndex();
        QCOMPARE(from.row(), i);
        QCOMPARE(to.row(), i);
        QCOMPARE(from.column(), int(UploadModel::ProgressColumn));
        QCOMPARE(to.column(), int(UploadModel::SizeColumn));
    }
}

void TestUploadModel::countsPushOnlyWhenNothingIsLeft()
{
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);
    QVERIFY(onEngine(counts(Count(1, 10), Count(3, 300))));
    QCOMPARE(pushes.count(), 0);
    QVERIFY(onEngine(counts(Count(0, 0), Count(0, 0))));
    QCOMPARE(pushes.count(), 1);
    const Push push = pushAt(pushes, 0);
    QCOMPARE(push.completed, Count());
    QCOMPARE(push.total, Count());
    QCOMPARE(push.bps, 0);
    // Without rows no timer runs.
    QVERIFY(!pushes.wait(600));
}

void TestUploadModel::pushesWhileRowsExist()
{
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);
    QVERIFY(onEngine(all({counts(Count(2, 500), Count(5, 1000)),
                          added(1, QStringLiteral("/one"), mupl::Queued, 400),
                          updated(1, mupl::Uploading, 0, 400),
                          updated(1, mupl::Uploading, 300, 400),
                          added(2, QStringLiteral("/two"), mupl::Queued, 100),
                          updated(2, mupl::Checksumming, 50, 100)})));
    QCOMPARE(pushes.count(), 0);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    while (at.size() < 4 && clock.elapsed() < 20000) {
        if (pushes.wait(5000))
            at.append(clock.elapsed());
    }
    QCOMPARE(at.size(), 4);
    // Paced by the timer, not by the updates. The spacing is judged over the
    // whole run: a periodic timer that fires late once (a loaded machine, or
    // this loop seeing the push late) fires the next one on its schedule, so a
    // single gap may be short by that lateness, while three gaps still span
    // more than two periods.
    QVERIFY2(at.last() - at.first() >= 2 * UploadModel::PushIntervalMs,
             qPrintable(QString::number(at.last() - at.first())));
    // Completed: what the observer counted plus the bytes of Uploading rows;
    // the checksummed bytes of row 2 are not sent bytes.
    const Push push = pushAt(pushes, pushes.count() - 1);
    QCOMPARE(push.completed, Count(2, 800));
    QCOMPARE(push.total, Count(5, 1000));
    QVERIFY(push.bps > 0);
}

void TestUploadModel::lastRowRemoved()
{
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);
    QVERIFY(onEngine(all({counts(Count(0, 0), Count(2, 1500)),
                          added(1, QStringLiteral("/one"), mupl::Queued, 1000),
                          added(2, QStringLiteral("/two"), mupl::Queued, 500),
                          updated(1, mupl::Uploading, 0, 1000),
                          updated(1, mupl::Uploading, 1000, 1000)})));
    QVERIFY(pushes.wait(5000));
    QVERIFY(pushAt(pushes, pushes.count() - 1).bps > 0);

    // Not the last: one push with the file's size counted until the
    // observer counts it, and the timer goes on.
    QVERIFY(onEngine(removed(1)));
    QCOMPARE(m_model->rowCount(), 1);
    Push push = pushAt(pushes, pushes.count() - 1);
    QCOMPARE(push.completed, Count(0, 1000));
    QCOMPARE(push.total, Count(2, 1500));
    QVERIFY(onEngine(counts(Count(1, 1000), Count(2, 1500))));
    QVERIFY(pushes.wait(5000));
    push = pushAt(pushes, pushes.count() - 1);
    QCOMPARE(push.completed, Count(1, 1000));

    // The last: one push with its size counted and no rate any more, then
    // nothing.
    pushes.clear();
    QVERIFY(onEngine(removed(2)));
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(pushes.count(), 1);
    push = pushAt(pushes, 0);
    QCOMPARE(push.completed, Count(1, 1500));
    QCOMPARE(push.total, Count(2, 1500));
    QCOMPARE(push.bps, 0);
    QVERIFY(!pushes.wait(1000));
    QCOMPARE(pushes.count(), 1);

    // The next uploads start from a rate of their own.
    QVERIFY(onEngine(all({added(3, QStringLiteral("/three"), mupl::Queued, 100),
                          updated(3, mupl::Uploading, 0, 100)})));
    QVERIFY(pushes.wait(5000));
    QCOMPARE(pushAt(pushes, 1).bps, 0);
}

void TestUploadModel::unitSwitch()
{
    QSignalSpy pushes(m_model.get(), &UploadModel::uploadProgress);
    QVERIFY(onEngine(all({added(1, QStringLiteral("/one"), mupl::Queued, 1000000000),
                          updated(1, mupl::Uploading, 0, 1000000000),
                          updated(1, mupl::Uploading, 100000000, 1000000000)})));
    QVERIFY(pushes.wait(5000));
    // The setting "useBytes" true: bits.
    m_model->setUseBytes(true);
    QVERIFY(m_model->useBytes());
    QVERIFY2(shown(0, UploadModel::SpeedColumn).toString().endsWith(QLatin1String(" Mbit/s")),
             qPrintable(shown(0, UploadModel::SpeedColumn).toString()));
    m_model->setUseBytes(false);
    QVERIFY2(shown(0, UploadModel::SpeedColumn).toString().endsWith(QLatin1String(" MB/s")),
             qPrintable(shown(0, UploadModel::SpeedColumn).toString()));
    // Sizes keep their unit.
    QCOMPARE(shown(0, UploadModel::SizeColumn).toString(), QStringLiteral("953.67 MB"));
}

void TestUploadModel::headers()
{
    const QStringList keys{"Filename", "State", "Progress", "Speed", "Completed", "Size"};
    for (int section = 0; section < 6; ++section) {
        QCOMPARE(m_model->headerData(section, Qt::Horizontal).toString(), keys.at(section));
        QCOMPARE(m_model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 keys.at(section));
        const int alignment =
            m_model->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        QCOMPARE(alignment, section >= 3 ? int(Qt::AlignRight) : int(Qt::AlignLeft));
        QVERIFY(!m_model->headerData(section, Qt::Vertical).isValid());
        QVERIFY(!m_model->headerData(section, Qt::Horizontal, Qt::FontRole).isValid());
    }
    QVERIFY(!m_model->headerData(6, Qt::Horizontal).isValid());
    QVERIFY(!m_model->headerData(6, Qt::Horizontal, Qt::TextAlignmentRole).isValid());

    // The English catalogue calls the state column "Status".
    QTranslator english;
    QVERIFY(english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QCoreApplication::installTranslator(&english);
    const QString state = m_model->headerData(UploadModel::StateColumn, Qt::Horizontal).toString();
    const QString size = m_model->headerData(UploadModel::SizeColumn, Qt::Horizontal).toString();
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(state, QStringLiteral("Status"));
    QCOMPARE(size, QStringLiteral("Size"));
}

QTEST_GUILESS_MAIN(TestUploadModel)
#include "tst_uploadmodel.moc"
