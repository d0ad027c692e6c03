// The upload-error manager's count messages: many failures in a short time
// give at most one message a second, the next one a second after the one
// before, and every change is followed by one.
#include "errormanagerfixture.h"

#include <QTest>

using Counts = UploadErrorManagerMessage::CountMap;

class TestErrorCounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void atMostOneASecond();
    void queuedPushWithoutChange();

private:
    int countMessages() const
    {
        return f.peer.ofKind(UploadErrorManagerMessage::ErrorCounts).size();
    }

    // `count` files of backup folder 3 failing at once, ids from `first`.
    void failMany(int first, int count)
    {
        f.e.t.fixture.service.setFault(QStringLiteral("/files/v1/allocate"),
                                       TestSupport::Fault::status(500, {}, "application/json"));
        QList<mupl::upload_id_t> ids;
        for (int i = 0; i < count; ++i) {
            const int id = first + i;
            ids.append(f.e.stub->start(f.data(QStringLiteral("many/%1").arg(id), id, 1, 3)));
        }
        QVERIFY(f.e.waitAll(ids, 60000));
        f.e.t.fixture.service.clearFaults();
        f.sync();
    }

    ErrorManagerFixture f;
};

void TestErrorCounts::initTestCase()
{
    QVERIFY(f.start());
}

void TestErrorCounts::init()
{
    f.e.reset();
    QVERIFY(f.makeManager());
}

void TestErrorCounts::cleanupTestCase()
{
    f.stop();
}

void TestErrorCounts::atMostOneASecond()
{
    // The clock stands still while 25 uploads fail: nothing within the second.
    failMany(100, 25);
    QTRY_COMPARE(f.model.rows.size(), 25);
    f.push();
    QCOMPARE(countMessages(), 0);

    // Once the second is over the push timer sends one.
    f.advance(1000);
    QTRY_COMPARE(countMessages(), 1);
    QCOMPARE(f.peer.seen.last().counts, (Counts{{3, 25}}));

    // 25 more within the next second: one message, exactly a second later.
    failMany(200, 25);
    QTRY_COMPARE(f.model.rows.size(), 50);
    f.advance(999);
    f.push();
    QCOMPARE(countMessages(), 1);
    f.advance(1);
    QTRY_COMPARE(countMessages(), 2);
    QCOMPARE(f.peer.seen.last().counts, (Counts{{3, 50}}));

    // Nothing changed: the timer stopped with the message (it would have
    // fired within the wait).
    f.advance(5000);
    QTest::qWait(3 * UploadErrorManager::PushInterval);
    f.sync();
    QCOMPARE(countMessages(), 2);
}

void TestErrorCounts::queuedPushWithoutChange()
{
    f.onBackup([this] { f.manager->queue_error_push(); });
    f.advance(1000);
    QTRY_COMPARE(countMessages(), 1);
    QVERIFY(f.peer.seen.last().counts.isEmpty());
}

QTEST_GUILESS_MAIN(TestErrorCounts)
#include "tst_errorcounts.moc"
