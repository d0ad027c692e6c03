// The upload errors' model: its rows, counts per error type and the number
// of errors it announces, as the upload-error manager's reports reach it
// queued from another thread; its columns and headers.
#include "gui/models/uploaderrormodel.h"
#include "problemfeed.h"
#include "support/modeltester.h"

#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// One step of a sequence: +id (type) adds, ~id (type, attempts) updates,
// -id removes.
struct Step
{
    // Only '+' and '~' are told apart in feed(); every other character ends in its default branch
    // and removes, so a mistyped op counts as a removal.
    char op;
    int id;
    // The default lets {'+', 1} stand for a capacity error, type 26.
    int type = Error::CapacityError;
    // Reaches the model with '~' only: feed() builds the record of a '+' without it, so that one
    // carries record()'s default of 1.
    int attempts = 1;
};

// Leave path out to get one made from the id, such as /home/u/Documents/file2.txt for id 2. The
// test is for null, not for empty, so an empty but non-null path is kept as given.
UploadErrorManager::UploadError record(int id,
                                       int type,
                                       int attempts = 1,
                                       const QString &path = QString())
{
    UploadErrorManager::UploadError error;
    error.id = id;
    error.folderId = 4;
    // The text carries the type's number, "failure 26" for a capacity error, so a test can read
    // from the Error column whose error a row holds.
    error.error = Error(Error::ErrorType(type), QStringLiteral("failure %1").arg(type));
    error.path = path.isNull() ? QStringLiteral("/home/u/Documents/file%1.txt").arg(id) : path;
    error.attempts = attempts;
    return error;
}

} // namespace

// QTest::addColumn and QFETCH store the steps by meta type, which a list of a local struct lacks
// until it is declared. The macro specialises a Qt template and so has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class TestUploadErrorModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sequences_data();
    void sequences();
    void updateMovesTypes();
    void fileNames_data();
    void fileNames();
    void columns();
    void headers();

private:
    // The model fed by the feed's signals, connected by text as the backup
    // manager connects the manager's.
    std::unique_ptr<UploadErrorModel> m_model;
    // Declared after the model, so it is also destroyed before it if cleanup() has not released
    // both.
    std::unique_ptr<ProblemFeed> m_feed;
    void feed(const Step &step);
};

// Qt Test calls this before every test function and again for each data row, so all counts start
// at zero and ids can be reused freely.
void TestUploadErrorModel::init()
{
    m_model = std::make_unique<UploadErrorModel>();
    TestSupport::attachModelTester(m_model.get());
    m_feed = std::make_unique<ProblemFeed>();
    // A connection by text is checked only at run time and yields false when a signature does not
    // match, hence the QVERIFY. The feed emits on another thread, so the call is queued, and a
    // queued argument must be a type registered under the name written here.
    QVERIFY(connect(m_feed.get(),
                    SIGNAL(addedError(UploadErrorManager::UploadError)),
                    m_model.get(),
                    SLOT(addErrorUpload(UploadErrorManager::UploadError))));
    QVERIFY(connect(m_feed.get(),
                    SIGNAL(updatedError(UploadErrorManager::UploadError)),
                    m_model.get(),
                    SLOT(updateErrorUpload(UploadErrorManager::UploadError))));
    QVERIFY(connect(m_feed.get(),
                    SIGNAL(clearedError(int)),
                    m_model.get(),
                    SLOT(removeErrorUpload(int))));
}

void TestUploadErrorModel::cleanup()
{
    m_feed.reset();
    m_model.reset();
}

// Emits the step's report on the feed's thread and waits until the model
// has taken it.
void TestUploadErrorModel::feed(const Step &step)
{
    // A plain pointer for the closure: with the step copied too, it needs neither this object nor
    // the caller's temporary step.
    ProblemFeed *feed = m_feed.get();
    feed->run([feed, step] {
        switch (step.op) {
        case '+':
            emit feed->addedError(record(step.id, step.type));
            break;
        case '~':
            emit feed->updatedError(record(step.id, step.type, step.attempts));
            break;
        default:
            emit feed->clearedError(step.id);
            break;
        }
    });
    // The emits only post calls to this thread. Running its event loop once lets the model's slots
    // take them, so callers can compare right after feed() without waiting.
    QCoreApplication::processEvents();
}

