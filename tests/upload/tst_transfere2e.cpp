#include "foundation/filesystem.h"
#include "mftp/upload/ratecontroller.h"
#include "transferfixture.h"

class TestTransferE2e : public QObject
{
    Q_OBJECT

    TransferFixture t;
    QTemporaryDir storeDir;

    enum Change { Rewritten, Appended, Truncated };

private slots:
    // Here the service writes the bodies to disk as they arrive.
    void initTestCase()
    {
        QVERIFY(storeDir.isValid());
        t.store.setDirectory(storeDir.path(), true);
        QVERIFY(t.start());
    }
    void init() { t.reset(); }

    // Six whole chunks of the service's (4 MiB by default) and a short
    // seventh: every boundary between chunks, and a last one cut short.
    void largeFileInChunks()
    {
        const QByteArray content = TransferFixture::pattern(24LL * 1024 * 1024 + 4099, 11);
        auto data = t.file(QStringLiteral("large.bin"), content);
        const auto outcome = t.run(data, 120000);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.error.type(), 0);
        const QByteArray stored = t.store.stored(data->remote);
        QCOMPARE(stored.size(), content.size());
        QVERIFY(stored == content);
        QCOMPARE(TransferFixture::md5(stored), data->checksum);
    }

    void resumeAfterACut()
    {
        constexpr qint64 Chunk = 1024 * 1024;
        constexpr qint64 Size = 24 * Chunk;
        t.store.setChunkSize(Chunk);
        const QByteArray content = TransferFixture::pattern(Size, 7);
        auto data = t.file(QStringLiteral("cut.bin"), content);

        // The first transfer's connection goes away half-way through the body.
        auto first = t.make(data);
        auto hook = t.whenUploading(Size / 2 + 1, [&] { first->abort(); });
        const auto cut = TransferFixture::start(first);
        QTRY_COMPARE_WITH_TIMEOUT(cut->completions, 1, 60000);
        hook.reset();
        QCOMPARE(cut->error.type(), 14);
        QVERIFY(!t.store.isStored(data->remote));
        QTRY_VERIFY_WITH_TIMEOUT(t.uploads().size() == 1, 10000);
        const qint64 received = t.uploads().at(0).bodySize;
        const qint64 held = t.store.held(data->remote, data->checksum);
        QVERIFY2(held >= Chunk && held % Chunk == 0, qPrintable(QString::number(held)));
        QVERIFY(received - held < Chunk); // at most one chunk is sent again

        const auto resumed = t.run(data, 60000);
        QCOMPARE(resumed.completions, 1);
        QCOMPARE(resumed.error.type(), 0);
        const auto uploads = t.uploads();
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads.at(1).header("Range"),
                 QStringLiteral("bytes=%1-%2").arg(held).arg(Size - 1).toLatin1());
        QCOMPARE(uploads.at(1).bodySize, Size - held);
        QVERIFY(t.store.stored(data->remote) == content);
    }

    // The file changes while its body is sent: the service never stores a
    // mix of the two versions, and the transfer ends with an error.
    void changedDuringTheBody_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("rewritten") << int(Rewritten);
        QTest::newRow("appended") << int(Appended);
        QTest::newRow("truncated") << int(Truncated);
    }
    void changedDuringTheBody()
    {
        QFETCH(int, change);
        constexpr qint64 Size = 16 * 1024 * 1024;
        const QByteArray old = TransferFixture::pattern(Size, 1);
        auto data = t.file(QStringLiteral("changing%1.bin").arg(change), old);
        data->timeout = 5;
        auto transfer = t.make(data);
        bool changed = false;
        auto hook = t.whenUploading(Size / 4, [&] {
            changed = true;
            QFile file(data->local);
            if (change == Appended) {
                QVERIFY(file.open(QIODevice::Append));
                file.write("tail");
            } else if (change == Truncated) {
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            } else {
                QVERIFY(file.open(QIODevice::ReadWrite));
                file.write(TransferFixture::pattern(Size, 2));
            }
            file.close();
            // A change within the same second must still show.
            QVERIFY(set_path_mtime(data->local, data->modified + 10));
        });
        const auto outcome = TransferFixture::start(transfer);
        QTRY_COMPARE_WITH_TIMEOUT(outcome->completions, 1, 30000);
        hook.reset();
        QVERIFY(changed);
        // Said as a change, which the scan takes up again, not as a failure.
        QCOMPARE(outcome->error.type(), int(Error::DataChanged));
        const QByteArray stored = t.store.stored(data->remote);
        QVERIFY(stored.isNull() || stored == old);
    }

    // Aborted (its file was deleted) once the whole body has left the file
    // but before the service has read it all: the bytes already in the
    // socket still reach the service, which stores the file. The completion
    // comes only once the service has answered, so that the removal which
    // follows it reaches the service after the file and not before.
    void abortedAfterTheWholeBodyWasRead()
    {
        constexpr qint64 Size = 256 * 1024;
        const QByteArray content = TransferFixture::pattern(Size, 5);
        auto data = t.file(QStringLiteral("deleted.bin"), content);
        t.store.setReadRate(Size / 2);
        auto transfer = t.make(data);
        auto hook = t.whenUploading(Size, [&] { transfer->abort(); });
        bool storedAtCompletion = true;
        int completions = 0;
        Error error;
        transfer->start([&](std::shared_ptr<mupl::uploadrequest>, Error result) {
            ++completions;
            error = result;
            storedAtCompletion = t.store.isStored(data->remote);
        });
        QTRY_COMPARE_WITH_TIMEOUT(completions, 1, 30000);
        hook.reset();
        t.store.setReadRate(0);
        QCOMPARE(error.type(), int(Error::Cancelled));
        // Whatever the service did with the body, it did it before the completion.
        QTest::qWait(3000);
        QCOMPARE(t.store.isStored(data->remote), storedAtCompletion);
        QCOMPARE(completions, 1);
    }

    // Last: the controller, once made, limits every later upload of the process.
    void uploadRateHeld()
    {
        constexpr qint64 Rate = 1024 * 1024;
        constexpr qint64 Size = 4 * Rate;
        RateController::create(4, Rate);
        // The controller's grants, one entry per 200 ms period.
        QList<qint64> periods;
        QObject::connect(RateController::instance(),
                         &RateController::periodGranted,
                         RateController::instance(),
                         [&periods](qint64 bytes) { periods.append(bytes); });
        auto data = t.file(QStringLiteral("rate.bin"), TransferFixture::pattern(Size, 9));
        const auto outcome = t.run(data, 60000);
        // The period of the last grants ends with the next tick.
        const int reported = periods.size();
        QTRY_VERIFY_WITH_TIMEOUT(periods.size() > reported, 2000);
        QObject::disconnect(RateController::instance(),
                            &RateController::periodGranted,
                            nullptr,
                            nullptr);
        QCOMPARE(outcome.error.type(), 0);
        // In the controller: the periods between the first and the last grant
        // (the body's first and last periods are partial) grant the rate's
        // share of a period, on average within 10%, and together carry what
        // the body carried.
        while (!periods.isEmpty() && periods.first() == 0)
            periods.removeFirst();
        while (!periods.isEmpty() && periods.last() == 0)
            periods.removeLast();
        QVERIFY2(periods.size() >= 10, qPrintable(QString::number(periods.size())));
        qint64 granted = 0;
        for (qint64 bytes : qAsConst(periods))
            granted += bytes;
        QVERIFY(granted >= Size);
        const QList<qint64> steady = periods.mid(1, periods.size() - 2);
        qint64 steadyBytes = 0;
        for (qint64 bytes : steady)
            steadyBytes += bytes;
        const double perPeriod = double(steadyBytes) / steady.size();
        const double expected = Rate * 0.2;
        QString shown;
        for (qint64 bytes : qAsConst(periods))
            shown += QString::number(bytes) + QLatin1Char(' ');
        QVERIFY2(perPeriod > 0.9 * expected && perPeriod < 1.1 * expected,
                 qPrintable(QStringLiteral("%1 B per period: %2").arg(perPeriod).arg(shown)));
        const auto requests = t.fixture.service.requests();
        QCOMPARE(requests.size(), 2);
        // At the service: from the allocation to the whole body.
        const qint64 ms = requests.at(0).receivedAt.msecsTo(requests.at(1).receivedAt);
        const double rate = double(Size) / (double(ms) / 1000.0);
        QVERIFY2(rate > 0.9 * Rate && rate < 1.1 * Rate,
                 qPrintable(QStringLiteral("%1 B/s in %2 ms").arg(rate).arg(ms)));
    }
};

QTEST_GUILESS_MAIN(TestTransferE2e)
#include "tst_transfere2e.moc"
