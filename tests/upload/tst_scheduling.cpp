#include "enginefixture.h"
#include "upload/uploader.h"

#include <QSet>

// Which uploads the engine runs when: checksums without waiting for its
// timer, identical content one at a time, the limit of parallel uploads and
// the cap on Queued reports.
class TestScheduling : public QObject
{
    Q_OBJECT

    EngineFixture e;
    TransferWatch watch;

private slots:
    void initTestCase()
    {
        // The engine's timer never fires here: every request below must get
        // through on the passes that its own steps run.
        mupl::uploader::LoopMs = 10 * 60 * 1000;
        QVERIFY(e.start(2, 6 * 1024 * 1024)); // a slow link: transfers overlap
        watch.attach();
    }

    void init()
    {
        e.reset();
        watch.clear();
    }

    void idleEngineStartsAtOnce()
    {
        const QByteArray content = TransferFixture::pattern(100 * 1024, 1);
        auto data = e.t.file(QStringLiteral("alone.bin"), content);
        data->checksum.clear();
        const auto id = e.stub->start(data);
        QVERIFY(e.waitAll({id}, 20000));
        QCOMPARE(e.error(id), 0);
        QCOMPARE(data->checksum, TransferFixture::md5(content));
        QVERIFY(e.t.store.stored(data->remote) == content);
    }

    void identicalContentOneAtATime()
    {
        const QByteArray content = TransferFixture::pattern(256 * 1024, 5);
        QList<mupl::upload_id_t> ids;
        for (int i = 0; i < 3; ++i) {
            auto data = e.t.file(QStringLiteral("same%1.bin").arg(i), content);
            data->checksum.clear();
            ids.append(e.stub->start(data));
        }
        QVERIFY(e.waitAll(ids));
        for (const auto id : ids) {
            QCOMPARE(e.error(id), 0);
            QCOMPARE(e.endings(id), 1);
        }
        // Both later files wait at least once for the first.
        QVERIFY(e.log->count("Checksum block for " + TransferFixture::md5(content)) >= 2);
        // Never two allocations of that checksum without a finished upload between.
        int inFlight = 0, most = 0;
        for (const auto &request : e.t.fixture.service.requests()) {
            if (request.path.endsWith("/allocate"))
                most = std::max(most, ++inFlight);
            else if (request.path.startsWith("/files/v1/upload/"))
                --inFlight;
        }
        QVERIFY2(most <= 1, qPrintable(QString::number(most)));
    }

    void emptyFilesRunTogether()
    {
        QList<mupl::upload_id_t> ids;
        for (int i = 0; i < 2; ++i) {
            auto data = e.t.file(QStringLiteral("empty%1.bin").arg(i), QByteArray());
            data->checksum.clear();
            ids.append(e.stub->start(data));
        }
        QVERIFY(e.waitAll(ids));
        for (const auto id : ids)
            QCOMPARE(e.error(id), 0);
        QCOMPARE(e.log->count("Checksum block for"), 0);
    }

    void parallelLimitFollowsTheSetting()
    {
        // All ten files are written before the first is handed over: the
        // rate controller ticks on this thread, and uploads that began while
        // it was busy writing the rest got no budget and stalled until the
        // service cut their bodies short.
        auto runTen = [this](const QString &prefix) {
            QList<std::shared_ptr<mupl::uploaddata>> files;
            for (int i = 0; i < 10; ++i) {
                files.append(e.t.file(QStringLiteral("%1%2.bin").arg(prefix).arg(i),
                                      TransferFixture::pattern(3 * 1024 * 1024, char(i + 40))));
                files.last()->checksum.clear();
            }
            QList<mupl::upload_id_t> ids;
            for (const auto &data : qAsConst(files))
                ids.append(e.stub->start(data));
            return ids;
        };
        auto ids = runTen(QStringLiteral("two"));
        QVERIFY(e.waitAll(ids, 120000));
        for (const auto id : ids)
            QCOMPARE(e.error(id), 0);
        QVERIFY2(watch.mostUploading == 2, qPrintable(QString::number(watch.mostUploading)));

        watch.mostUploading = 0;
        RateController::instance()->changeMaxUploads(4);
        ids = runTen(QStringLiteral("four"));
        QVERIFY(e.waitAll(ids, 120000));
        for (const auto id : ids)
            QCOMPARE(e.error(id), 0);
        QVERIFY2(watch.mostUploading <= 4 && watch.mostUploading > 2,
                 qPrintable(QString::number(watch.mostUploading)));
        RateController::instance()->changeMaxUploads(2);
    }

    void queuedReportsStopAtTheCap()
    {
        // Files written first, then handed over together: all 101 are
        // accepted before the first can finish.
        QList<std::shared_ptr<mupl::uploaddata>> files;
        for (int i = 0; i < 101; ++i) {
            files.append(e.t.file(QStringLiteral("many%1.bin").arg(i), QByteArray::number(i)));
            files.last()->checksum.clear();
        }
        QList<mupl::upload_id_t> ids;
        for (const auto &data : qAsConst(files))
            ids.append(e.stub->start(data));
        QVERIFY(e.waitAll(ids, 120000));
        for (const auto id : ids)
            QCOMPARE(e.error(id), 0);
        QCOMPARE(watch.queuedReports, 100);
    }
};

QTEST_GUILESS_MAIN(TestScheduling)
#include "tst_scheduling.moc"
