#include "foundation/platform/singleinstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void firstTakesTheLockLaterOnesSeeItRunning();
    void messageReachesTheRunningInstance_data();
    void messageReachesTheRunningInstance();
    void sendWithoutRunningInstanceFailsInTime();
    void staleLockAndSocketAreTakenOver();
    void lockIsFreedWithTheInstance();
    void oversizedMessageIsDropped();
    void idIsReducedToSafeCharacters();
};

void TestSingleInstance::firstTakesTheLockLaterOnesSeeItRunning()
{
    SingleInstance first(QStringLiteral("first-test"));
    QVERIFY(!first.isRunning());
    QVERIFY(QFile::exists(first.lockPath()));
    QVERIFY(QFile::exists(first.serverPath()));

    SingleInstance later(QStringLiteral("first-test"));
    QVERIFY(later.isRunning());
    // Another edition or user is not affected.
    SingleInstance other(QStringLiteral("other-edition"));
    QVERIFY(!other.isRunning());
}

void TestSingleInstance::messageReachesTheRunningInstance_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("show") << QStringLiteral("Show yourself!");
    QTest::newRow("empty") << QString();
    QTest::newRow("non-ascii") << QStringLiteral("Zeig dich! \u00e4\u00f6\u00fc \u65e5\u672c");
    QTest::newRow("large") << QString(20000, QLatin1Char('x'));
}

void TestSingleInstance::messageReachesTheRunningInstance()
{
    QFETCH(QString, message);
    SingleInstance first(QStringLiteral("message-test"));
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The later start blocks while it waits for the answer, so it runs on
    // another thread while this one serves the running instance.
    QFuture<bool> sent = QtConcurrent::run([message] {
        SingleInstance later(QStringLiteral("message-test"));
        return later.isRunning() && later.sendMessage(message, 5000);
    });
    QVERIFY(received.wait(10000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toString(), message);
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
    QVERIFY(sent.result());
}

void TestSingleInstance::sendWithoutRunningInstanceFailsInTime()
{
    // The running instance's lock is held but nobody listens.
    SingleInstance first(QStringLiteral("deaf-test"));
    QFile::remove(first.serverPath());
    SingleInstance later(QStringLiteral("deaf-test"));
    QVERIFY(later.isRunning());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!later.sendMessage(QStringLiteral("hello"), 300));
    QVERIFY(clock.elapsed() < 5000);
    // The running instance does not send to itself.
    QVERIFY(!first.sendMessage(QStringLiteral("hello"), 300));
}

void TestSingleInstance::staleLockAndSocketAreTakenOver()
{
    // A lock left by a process that has ended, and its socket file.
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForFinished(10000));
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;

    const QString id = QStringLiteral("stale-test");
    const QString lock = SingleInstance::runtimeDir() + QLatin1Char('/') + id + ".lock";
    const QString socket = SingleInstance::runtimeDir() + QLatin1Char('/') + id + ".socket";
    {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(deadPid) + "\nmivra\n" + QSysInfo::machineHostName().toUtf8()
                   + "\n");
        QFile leftover(socket);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance taker(id);
    QVERIFY(!taker.isRunning());

    QLocalSocket client;
    client.connectToServer(taker.serverPath());
    QVERIFY(client.waitForConnected(5000));
}

void TestSingleInstance::lockIsFreedWithTheInstance()
{
    {
        SingleInstance first(QStringLiteral("freed-test"));
        QVERIFY(!first.isRunning());
    }
    SingleInstance next(QStringLiteral("freed-test"));
    QVERIFY(!next.isRunning());
}

void TestSingleInstance::oversizedMessageIsDropped()
{
    SingleInstance first(QStringLiteral("oversized-test"));
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    QLocalSocket client;
    client.connectToServer(first.serverPath());
    QVERIFY(client.waitForConnected(5000));
    char header[4];
    qToBigEndian<quint32>(SingleInstance::kMaxMessageBytes + 1, header);
    client.write(header, 4);
    client.write(QByteArray(1000, 'x'));
    client.flush();
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(received.size(), 0);

    // The instance still serves well-formed messages afterwards.
    QFuture<bool> sent = QtConcurrent::run([] {
        SingleInstance later(QStringLiteral("oversized-test"));
        return later.sendMessage(QStringLiteral("after"), 5000);
    });
    QVERIFY(received.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
    QVERIFY(sent.result());
}

void TestSingleInstance::idIsReducedToSafeCharacters()
{
    SingleInstance instance(QStringLiteral("../evil/name"));
    QCOMPARE(QFileInfo(instance.lockPath()).absolutePath(), SingleInstance::runtimeDir());
    QCOMPARE(QFileInfo(instance.lockPath()).fileName(), QStringLiteral("..evilname.lock"));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
