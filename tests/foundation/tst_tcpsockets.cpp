/*
 * Makes two loopback connections to two servers within this process and checks that
 * send_without_delay_to_port changes just the one whose port it is given. The effect is read back
 * through Qt's LowDelayOption, and the returned number is the count of sockets changed.
 */
#include "foundation/platform/tcpsockets.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Sockets connected to a port stop delaying small writes; others are left
// as they are, and a second pass finds nothing left to change.
class TestTcpSockets : public QObject
{
    Q_OBJECT

private slots:
    void onlyConnectionsToThePort()
    {
        QTcpServer server, other;
        // Without a port argument the system picks a free one, so the two servers get different
        // ports.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QVERIFY(other.listen(QHostAddress::LocalHost));
        QTcpSocket client, bystander;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        bystander.connectToHost(QHostAddress::LocalHost, other.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(bystander.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        QVERIFY(other.waitForNewConnection(5000));
        QCOMPARE(client.socketOption(QAbstractSocket::LowDelayOption).toInt(), 0);

        // The accepted end of the connection is in this process too, with this number as its local
        // port. A count of 1 shows that only the end connected to the port is changed.
        QCOMPARE(send_without_delay_to_port(server.serverPort()), 1);
        QCOMPARE(client.socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        QCOMPARE(bystander.socketOption(QAbstractSocket::LowDelayOption).toInt(), 0);
        QCOMPARE(send_without_delay_to_port(server.serverPort()), 0);
        // No socket is connected to port 0, so nothing is changed.
        QCOMPARE(send_without_delay_to_port(0), 0);
    }
};

QTEST_GUILESS_MAIN(TestTcpSockets)
#include "tst_tcpsockets.moc"
