// When the upload-error manager asks the scan manager to rescan the folders
// of failed files: ten minutes after an error type was last seen, each backup
// folder at most every 30 seconds, capacity errors only when asked, write
// locks not while the account is write-locked, everything on request.
#include "errormanagerfixture.h"

#include <QTest>

#include <algorithm>

using Rescan = UploadErrorManagerMessage::RescanMap;

class TestErrorRetries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void dueTenMinutesAfterLastSeen();
    void capacityErrorsOnlyWhenAsked();
    void writeLocksWaitForTheLock();

private:
    // Every rescan request so far, one map per message, in order.
    QList<Rescan> rescans() const
    {
        QList<Rescan> found;
        for (const auto &seen : f.peer.ofKind(UploadErrorManagerMessage::Rescan))
            found.append(seen.rescan);
        return found;
    }
    // The requests from the index on, merged (their order across folders is free).
    Rescan merged(int from) const
    {
        Rescan all;
        const QList<Rescan> list = rescans();
        for (int i = from; i < list.size(); ++i)
            for (auto it = list[i].constBegin(); it != list[i].constEnd(); ++it)
                all[it.key()] += it.value();
        return all;
    }

    ErrorManagerFixture f;
};

void TestErrorRetries::initTestCase()
{
    QVERIFY(f.start());
}

void TestErrorRetries::init()
{
    f.e.reset();
    QVERIFY(f.makeManager());
}

void TestErrorRetries::cleanupTestCase()
{
    f.stop();
}

void TestErrorRetries::dueTenMinutesAfterLastSeen()
{
    f.fail(QStringLiteral("a/one"), 11, 10, 5);
    f.fail(QStringLiteral("a/two"), 12, 10, 5);
    f.fail(QStringLiteral("b/three"), 13, 20, 5);
    f.fail(QStringLiteral("c/four"), 21, 30, 6);
    QTRY_COMPARE(f.model.rows.size(), 4);

    f.advance(599 * 1000);
    f.check();
    QVERIFY(rescans().isEmpty());

    // Due: one request per backup folder, each folder row once.
    f.advance(2000);
    f.check();
    QCOMPARE(rescans().size(), 2);
    QCOMPARE(merged(0), (Rescan{{5, {10, 20}}, {6, {30}}}));

    // Not again within 30 s of a folder's last request.
    f.advance(29000);
    f.check();
    QCOMPARE(rescans().size(), 2);
    f.advance(2000);
    f.check();
    QCOMPARE(rescans().size(), 4);
    QCOMPARE(merged(2), (Rescan{{5, {10, 20}}, {6, {30}}}));

    // A new failure of the type makes it wait ten minutes again.
    f.fail(QStringLiteral("a/one"), 11, 10, 5);
    f.advance(60000);
    f.check();
    QCOMPARE(rescans().size(), 4);
}

void TestErrorRetries::capacityErrorsOnlyWhenAsked()
{
    f.fail(QStringLiteral("full/one"), 81, 80, 9, 507);
    QTRY_COMPARE(f.model.rows.value(81).error.type(), int(Error::CapacityError));

    f.advance(3600 * 1000);
    f.check();
    QVERIFY(rescans().isEmpty());

    // The capacity retry, invoked as the backup manager does.
    const UploadErrorManager::force_retry_func none = [](int) {
        return false;
    };
    const UploadErrorManager::force_retry_func capacity = [](int type) {
        return type == Error::CapacityError;
    };
    for (const auto &retry : {none, capacity}) {
        QVERIFY(QMetaObject::invokeMethod(
            f.manager,
            "retry_requested",
            Qt::QueuedConnection,
            QArgument<UploadErrorManager::force_retry_func>("UploadErrorManager::force_retry_func",
                                                            retry)));
        f.sync();
    }
    QCOMPARE(rescans(), (QList<Rescan>{{{9, {80}}}}));

    f.onBackup([this] { f.manager->retryRequested(-1); });
    QCoreApplication::processEvents();
    QCOMPARE(rescans().size(), 2);
    QCOMPARE(f.e.log->count(QStringLiteral("Retry requested of errors for mountpoint: -1")), 1);

    f.onBackup([this] { f.manager->retryRequested(99); });
    QCoreApplication::processEvents();
    QCOMPARE(rescans().size(), 2);
    QCOMPARE(f.e.log->count(QStringLiteral("WARN UEM - Invalid retryRequested 99")), 1);
}

void TestErrorRetries::writeLocksWaitForTheLock()
{
    f.fail(QStringLiteral("locked/w"), 91, 90, 10, 480, R"({"cause":"PAYMENT_LOCK"})");
    f.fail(QStringLiteral("locked/n"), 92, 95, 10, 500);
    QTRY_COMPARE(f.model.rows.size(), 2);
    QCOMPARE(f.model.rows.value(91).error.type(), int(Error::WritePaymentLock));

    f.lock(Error(Error::WritePaymentLock, QString()));
    QCOMPARE(f.e.log->count(QStringLiteral("Pushing retry of all errors")), 0);
    f.onBackup([this] { f.manager->retryRequested(10); });
    QCoreApplication::processEvents();
    QCOMPARE(rescans(), (QList<Rescan>{{{10, {95}}}}));

    // The lock goes: what is due is rescanned, the write-locked file too.
    f.advance(601 * 1000);
    f.lock(Error());
    QCOMPARE(f.e.log->count(QStringLiteral("Pushing retry of all errors")), 1);
    QCOMPARE(rescans().last(), (Rescan{{10, {90, 95}}}));
}

QTEST_GUILESS_MAIN(TestErrorRetries)
#include "tst_errorretries.moc"
