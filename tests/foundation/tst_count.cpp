/*
 * Checks the arithmetic and the texts of a pair of file count and byte size, and its passage
 * through queued calls. The arithmetic and description tests take their values from tables, which
 * requires Count to be a meta type. The last test registers the types by name, posts two calls to
 * a small receiver and lets the event loop deliver them.
 */
#include "foundation/count.h"

#include <QTest>

class TestCount : public QObject
{
    Q_OBJECT

private slots:
    void difference_data();
    void difference();
    void sum();
    void text();
    void describe_data();
    void describe();
    void queuedSignals();
};

void TestCount::difference_data()
{
    QTest::addColumn<Count>("left");
    QTest::addColumn<Count>("right");
    QTest::addColumn<Count>("result");

    QTest::newRow("plain") << Count(5, 300) << Count(3, 100) << Count(2, 200);
    // The two fields are subtracted apart: 3 - 5 = -2 files is kept, while 100 - 300 bytes stops
    // at 0.
    QTest::newRow("bytes floor at zero, files go negative")
        << Count(3, 100) << Count(5, 300) << Count(-2, 0);
    QTest::newRow("equal bytes give zero") << Count(1, 100) << Count(1, 100) << Count(0, 0);
    // 5000000000 does not fit in 32 bits, so this row fails if the byte field is narrowed.
    QTest::newRow("large") << Count(0, 5000000000) << Count(0, 1) << Count(0, 4999999999);
}

void TestCount::difference()
{
    QFETCH(Count, left);
    QFETCH(Count, right);
    QTEST(left - right, "result");
}

void TestCount::sum()
{
    Count total;
    QCOMPARE(total, Count(0, 0));
    total += Count(2, 10);
    QCOMPARE(total + Count(1, 5000000000), Count(3, 5000000010));
}

void TestCount::text()
{
    // Counts print sizes through format_size; this test runs under C.UTF-8.
    QCOMPARE(Count(3, 512).toString(), QStringLiteral("3 files 512 Bytes"));
    // 1572864 is 1.5 x 1048576. Unlike describe(), toString() writes "files" for a single file
    // too.
    QCOMPARE(Count(1, 1572864).toString(), QStringLiteral("1 files 1.50 MB"));
}

void TestCount::describe_data()
{
    QTest::addColumn<Count>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("no file") << Count(0, 0) << "0 files ( 0 Bytes )";
    QTest::newRow("one file") << Count(1, 1024) << "1 file ( 1.00 KB )";
    QTest::newRow("three files") << Count(3, 1536) << "3 files ( 1.50 KB )";
    QTest::newRow("one file, no bytes") << Count(1, 0) << "1 file ( 0 Bytes )";
}

// The text the user sees: one file in the singular, any other number in the
// plural, the size as format_size writes it.
void TestCount::describe()
{
    QFETCH(Count, count);
    QTEST(count.describe(), "text");
}

// Stores what arrives, so the test can look at it after delivery. The methods must be slots,
// because invokeMethod() finds them by name and parameter types.
class CountReceiver : public QObject
{
    Q_OBJECT
public slots:
    void progress(Count completed, Count total)
    {
        m_completed = completed;
        m_total = total;
    }
    void queueProgress(int, CountPair pair) { m_pair = pair; }

public:
    Count m_completed;
    Count m_total;
    CountPair m_pair;
};

// Queued calls by slot name need the types registered under their names.
void TestCount::queuedSignals()
{
    // Called twice to show that repeating the registration does no harm.
    Count::registerMetaTypes();
    Count::registerMetaTypes();
    QCOMPARE(QMetaType::type("Count"), qMetaTypeId<Count>());
    QCOMPARE(QMetaType::type("CountPair"), qMetaTypeId<CountPair>());

    CountReceiver receiver;
    // A queued call copies its arguments into an event, for which Qt looks up each type by name;
    // with an unknown name invokeMethod() returns false.
    QVERIFY(QMetaObject::invokeMethod(&receiver,
                                      "progress",
                                      Qt::QueuedConnection,
                                      Q_ARG(Count, Count(1, 10)),
                                      Q_ARG(Count, Count(4, 40))));
    const CountPair pair{Count(2, 20), Count(8, 80)};
    QVERIFY(QMetaObject::invokeMethod(&receiver,
                                      "queueProgress",
                                      Qt::QueuedConnection,
                                      Q_ARG(int, 7),
                                      Q_ARG(CountPair, pair)));
    // Nothing has been delivered yet, so this runs the event loop until the pair arrives. Events
    // for one receiver come in the order posted, so progress() has run by then and plain
    // comparisons are enough below.
    QTRY_COMPARE(receiver.m_pair, pair);
    QCOMPARE(receiver.m_completed, Count(1, 10));
    QCOMPARE(receiver.m_total, Count(4, 40));
}

QTEST_GUILESS_MAIN(TestCount)
#include "tst_count.moc"
