// The set-up wizard link: frames reassembled from any chunking, bad sizes
// closing the connection, a slow socket keeping byte order, and the check
// that only the wizard's own process tree is served.
#include "auth/wizard/loginipc.h"
#include "auth/wizard/wizardpeer.h"

#include <QBuffer>
#include <QDataStream>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace {

// Writes the header as two big-endian 64-bit fields, size then type, followed by the payload. A
// size of -2 stands for the payload's own length; any other value, -1 included, goes into the
// header as given, so a test can announce a length the payload does not have. frame(42, "{}") is
// 18 bytes: 16 of header and 2 of payload.
QByteArray frame(qint64 type, const QByteArray &payload, qint64 size = -2)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << (size == -2 ? qint64(payload.size()) : size) << type;
    // Appended raw, because streaming a QByteArray would put a length of its own in front of the
    // bytes.
    return out + payload;
}

// Takes at most `limit` bytes per write, as a socket with a full send
// buffer does.
class SlowDevice : public QIODevice
{
public:
    explicit SlowDevice(qint64 limit)
        : m_limit(limit)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray received;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        // A short count is a valid result of a write, and the caller must offer the rest again.
        const qint64 taken = std::min(length, m_limit);
        received.append(data, static_cast<int>(taken));
        return taken;
    }

private:
    qint64 m_limit;
};

} // namespace

class WizardLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void chunkings_data();
    void chunkings();
    void headerWidthIsEight();
    void slowSocketKeepsFrameOrder();
    void retryDiesWithWriter();
    void peerOfProcessTree();
};

void WizardLinkTest::chunkings_data()
{
    QTest::addColumn<QByteArray>("stream");
    // Ascending offsets from the start of the stream, not chunk lengths; the end of the stream is
    // added by the test.
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<QStringList>("expected"); // "type:payload"
    QTest::addColumn<bool>("closes");

    const QByteArray a = frame(5, "{\"devicename\":\"a\"}");
    const QByteArray b = frame(42, "{}");
    QTest::newRow("two frames in one chunk")
        << a + b << QList<int>{} << QStringList{"5:{\"devicename\":\"a\"}", "42:{}"} << false;
    // The frame is 34 bytes, so the chunks are 3, 17 and 14 bytes: the first cut falls inside the
    // size field, the second 4 bytes into the payload.
    QTest::newRow("one frame in three chunks")
        << a << QList<int>{3, 20} << QStringList{"5:{\"devicename\":\"a\"}"} << false;
    QTest::newRow("a frame and the next header")
        << a + b << QList<int>{a.size() + 16} << QStringList{"5:{\"devicename\":\"a\"}", "42:{}"}
        << false;
    QTest::newRow("split header") << b << QList<int>{5} << QStringList{"42:{}"} << false;
    // The cut falls right behind the first header, which is already a whole frame and must be
    // delivered with an empty payload.
    QTest::newRow("size 0") << frame(666, {}) + b << QList<int>{16} << QStringList{"666:", "42:{}"}
                            << false;
    // The valid frame behind the bad header must not be delivered either.
    QTest::newRow("negative size") << frame(3, {}, -1) + b << QList<int>{} << QStringList{} << true;
    QTest::newRow("over the bound")
        << frame(3, {}, login_ipc::maxPayloadSize + 1) << QList<int>{} << QStringList{} << true;
    // The size is accepted but no payload follows, so the reader keeps waiting: nothing delivered,
    // nothing closed.
    QTest::newRow("at the bound") << frame(3, {}, login_ipc::maxPayloadSize) << QList<int>{}
                                  << QStringList{} << false;
    QTest::newRow("type uses its low 32 bits")
        << frame((qint64(1) << 32) | 99, "x") << QList<int>{} << QStringList{"99:x"} << false;
    // Types the link does not know reach the login as they are, which
    // refuses them; none may be undefined behaviour on the way.
    QTest::newRow("type 1024") << frame(1024, "{}") + b << QList<int>{}
                               << QStringList{"1024:{}", "42:{}"} << false;
    QTest::newRow("type -1") << frame(-1, "{}") + b << QList<int>{} << QStringList{"-1:{}", "42:{}"}
                             << false;
}

void WizardLinkTest::chunkings()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, cuts);
    QFETCH(QStringList, expected);
    QFETCH(bool, closes);

    login_ipc::reader reader;
    QStringList delivered;
    const auto handler = [&](login_ipc::message_type type, const QByteArray &payload) {
        delivered << QString::number(type) + QLatin1Char(':') + QString::fromUtf8(payload);
    };
    bool ok = true;
    int from = 0;
    cuts << stream.size();
    for (int cut : qAsConst(cuts)) {
        // The read stands left of && so that it still runs after a failed chunk, while ok stays
        // false from the first failure on.
        ok = reader.read(stream.mid(from, cut - from), handler) && ok;
        from = cut;
    }
    QCOMPARE(delivered, expected);
    QCOMPARE(!ok, closes);
    if (closes)
        QVERIFY(!reader.read(frame(42, "{}"), handler)); // stays closed
}

void WizardLinkTest::headerWidthIsEight()
{
    QCOMPARE(login_ipc::reader().headerFieldWidth(), 8);
}

void WizardLinkTest::slowSocketKeepsFrameOrder()
{
    SlowDevice device(7);
    login_ipc::writer writer(&device);
    writer.write(1, "first frame payload");
    writer.write(2, "second");
    // Retrying the wait keeps the event loop running, which delayed writes need. The two frames
    // are 35 and 22 bytes, so at 7 bytes a time the device needs at least nine writes.
    QTRY_COMPARE_WITH_TIMEOUT(writer.pendingBytes(), qint64(0), 5000);
    QCOMPARE(device.received, frame(1, "first frame payload") + frame(2, "second"));
}

void WizardLinkTest::retryDiesWithWriter()
{
    // Declared outside the inner block so that it outlives the writer and can show any late write.
    SlowDevice device(4);
    {
        login_ipc::writer writer(&device);
        writer.write(1, "payload");
    }
    const QByteArray before = device.received;
    // Runs the event loop, so a retry still scheduled after the writer's destruction would fire
    // here.
    QTest::qWait(250);
    QCOMPARE(device.received, before);
}

void WizardLinkTest::peerOfProcessTree()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    QVERIFY(client.state() == QAbstractSocket::ConnectedState || client.waitForConnected(5000));

    // The client socket is ours: our process and its ancestors own it.
    QVERIFY(wizardpeer::belongsToProcessTree(*accepted, getpid()));
    QVERIFY(wizardpeer::belongsToProcessTree(*accepted, getppid()));

    // Another process (not an ancestor of ours) does not.
    QProcess other;
    // This process is a child of the test, so being related to the socket's owner is not enough:
    // the owner must be the given process or one below it.
    other.start(QStringLiteral("sleep"), {QStringLiteral("5")});
    QVERIFY(other.waitForStarted(2000));
    QVERIFY(!wizardpeer::belongsToProcessTree(*accepted, other.processId()));
    other.kill();
    other.waitForFinished(2000);

    // QProcess reports 0 for a process that is not running, so this id must match nothing.
    QVERIFY(!wizardpeer::belongsToProcessTree(*accepted, 0));
}

QTEST_GUILESS_MAIN(WizardLinkTest)
#include "tst_wizardlink.moc"
