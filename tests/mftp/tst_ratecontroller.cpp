// The upload rate controller: budgets per tick, refusals, overdrafts and
// pressure, the wake-up of devices, and the registry of upload paths.
#include "mftp/upload/ratecontroller.h"
#include "mftp/upload/uploaddevice.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// A device that only counts its wake-ups. It belongs to no controller of
// its own: each test registers it with the controller under test.
class CountingDevice : public Mftp::UploadDevice
{
public:
    CountingDevice()
        : UploadDevice(QStringLiteral("/nonexistent/counting"), 0, nullptr)
    {}

    int woken = 0;
    void wakeReader() override
    {
        ++woken;
        UploadDevice::wakeReader();
    }

protected:
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *, qint64) override { return -1; }
};

// Asks until the device is granted something (at most 20 times).
qint64 untilGranted(RateController &controller, int id, qint64 wanted)
{
    for (int i = 0; i < 20; ++i) {
        if (const qint64 got = controller.allowance(id, wanted))
            return got;
    }
    return 0;
}

} // namespace

class RateControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void budgetPerTick();
    void unlimited_data();
    void unlimited();
    void changingTheRate();
    void overdraftOncePerTick();
    void pressureAfterOverdrawnTicks();
    void starvedDevicesAreWokenTwice();
    void removedDeviceIsForgotten();
    void deviceDestroyedAfterATick();
    void processInstance();
    void registryOfPaths();
};

void RateControllerTest::budgetPerTick()
{
    RateController controller(2, 1000);
    QVERIFY(controller.isEnabled());
    QVERIFY(controller.isTicking());
    CountingDevice device;
    const int id = controller.registerDevice(&device);
    QCOMPARE(id, 2); // the first device of a controller
    QCOMPARE(controller.allowance(id, 500), qint64(200));
    QCOMPARE(controller.allowance(id, 500), qint64(0));
    QCOMPARE(controller.refusals(id), 1);
    // A new tick, a new budget.
    controller.tick();
    QCOMPARE(controller.allowance(id, 150), qint64(150));
    QCOMPARE(controller.refusals(id), 0);
    QCOMPARE(controller.allowance(id, 150), qint64(50));
}

void RateControllerTest::unlimited_data()
{
    QTest::addColumn<qint64>("wanted");
    QTest::newRow("nothing") << qint64(0);
    QTest::newRow("a little") << qint64(17);
    QTest::newRow("a lot") << (qint64(1) << 40);
}

void RateControllerTest::unlimited()
{
    QFETCH(qint64, wanted);
    RateController controller(2, 0);
    QVERIFY(!controller.isEnabled());
    QVERIFY(!controller.isTicking());
    QCOMPARE(controller.allowance(2, wanted), wanted);
    QCOMPARE(controller.allowance(2, wanted), wanted);
}

void RateControllerTest::changingTheRate()
{
    RateController controller(2, 0);
    controller.changeRate(5000);
    QCoreApplication::processEvents();
    QVERIFY(controller.isTicking());
    QVERIFY(controller.isEnabled());
    QCOMPARE(controller.allowance(2, 5000), qint64(1000));
    controller.changeRate(0);
    QVERIFY(controller.isTicking()); // the timer keeps running
    QVERIFY(!controller.isEnabled());
    QCOMPARE(controller.allowance(2, 5000), qint64(5000));
    // rateChanged acts only on a change.
    controller.rateChanged(0);
    QVERIFY(!controller.isEnabled());
    controller.rateChanged(3000);
    QCOMPARE(controller.rate(), qint64(3000));

    QSignalSpy uploads(&controller, &RateController::maxUploadsChanged);
    controller.changeMaxUploads(4);
    QCOMPARE(controller.maxUploads(), 4);
    QCOMPARE(uploads.count(), 1);
}