// "announced" holds the number of errors after each step that really changed it; a step without
// effect leaves no entry there.
void TestUploadErrorModel::sequences_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<int>>("announced"); // errors_updated, in order
    QTest::addColumn<QList<int>>("ids");       // the rows after it, in order
    QTest::addColumn<int>("capacity");         // errorCount(26)
    QTest::addColumn<int>("connection");       // errorCount(7)

    const int c = Error::CapacityError;
    const int n = Error::ConnectionError;
    QTest::newRow("three added, one removed")
        << QList<Step>{{'+', 1}, {'+', 2}, {'+', 3}, {'-', 2}} << QList<int>{1, 2, 3, 2}
        << QList<int>{1, 3} << 2 << 0;
    // The second add of id 1 carries type 7 but is dropped whole: the row stays a capacity error,
    // nothing is announced, and the one connection error counted is id 2.
    QTest::newRow("a duplicate add counted once") << QList<Step>{{'+', 1}, {'+', 1, n}, {'+', 2, n}}
                                                  << QList<int>{1, 2} << QList<int>{1, 2} << 1 << 1;
    QTest::newRow("unknown update and removal change nothing")
        << QList<Step>{{'+', 1}, {'~', 9, n, 5}, {'-', 9}} << QList<int>{1} << QList<int>{1} << 1
        << 0;
    // The second removal of id 1 finds no row. It announces nothing and must not take the
    // connection count below 0, so five steps give four announcements: 1, 2, 1, 0.
    QTest::newRow("removed twice")
        << QList<Step>{{'+', 1, n}, {'+', 2, c}, {'-', 1}, {'-', 1}, {'-', 2}}
        << QList<int>{1, 2, 1, 0} << QList<int>{} << 0 << 0;
    QTest::newRow("a type that never occurred")
        << QList<Step>{} << QList<int>{} << QList<int>{} << 0 << 0;
}

void TestUploadErrorModel::sequences()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QList<int>, announced);
    QFETCH(QList<int>, ids);
    QFETCH(int, capacity);
    QFETCH(int, connection);

    QSignalSpy updates(m_model.get(), &UploadErrorModel::errors_updated);
    for (const Step &step : steps)
        feed(step);
    // The sizes are compared first, with a retry, as announcements are the result of queued calls;
    // the values and their order follow below.
    QTRY_COMPARE(updates.size(), announced.size());
    QList<int> seen;
    for (const QList<QVariant> &update : qAsConst(updates))
        seen << update.at(0).toInt();
    QCOMPARE(seen, announced);
    QList<int> listed;
    for (int row = 0; row < m_model->rowCount(); ++row)
        listed << m_model->index(row, UploadErrorModel::IdColumn).data().toInt();
    QCOMPARE(listed, ids);
    QCOMPARE(m_model->errorCount(Error::CapacityError), capacity);
    QCOMPARE(m_model->errorCount(Error::ConnectionError), connection);
    // No step uses this type, so asking for a count the model has never kept must give 0.
    QCOMPARE(m_model->errorCount(12345), 0);
}

// An update moves one unit of the count from the old type to the new one,
// takes the attempts and the error and changes the row in place, without an
// announcement.
void TestUploadErrorModel::updateMovesTypes()
{
    feed({'+', 1, Error::ConnectionError});
    feed({'+', 2, Error::ConnectionError});
    // Both spies start after the two adds, whose announcements would otherwise spoil the zero
    // expected at the end.
    QSignalSpy updates(m_model.get(), &UploadErrorModel::errors_updated);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    feed({'~', 2, Error::CapacityError, 4});
    QTRY_COMPARE(changed.size(), 1);
    // Id 2 was added second and so sits in row 1. The one change spans columns 0 to 4, the whole
    // row.
    QCOMPARE(changed.at(0).at(0).toModelIndex(), m_model->index(1, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), m_model->index(1, 4));
    // Two connection errors and no capacity error before the update become one of each.
    QCOMPARE(m_model->errorCount(Error::ConnectionError), 1);
    QCOMPARE(m_model->errorCount(Error::CapacityError), 1);
    QCOMPARE(m_model->index(1, UploadErrorModel::AttemptsColumn).data().toInt(), 4);
    QCOMPARE(m_model->index(1, UploadErrorModel::ErrorColumn).data().toString(),
             QStringLiteral("failure 26"));
    // The same type again moves nothing.
    feed({'~', 2, Error::CapacityError, 5});
    // Taking one off type 26 and adding one to it cancel out, so the count stays 1 while the
    // attempts still go from 4 to 5.
    QCOMPARE(m_model->errorCount(Error::CapacityError), 1);
    QCOMPARE(m_model->index(1, UploadErrorModel::AttemptsColumn).data().toInt(), 5);
    // Covers both updates: the number of errors stayed 2 throughout, so there was nothing to
    // announce.
    QCOMPARE(updates.size(), 0);
}

