#include "support/testpaths.h"
#include "transferfixture.h"

#include <QProcess>

// A client process uploading a large file through the engine is killed
// half-way through the body and started again: the second run resumes where
// the service's held chunks end, sends at most one chunk again and the
// service stores the file whole.
class TestEngineE2e : public QObject
{
    Q_OBJECT

    static constexpr qint64 Chunk = 4 * 1024 * 1024; // the service's default
    static constexpr qint64 Size = 256LL * 1024 * 1024;

    TransferFixture t;
    QTemporaryDir storeDir;
    QString caFile;

    // A sparse file with distinct blocks spread over it: quick to write and
    // to read, yet any misplaced or missing range changes its MD5.
    static bool writeSparse(const QString &path)
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || !out.resize(Size))
            return false;
        for (qint64 at = 0; at < Size; at += 3 * 1024 * 1024 + 4099) {
            const QByteArray block = TransferFixture::pattern(64 * 1024, char(at >> 20));
            const qint64 length = std::min<qint64>(block.size(), Size - at);
            if (!out.seek(at) || out.write(block.constData(), length) != length)
                return false;
        }
        return out.seek(Size - 3) && out.write("end") == 3;
    }

    static QString md5Of(const QString &path)
    {
        QFile in(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!in.open(QIODevice::ReadOnly) || !hash.addData(&in))
            return QString();
        return QString::fromLatin1(hash.result().toHex());
    }

    // Starts the driver on the file; `onSent` sees every "sent" figure.
    std::unique_ptr<QProcess> driver(const QString &path, std::function<void(qint64)> onSent)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess *raw = process.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, onSent] {
            while (raw->canReadLine()) {
                const QByteArray line = raw->readLine().trimmed();
                if (line.startsWith("sent "))
                    onSent(line.mid(5).toLongLong());
            }
        });
        process->start(TestPaths::fromEnvironment("ENGINE_DRIVER"),
                       {t.fixture.base(), caFile, QStringLiteral("token-1"), path});
        return process;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(storeDir.isValid());
        t.store.setDirectory(storeDir.path(), true);
        QVERIFY(t.start());
        t.store.setChunkSize(Chunk);
        caFile = t.dir.filePath(QStringLiteral("authority.pem"));
        QFile ca(caFile);
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(t.fixture.service.authority().certificatePem());
    }

    void resumesAfterTheClientWasKilled()
    {
        const QString path = t.dir.filePath(QStringLiteral("large.bin"));
        QVERIFY(writeSparse(path));
        const QString md5 = md5Of(path);
        const QString remote = mupl::make_uploaddata(t.root, path)->remote;

        // First run: killed once a quarter of the body went out.
        qint64 lastSent = 0;
        auto first = driver(path, [&](qint64 sent) { lastSent = sent; });
        QVERIFY(first->waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return lastSent >= Size / 4; }, 120000));
        first->kill(); // SIGKILL
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(t.uploads().size() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(t.store.held(remote, md5) > 0, 10000);
        QVERIFY(!t.store.isStored(remote));
        const qint64 received = t.uploads().at(0).bodySize;
        const qint64 held = t.store.held(remote, md5);
        QVERIFY2(received < Size && held % Chunk == 0 && received - held < Chunk,
                 qPrintable(QStringLiteral("received %1, held %2").arg(received).arg(held)));

        // Second run: from the service's position to the end.
        auto second = driver(path, [](qint64) {});
        QVERIFY(second->waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 180000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const auto uploads = t.uploads();
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads.at(1).header("Range"),
                 QStringLiteral("bytes=%1-%2").arg(held).arg(Size - 1).toLatin1());
        QCOMPARE(uploads.at(1).bodySize, Size - held);
        // At most one chunk crossed the wire twice.
        QVERIFY(received + uploads.at(1).bodySize - Size < Chunk);

        QVERIFY(t.store.isStored(remote));
        QByteArray stored = t.store.stored(remote);
        QCOMPARE(qint64(stored.size()), Size);
        QCOMPARE(TransferFixture::md5(stored), md5);
    }
};

QTEST_GUILESS_MAIN(TestEngineE2e)
#include "tst_enginee2e.moc"