void RateControllerTest::overdraftOncePerTick()
{
    RateController controller(2, 1000);
    CountingDevice first;
    CountingDevice second;
    const int a = controller.registerDevice(&first);
    const int b = controller.registerDevice(&second);
    QCOMPARE(controller.allowance(a, 200), qint64(200));
    // Spent: four refusals, then half of what is wanted, once per tick.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(controller.allowance(a, 100), qint64(0));
    QCOMPARE(controller.allowance(a, 100), qint64(50));
    // Another overdraft needs nine refusals in a row.
    for (int i = 0; i < 9; ++i)
        QCOMPARE(controller.allowance(b, 100), qint64(0));
    QCOMPARE(controller.allowance(b, 100), qint64(25));
    // The overdraft is repaid from the next tick's budget.
    controller.tick();
    QCOMPARE(controller.allowance(a, 1000), qint64(200 - 75));
}

void RateControllerTest::pressureAfterOverdrawnTicks()
{
    RateController controller(2, 1000);
    CountingDevice device;
    const int id = controller.registerDevice(&device);
    QCOMPARE(controller.allowance(id, 10000), qint64(200));
    // Ten ticks, each with a large overdraft (which spends the next budget).
    for (int tick = 0; tick < 10; ++tick) {
        QVERIFY(untilGranted(controller, id, 10000) >= 10000 / 2 / 2);
        controller.tick();
    }
    QCOMPARE(controller.pressure(), 10);
    // The eleventh overdraft is small, so the next tick has budget left.
    QCOMPARE(untilGranted(controller, id, 100), qint64(100 / 2 / 2));
    controller.tick();
    QCOMPARE(controller.pressure(), 11);
    // Under pressure a device is refused three times, then gets a quarter.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(controller.allowance(id, 100), qint64(0));
    QCOMPARE(controller.allowance(id, 100), qint64(25));
    // A tick without an overdraft lets the pressure fall.
    controller.tick();
    QCOMPARE(controller.pressure(), 10);
}

void RateControllerTest::starvedDevicesAreWokenTwice()
{
    RateController controller(2, 1000);
    CountingDevice idle;
    CountingDevice busy;
    const int idleId = controller.registerDevice(&idle);
    const int busyId = controller.registerDevice(&busy);
    QVERIFY(controller.allowance(busyId, 100) > 0);
    controller.usedNotification(&busy);
    controller.tick();
    QVERIFY(controller.isStarved(idleId));
    QVERIFY(!controller.isStarved(busyId));
    QCoreApplication::processEvents(); // the wake-ups are posted
    QCOMPARE(idle.woken, 2);
    QCOMPARE(busy.woken, 1);
}

void RateControllerTest::removedDeviceIsForgotten()
{
    RateController controller(2, 1000);
    CountingDevice device;
    const int id = controller.registerDevice(&device);
    controller.starvedNotification(&device);
    QVERIFY(controller.isStarved(id));
    controller.removeStarved(id);
    QVERIFY(!controller.isStarved(id));
    QVERIFY(!controller.isRegistered(id));
    controller.tick();
    QCoreApplication::processEvents();
    QCOMPARE(device.woken, 0);
}

void RateControllerTest::deviceDestroyedAfterATick()
{
    // A device that goes between the tick and its wake-up is never touched.
    RateController controller(2, 1000);
    auto *device = new CountingDevice;
    const int id = controller.registerDevice(device);
    controller.tick();
    controller.removeStarved(id);
    delete device;
    QCoreApplication::processEvents();
}

void RateControllerTest::processInstance()
{
    QVERIFY(!RateController::instance());
    RateController::create(6, 0);
    RateController *first = RateController::instance();
    QVERIFY(first);
    RateController::create(2, 1000); // ignored
    QCOMPARE(RateController::instance(), first);
    QCOMPARE(first->maxUploads(), 6);
    QCOMPARE(first->rate(), qint64(0));
}

void RateControllerTest::registryOfPaths()
{
    QVERIFY(upload_device_registry::isEmpty());
    upload_device_registry::insert(QStringLiteral("/a/b"));
    upload_device_registry::insert(QStringLiteral("/a/b"));
    QVERIFY(upload_device_registry::contains(QStringLiteral("/a/b")));
    QVERIFY(!upload_device_registry::contains(QStringLiteral("/a/B")));
    upload_device_registry::remove(QStringLiteral("/a/b"));
    QVERIFY(!upload_device_registry::contains(QStringLiteral("/a/b")));
    QVERIFY(upload_device_registry::isEmpty());
}

QTEST_GUILESS_MAIN(RateControllerTest)
#include "tst_ratecontroller.moc"
