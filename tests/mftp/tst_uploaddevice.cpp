// The upload device: POST bodies through Qt's HTTP stack against the test
// service with and without a rate limit, wake-ups after refusals, devices
// destroyed while the controller ticks or while another device on the same
// path uploads, and the device's own answers.
#include "foundation/fsfixture.h"
#include "mftp/upload/ratecontroller.h"
#include "mftp/upload/uploaddevice.h"
#include "support/logcapture.h"
#include "support/testservice.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

using Mftp::UploadDevice;
using namespace TestSupport;

namespace {

constexpr int WaitMs = 20000;
const QString UploadPath = QStringLiteral("/upload");

// A controller whose ticks the test drives: its own timer is stopped.
std::unique_ptr<RateController> manualController(qint64 rate)
{
    auto controller = std::make_unique<RateController>(2, rate);
    if (QTimer *timer = controller->findChild<QTimer *>())
        timer->stop();
    return controller;
}

// Reaches the device's protected writeData, which QIODevice::write would not
// call on a device opened for reading.
class WritableDevice : public UploadDevice
{
public:
    using UploadDevice::UploadDevice;
    using UploadDevice::writeData;
};

} // namespace

class UploadDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bodyArrivesIntact_data();
    void bodyArrivesIntact();
    void refusedRightAfterAWakeIsWokenAgain();
    void destroyedWhileTheTickRuns();
    void twoDevicesOnOnePath();
    void deviceAnswers();
    void openThroughNfdName();

private:
    QString pathOf(const QString &name) const { return m_dir->filePath(name); }
    // POSTs the device's bytes to the service's upload route.
    QNetworkReply *post(UploadDevice *device);

    TestService m_service;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void UploadDeviceTest::initTestCase()
{
    m_service.setHandler("POST", UploadPath, [](const RecordedRequest &) {
        return Reply::ok("stored", "text/plain");
    });
    QVERIFY(m_service.start());
    // The process's controller, without a limit, for devices made without one.
    RateController::create(6, 0);
}

void UploadDeviceTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_network = std::make_unique<QNetworkAccessManager>();
    m_service.clearRequests();
}

void UploadDeviceTest::cleanup()
{
    m_network.reset();
    QVERIFY(upload_device_registry::isEmpty());
}

QNetworkReply *UploadDeviceTest::post(UploadDevice *device)
{
    QNetworkRequest request(m_service.url(UploadPath));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({m_service.authorityCertificate()});
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/octet-stream"));
    return m_network->post(request, device);
}

void UploadDeviceTest::bodyArrivesIntact_data()
{
    QTest::addColumn<qint64>("rate"); // bytes per second, 0: the process's unlimited controller
    QTest::newRow("no limit") << qint64(0);
    QTest::newRow("limited") << qint64(4 << 20);
}

void UploadDeviceTest::bodyArrivesIntact()
{
    QFETCH(qint64, rate);
    const QByteArray content = FsFixture::patternBytes(1536 * 1024, 3);
    const QString path = pathOf(QStringLiteral("body.bin"));
    QVERIFY(FsFixture::writeFile(path, content));

    // A limited controller ticks on its own timer, as the process's does.
    std::unique_ptr<RateController> limited;
    std::unique_ptr<UploadDevice> device;
    if (rate > 0) {
        limited = std::make_unique<RateController>(2, rate);
        device = std::make_unique<UploadDevice>(path, content.size(), limited.get());
    } else {
        device = std::make_unique<UploadDevice>(path, content.size());
    }
    QVERIFY(device->open(QIODevice::ReadOnly));
    QSignalSpy woken(device.get(), &QIODevice::readyRead);
    QNetworkReply *reply = post(device.get());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("stored"));
    reply->deleteLater();

    QCOMPARE(m_service.requestCount(), 1);
    QVERIFY(m_service.lastRequest().body == content);
    QCOMPARE(device->bytesRead(), qint64(content.size()));
    QVERIFY(device->timing().lastByte > 0);
    // Under the limit the device had to wait for the controller's ticks.
    QCOMPARE(woken.count() > 0, rate > 0);
}

void UploadDeviceTest::refusedRightAfterAWakeIsWokenAgain()
{
    const QByteArray content = FsFixture::patternBytes(256 * 1024, 5);
    const QString path = pathOf(QStringLiteral("refused.bin"));
    QVERIFY(FsFixture::writeFile(path, content));
    // 1 MiB per tick: once the device gets a budget, the file goes in one tick.
    auto controller = manualController(5 << 20);
    const qint64 budget = (5 << 20) / 5;
    auto device = std::make_unique<UploadDevice>(path, content.size(), controller.get());
    const int hog = 1000; // another upload, which spends the budgets
    const int deviceId = 2;

    // The other upload spends this tick's budget and overdraws the next.
    QCOMPARE(controller->allowance(hog, budget), budget);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(controller->allowance(hog, 4 * budget), qint64(0));
    QCOMPARE(controller->allowance(hog, 4 * budget), 2 * budget);

    QVERIFY(device->open(QIODevice::ReadOnly));
    QSignalSpy woken(device.get(), &QIODevice::readyRead);
    const int connections = m_service.connectionCount();
    QNetworkReply *reply = post(device.get());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QTRY_VERIFY_WITH_TIMEOUT(controller->refusals(deviceId) >= 1, WaitMs);

    // The wake of this tick finds the budget still overdrawn: refused right
    // after the wake, before it delivered a byte.
    controller->tick();
    QTRY_VERIFY_WITH_TIMEOUT(controller->refusals(deviceId) >= 2, WaitMs);
    QCoreApplication::processEvents();
    QCOMPARE(device->bytesRead(), qint64(0));
    QVERIFY(finished.isEmpty());

    // The next tick has a budget again and must wake the device (its
    // wake-ups are queued to this thread).
    const int wokenBefore = woken.count();
    controller->tick();
    QCoreApplication::processEvents();
    QVERIFY(woken.count() > wokenBefore);
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(m_service.lastRequest().body == content);
    // Sent at once, not resent after the service gave up waiting for it.
    QCOMPARE(m_service.connectionCount() - connections, 1);
    QCOMPARE(m_service.requestCount(), 1);
    reply->deleteLater();
}

