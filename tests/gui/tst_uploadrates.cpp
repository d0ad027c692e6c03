// The upload model's speed through the real upload engine: the loopback
// test service reads upload bodies at 1 MiB/s, so a file's row must read
// 8.00 Mbit/s once the rate window has filled, and the overall rate must
// fall to 0 soon after the upload has ended.
#include "gui/models/uploadmodel.h"
#include "support/modeltester.h"
#include "upload/enginefixture.h"

#include <QSignalSpy>
#include <QTest>

class TestUploadRates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void speedFollowsTheLink();

private:
    EngineFixture m_engine;
};

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 LinkRate = MiB; // bytes per second

// The number of a rate text such as " 8.00 Mbit/s".
double rateNumber(const QString &text)
{
    return text.trimmed().section(QLatin1Char(' '), 0, 0).toDouble();
}

} // namespace

void TestUploadRates::initTestCase()
{
    // An ordinary network's segments and buffers: loopback's would let the
    // sender hand megabytes at a time to its socket.
    m_engine.t.fixture.service.setLinkLimits(1448, 16 * 1024);
    QVERIFY(m_engine.start());
    m_engine.t.store.setReadRate(LinkRate);
    m_engine.reset();
}

void TestUploadRates::cleanupTestCase()
{
    // Before the store goes: a request still being read ends first.
    m_engine.t.fixture.service.stop();
    mupl::shutdown();
}

void TestUploadRates::speedFollowsTheLink()
{
    UploadModel model; // after the engine started: it observes the engine
    TestSupport::attachModelTester(&model);
    QSignalSpy pushes(&model, &UploadModel::uploadProgress);
    const QByteArray content = TransferFixture::pattern(14 * MiB, 3);
    const auto data = m_engine.t.file(QStringLiteral("large.bin"), content);
    QVERIFY(data);
    const mupl::upload_id_t id = m_engine.stub->start(data);

    const auto sent = [&model] {
        const UploadData *row = model.itemAt(0);
        return row && row->action == UploadData::Uploading ? row->completed : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sent() > 0, 30000);
    // More than the window's five seconds of sending at the link's rate.
    QTRY_VERIFY_WITH_TIMEOUT(sent() >= 7 * MiB, 30000);
    QCOMPARE(model.rowCount(), 1);
    model.setUseBytes(true);
    // The engine hears of sent bytes in steps of what the socket took at
    // once, so one reading may be a step off: the mean of the readings of
    // the next second (four ticks) is the speed shown.
    QStringList readings;
    double sum = 0;
    while (readings.size() < 4) {
        QVERIFY(pushes.wait(5000));
        const QString speed = model.data(model.index(0, UploadModel::SpeedColumn)).toString();
        QVERIFY2(speed.endsWith(QLatin1String(" Mbit/s")), qPrintable(speed));
        readings.append(speed);
        sum += rateNumber(speed);
    }
    const double mbits = sum / readings.size();
    QVERIFY2(qAbs(mbits - 8.0) <= 8.0 * 0.05, qPrintable(readings.join(QLatin1Char(','))));
    qInfo("speed readings: %s", qPrintable(readings.join(QLatin1Char(','))));

    QTRY_VERIFY_WITH_TIMEOUT(m_engine.done(id), 30000);
    QCOMPARE(m_engine.error(id), 0);
    QVERIFY(m_engine.t.store.stored(data->remote) == content);
    // Within 5 s of the end the overall rate reads 0.
    QTRY_VERIFY_WITH_TIMEOUT(!pushes.isEmpty() && pushes.last().at(2).toLongLong() == 0, 5000);
    QCOMPARE(model.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestUploadRates)
#include "tst_uploadrates.moc"