// The name is what follows the last slash: the whole path if there is none, and an empty text if
// the slash comes last.
void TestUploadErrorModel::fileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("nested") << "/home/u/Documents/report.pdf"
                            << "report.pdf";
    QTest::newRow("no slash") << "report.pdf"
                              << "report.pdf";
    QTest::newRow("ending in a slash") << "/home/u/Documents/"
                                       << "";
}

void TestUploadErrorModel::fileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // Called directly on the model's own thread, so the row is there at once and no events need to
    // be processed.
    m_model->addErrorUpload(record(1, Error::CapacityError, 1, path));
    QCOMPARE(m_model->index(0, UploadErrorModel::PathColumn).data().toString(), path);
    QCOMPARE(m_model->index(0, UploadErrorModel::FileNameColumn).data().toString(), name);
    // The path is every column's tool tip.
    for (int column = 0; column < UploadErrorModel::ColumnCount; ++column)
        QCOMPARE(m_model->index(0, column).data(Qt::ToolTipRole).toString(), path);
}

void TestUploadErrorModel::columns()
{
    // A new error starts with one attempt whatever the record says.
    m_model->addErrorUpload(record(7, Error::CapacityError, 3));
    QCOMPARE(m_model->columnCount(), 5);
    const QModelIndex first = m_model->index(0, 0);
    QCOMPARE(first.data().toInt(), 7);
    QCOMPARE(m_model->index(0, UploadErrorModel::AttemptsColumn).data().toInt(), 1);
    QCOMPARE(m_model->index(0, UploadErrorModel::ErrorColumn).data().toString(),
             QStringLiteral("failure 26"));
    // A role without a value gives an invalid variant, so the view draws no icon.
    QVERIFY(!first.data(Qt::DecorationRole).isValid());
    QVERIFY(!first.parent().isValid());
    // Rows are shown, not picked or edited.
    QCOMPARE(m_model->flags(first), Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    // The invalid index stands for the area outside the rows: it takes drops, but there is no row
    // to drag.
    QCOMPARE(m_model->flags(QModelIndex()), Qt::ItemIsDropEnabled);
    QVERIFY(!m_model->index(1, 0).isValid());
}

void TestUploadErrorModel::headers()
{
    QTranslator english;
    // The catalogue's path comes from the environment; unless the test run sets it to a file that
    // loads, the test ends here.
    QVERIFY(english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QCoreApplication::installTranslator(&english);
    QStringList shown;
    QList<int> alignments;
    for (int section = 0; section < 5; ++section) {
        // The header is translated when it is asked for, so the texts must be collected while the
        // translator is installed.
        shown << m_model->headerData(section, Qt::Horizontal).toString();
        QCOMPARE(m_model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 shown.last());
        alignments << m_model->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
    }
    // Removed before the lists are compared, because a failing QCOMPARE returns at once. The tests
    // that follow then see untranslated texts again.
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(shown, QStringList({"ID", "Filepath", "Filename", "Attempts", "Error"}));
    const int left = Qt::AlignLeft;
    const int right = Qt::AlignRight;
    QCOMPARE(alignments, QList<int>({left, left, left, right, right}));
    // Section 5 is one past the last column and gives an empty text.
    QCOMPARE(m_model->headerData(5, Qt::Horizontal).toString(), QString());
    QVERIFY(!m_model->headerData(0, Qt::Vertical).isValid());
    QVERIFY(!m_model->headerData(0, Qt::Horizontal, Qt::FontRole).isValid());
}

// Supplies main() with the application object that event processing and the translator need. The
// moc file has to be included below, as the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestUploadErrorModel)
#include "tst_uploaderrormodel.moc"