void UploadDeviceTest::destroyedWhileTheTickRuns()
{
    const QString path = pathOf(QStringLiteral("ticked.bin"));
    QVERIFY(FsFixture::writeFile(path, FsFixture::patternBytes(64 * 1024)));
    auto controller = manualController(1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread ticker([&] {
        while (!stop) {
            controller->tick();
            ++ticks;
        }
    });
    // Devices come and go (reading a little, so the ticks wake them) while
    // the other thread ticks as fast as it can: at least 300 of them, and on
    // until the ticks overlapped them a good many times (an optimised build
    // makes 300 before the thread has started).
    char buffer[512];
    const int enoughTicks = 200;
    for (int i = 0; (i < 300 || ticks < enoughTicks) && i < 10000000; ++i) {
        auto device = std::make_unique<UploadDevice>(path, 64 * 1024, controller.get());
        QVERIFY(device->open(QIODevice::ReadOnly));
        device->read(buffer, sizeof buffer);
        if (i % 3 == 0)
            QCoreApplication::processEvents();
        device.reset();
        if (i % 3 == 1)
            QCoreApplication::processEvents();
    }
    const int ticksDuring = ticks;
    stop = true;
    ticker.join();
    QCoreApplication::processEvents();
    QVERIFY2(ticksDuring >= enoughTicks, qPrintable(QString::number(ticksDuring)));
}

void UploadDeviceTest::twoDevicesOnOnePath()
{
    const QByteArray content = FsFixture::patternBytes(1024 * 1024, 9);
    const QString path = pathOf(QStringLiteral("shared.bin"));
    QVERIFY(FsFixture::writeFile(path, content));
    // 64 KiB per tick: the upload takes many ticks.
    auto controller = manualController(5 * 64 * 1024);
    auto first = std::make_unique<UploadDevice>(path, content.size(), controller.get());
    auto second = std::make_unique<UploadDevice>(path, content.size(), controller.get());
    QVERIFY(second->open(QIODevice::ReadOnly));
    LogCapture log;
    QNetworkReply *reply = post(second.get());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QTRY_VERIFY_WITH_TIMEOUT(second->bytesRead() > 0, WaitMs);
    QVERIFY(second->bytesRead() < content.size());

    first.reset();
    for (int tick = 0; tick < 100 && finished.isEmpty(); ++tick) {
        controller->tick();
        finished.wait(50);
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::UnknownNetworkError); // the body ended early
    QVERIFY(log.count(QStringLiteral("WARN MUD - Illegal read by guard")) >= 1);
    reply->deleteLater();
    second.reset();
    // The registry holds a path once: the last device's leaving is harmless.
    QVERIFY(upload_device_registry::isEmpty());
}

void UploadDeviceTest::deviceAnswers()
{
    const QString path = pathOf(QStringLiteral("answers.bin"));
    QVERIFY(FsFixture::writeFile(path, FsFixture::patternBytes(1000)));
    WritableDevice device(path, 400, nullptr);
    QVERIFY(upload_device_registry::contains(path));
    QCOMPARE(device.size(), qint64(400)); // as given, not the file's
    QVERIFY(!device.isSequential());
    QVERIFY(!device.open(QIODevice::ReadWrite)); // the user's file is never written
    QVERIFY(!device.fileIsOpen());
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(device.fileIsOpen());
    QCOMPARE(device.bytesAvailable(), qint64(1000));

    char buffer[100];
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(100));
    QCOMPARE(device.pos(), qint64(100));
    QCOMPARE(device.bytesAvailable(), qint64(900));
    // It follows the file, not what the reader was given.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(QByteArray(500, 'x')), qint64(500));
    file.close();
    QCOMPARE(device.bytesAvailable(), qint64(1400));
    QVERIFY(device.seek(0));
    QCOMPARE(device.bytesAvailable(), qint64(1500));

    QCOMPARE(device.writeData("x", 1), qint64(-1));
    QCOMPARE(device.write("x", 1), qint64(-1));

    // Closing closes the file; the device itself still counts as open.
    device.close();
    QVERIFY(!device.fileIsOpen());
    QVERIFY(device.isOpen());
}

void UploadDeviceTest::openThroughNfdName()
{
    const QString nfc = pathOf(QStringLiteral("caf\u00e9.bin"));
    const QString nfd = nfc.normalized(QString::NormalizationForm_D);
    QVERIFY(FsFixture::writeFile(nfd, "decomposed"));
    UploadDevice device(nfc, 10, nullptr);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.readAll(), QByteArray("decomposed"));
}

QTEST_GUILESS_MAIN(UploadDeviceTest)
#include "tst_uploaddevice.moc"
