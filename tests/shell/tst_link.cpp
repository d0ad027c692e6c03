#include "shellfixture.h"

#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using Filesocket::FrameReader;
using Filesocket::Peer;
using ShellTest::Link;
using ShellTest::Payloads;
using TestSupport::FakeShellExtension;

// Lets a list of byte arrays be a column of a test table. The macro has to stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

QByteArray frame(const QByteArray &payload)
{
    return FakeShellExtension::frame(payload);
}

QByteArray header(qint32 length, quint64 magic = FrameReader::Magic, qint32 version = 1)
{
    return FakeShellExtension::header(magic, version, length);
}

QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> chunks;
    for (char byte : bytes)
        chunks.append(QByteArray(1, byte));
    return chunks;
}

} // namespace

// The frames of the link between the program's peer and the extension's
// stand-in, on a real socket.
class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void addressOfTheShell();
    void framing_data();
    void framing();
    void hugeLengthKeepsMemoryFlat();
    void connectTexts_data();
    void connectTexts();
    void disconnectWithoutSignal();
    void writeWithoutLink();
    void refusedWrite();
    void groupWritableFolderRefused();
    void serverOfAnotherUserRefused();
};

void TestLink::addressOfTheShell()
{
    // Taken from the environment, so the test needs the variable to name an existing folder: an
    // address in a missing one is not valid, as the last check shows.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const Filesocket::Address address = Filesocket::Address::forShell();
    QCOMPARE(address.directory(), runtime);
    QCOMPARE(address.name(), runtime + QStringLiteral("/mshxt-0956579513.p"));
    QVERIFY(address.isValid());
    QVERIFY(!Filesocket::Address(runtime + QStringLiteral("/missing"), QStringLiteral("mshxt"))
                 .isValid());
}

// Each chunk reaches the peer on its own; after each one the payloads
// delivered so far and the bytes the peer holds are checked.
void TestLink::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    // A running total, not what the chunk added. This column and the next need one entry per
    // chunk, because the test reads all three by the same index.
    QTest::addColumn<QList<int>>("payloadsAfter");
    QTest::addColumn<QList<int>>("bufferedAfter");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<bool>("closed");

    const QByteArray a = frame("alpha");
    const QByteArray b = frame("bravo");
    const QByteArray c = frame("charlie");
    QTest::newRow("two frames in one chunk")
        << QList<QByteArray>{a + b} << QList<int>{2} << QList<int>{0}
        << QList<QByteArray>{"alpha", "bravo"} << false;

    const QList<QByteArray> bytes = bytewise(c);
    QList<int> counts;
    QList<int> held;
    // A header is read once a 17th byte is there; the payload leaves with
    // its last byte.
    for (int n = 1; n <= bytes.size(); ++n) {
        // "charlie" makes a frame of 16 + 7 = 23 bytes. The held count climbs to 16, falls to 1 at
        // byte 17 when the header is taken off, reaches 6 at byte 22 and is 0 at byte 23, when the
        // payload is delivered.
        counts << (n == bytes.size() ? 1 : 0);
        held << (n == bytes.size() ? 0 : n <= 16 ? n : n - 16);
    }
    QTest::newRow("one frame byte by byte")
        << bytes << counts << held << QList<QByteArray>{"charlie"} << false;

    // A complete header with nothing behind it stays in the buffer and is counted there; the next
    // byte releases header and payload together.
    QTest::newRow("exactly 16 bytes held") << QList<QByteArray>{header(1), "x"} << QList<int>{0, 1}
                                           << QList<int>{16, 0} << QList<QByteArray>{"x"} << false;
    // A wrong header costs everything buffered along with it, the good frame a included, but the
    // link stays open. That is why b comes in a chunk of its own: it shows that reading starts
    // afresh.
    QTest::newRow("wrong magic drops the frame behind it")
        << QList<QByteArray>{header(3, Q_UINT64_C(0xF5ACA7B12FFB851E)) + "abc" + a, b}
        << QList<int>{0, 1} << QList<int>{0, 0} << QList<QByteArray>{"bravo"} << false;
    QTest::newRow("wrong version")
        << QList<QByteArray>{header(3, FrameReader::Magic, 2) + "abc" + a, b} << QList<int>{0, 1}
        << QList<int>{0, 0} << QList<QByteArray>{"bravo"} << false;
    // A frame of length 0 carries nothing; the next header waits for the
    // next arrival.
    QTest::newRow("length 0") << QList<QByteArray>{header(0) + a, b} << QList<int>{0, 2}
                              << QList<int>{int(a.size()), 0} << QList<QByteArray>{"alpha", "bravo"}
                              << false;
    // Unlike a wrong magic or version, a length outside the range ends the link.
    QTest::newRow("negative length") << QList<QByteArray>{header(-1) + "abc" + a} << QList<int>{0}
                                     << QList<int>{0} << QList<QByteArray>{} << true;
    QTest::newRow("length 0x7fffffff")
        << QList<QByteArray>{header(0x7fffffff) + QByteArray(100, 'z')} << QList<int>{0}
        << QList<int>{0} << QList<QByteArray>{} << true;
    // One byte above the limit closes the link, while the row below with exactly MaxLength is
    // delivered: the limit itself is allowed.
    QTest::newRow("length 1 MiB + 1")
        << QList<QByteArray>{header(FrameReader::MaxLength + 1) + "z"} << QList<int>{0}
        << QList<int>{0} << QList<QByteArray>{} << true;
    const QByteArray largest(FrameReader::MaxLength, 'm');
    QTest::newRow("length 1 MiB") << QList<QByteArray>{frame(largest)} << QList<int>{1}
                                  << QList<int>{0} << QList<QByteArray>{largest} << false;
}

void TestLink::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, payloadsAfter);
    QFETCH(QList<int>, bufferedAfter);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(bool, closed);

    Link link;
    QVERIFY(link.listen());
    Peer peer;
    Payloads delivered(&peer);
    QSignalSpy disconnected(&peer, &Peer::peerDisconnected);
    QVERIFY2(peer.connect(link.address()), qPrintable(peer.errorText()));
    QVERIFY(link.fake.waitForClient());

    qint64 sent = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        link.fake.sendRaw(chunks.at(i));
        sent += chunks.at(i).size();
        // Waiting for each chunk keeps two of them from being read as one, which would spoil the
        // counts. Dropped bytes count as received too. A peer that closes may never reach the
        // total, hence the second condition.
        QTRY_VERIFY_WITH_TIMEOUT(peer.receivedBytes() >= sent || !peer.isConnected(), 10000);
        QCOMPARE(delivered.list.size(), payloadsAfter.at(i));
        QCOMPARE(peer.bufferedBytes(), bufferedAfter.at(i));
    }
    QCOMPARE(delivered.list, payloads);
    QCOMPARE(!peer.isConnected(), closed);
    // A link the peer gives up because of a bad length is signalled once, in contrast to a call of
    // disconnect().
    QCOMPARE(disconnected.count(), closed ? 1 : 0);
    if (closed)
        QTRY_VERIFY(!link.fake.hasClient());
}

// A length that could never be read closes the link at once instead of
// growing the buffer while the stream goes on.
void TestLink::hugeLengthKeepsMemoryFlat()
{
    Link link;
    QVERIFY(link.listen());
    Peer peer;
    QVERIFY(peer.connect(link.address()));
    QVERIFY(link.fake.waitForClient());
    // Measured with the link already up, so that the cost of setting it up is left out. A result
    // of -1 means the figure could not be read, and the test fails.
    const qint64 before = ShellTest::residentBytes();
    QVERIFY(before > 0);

    link.fake.sendRaw(header(0x7fffffff));
    const QByteArray junk(64 * 1024, 'j');
    // The 16 bytes of the header just sent, which receivedBytes() counts as well.
    qint64 sent = 16;
    // Up to 16 MiB, each piece once the peer has read the one before.
    for (int i = 0; i < 256 && link.fake.hasClient() && peer.isConnected(); ++i) {
        link.fake.sendRaw(junk);
        sent += junk.size();
        QTRY_VERIFY_WITH_TIMEOUT(peer.receivedBytes() >= sent || !peer.isConnected(), 10000);
    }
    QVERIFY(!peer.isConnected());
    QCOMPARE(peer.bufferedBytes(), 0);
    // The limit is half of the 16 MiB the loop could send, so a peer that stored the whole stream
    // would exceed it.
    QVERIFY2(ShellTest::residentBytes() - before < 8 * 1024 * 1024,
             qPrintable(QString::number(ShellTest::residentBytes() - before)));
}

void TestLink::connectTexts_data()
{
    // Selects the setup in the test body. "silent" has no branch there, so a misspelt word would
    // quietly run as that case.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("missing folder") << "missing"
                                    << "^Invalid addr$";
    QTest::newRow("empty folder name") << "empty"
                                       << "^Invalid addr$";
    // Only the time taken and the system's reason vary, so these are the parts the pattern leaves
    // open.
    QTest::newRow("nobody listens") << "silent"
                                    << "^Could not connect \\(\\d+ms\\): .+$";
    QTest::newRow("second connect") << "twice"
                                    << "^Already a socket$";
}

void TestLink::connectTexts()
{
    QFETCH(QString, situation);
    QFETCH(QString, pattern);
    Link link;
    QVERIFY(link.dir.isValid());
    Filesocket::Address address = link.address();
    if (situation == QLatin1String("missing"))
        address =
            Filesocket::Address(link.dir.filePath(QStringLiteral("gone")), QStringLiteral("mshxt"));
    else if (situation == QLatin1String("empty"))
        address = Filesocket::Address(QString(), QStringLiteral("mshxt"));
    Peer peer;
    if (situation == QLatin1String("twice")) {
        QVERIFY(link.listen());
        QVERIFY(peer.connect(address));
    }
    QVERIFY(!peer.connect(address));
    QVERIFY2(QRegularExpression(pattern).match(peer.errorText()).hasMatch(),
             qPrintable(peer.errorText()));
    // None of these failures counts as a refusal, which is kept apart from a plain failure to
    // connect.
    QVERIFY(!peer.wasRefused());
    // The failed second connect leaves the first link standing.
    QCOMPARE(peer.isConnected(), situation == QLatin1String("twice"));
}

void TestLink::disconnectWithoutSignal()
{
    Link link;
    QVERIFY(link.listen());
    Peer peer;
    QSignalSpy disconnected(&peer, &Peer::peerDisconnected);
    QVERIFY(peer.connect(link.address()));
    QVERIFY(link.fake.waitForClient());
    QVERIFY(peer.disconnect());
    QTRY_VERIFY(!link.fake.hasClient());
    QVERIFY(!peer.disconnect());
    // Gives a signal still waiting in the event queue the chance to arrive before the count is
    // taken.
    QCoreApplication::processEvents();
    QCOMPARE(disconnected.count(), 0);
}

void TestLink::writeWithoutLink()
{
    Peer peer;
    // Without a link the result is -9, distinct from the -1 of a socket that does not take the
    // data.
    QCOMPARE(peer.write("abc"), -9);
}

// A frame the socket refuses is a failure, not a success.
void TestLink::refusedWrite()
{
    Link link;
    QVERIFY(link.listen());
    Peer peer;
    QVERIFY(peer.connect(link.address()));
    // The socket is reached as a child object of the peer, since the test has to close it without
    // going through the peer.
    auto *socket = peer.findChild<QLocalSocket *>();
    QVERIFY(socket);
    // Closed under the peer before it hears of it.
    socket->blockSignals(true);
    socket->close();
    // The warning comes from Qt's own write on a closed device. Announcing it also makes the test
    // fail if it never appears, which proves that the write got as far as the socket.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("device not open"));
    QCOMPARE(peer.write("abc"), -1);
}

void TestLink::groupWritableFolderRefused()
{
    Link link;
    QVERIFY(link.listen());
    QVERIFY(QFile::setPermissions(link.dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup));
    Peer peer;
    QVERIFY(!peer.connect(link.address()));
    QVERIFY(peer.wasRefused());
    QVERIFY2(peer.errorText().contains(QStringLiteral("group or others may write")),
             qPrintable(peer.errorText()));
    QVERIFY(!peer.isConnected());
    QCOMPARE(peer.write("abc"), -9);
    // The socket connection is made and then dropped, and nothing was written to it in between.
    QTRY_COMPARE(link.fake.connections(), 1);
    QTRY_VERIFY(!link.fake.hasClient());
    QVERIFY(link.fake.received().isEmpty());
}

// A server listening as "nobody" in a folder of ours (bound as root, then
// listening after the switch, so that its credentials are nobody's).
void TestLink::serverOfAnotherUserRefused()
{
    if (::geteuid() != 0)
        QSKIP("a server of another user needs root to start it");
    Link link;
    QVERIFY(link.dir.isValid());
    const Filesocket::Address address = link.address();
    // Encoded before the fork, so the child gets by with system calls alone.
    const QByteArray path = QFile::encodeName(address.name());
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    // The child leaves through _exit on every path, so the parent's objects, the temporary folder
    // among them, are not cleaned up twice. Its status tells what happened: 0 for no data, 1 for
    // data received, 2 for a failed setup, 3 for a failed pipe write and 4 for no connection
    // within 10 s.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        ::strncpy(where.sun_path, path.constData(), sizeof where.sun_path - 1);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The folder is private to root, so bind comes before the switch of user. The group
        // changes first, because after setuid the process may no longer change it.
        if (::bind(server, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0
            || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(server, 1) != 0)
            ::_exit(2);
        // Sent only once the server listens, so the parent cannot connect too early.
        if (::write(ready[1], "R", 1) != 1)
            ::_exit(3);
        pollfd waiting{server, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1)
            ::_exit(4);
        const int client = ::accept(server, nullptr, nullptr);
        // Everything the program sent until it closed, or 10 s.
        long received = 0;
        char buffer[256];
        pollfd reading{client, POLLIN, 0};
        while (::poll(&reading, 1, 10000) == 1) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received += n;
        }
        ::_exit(received == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    // With the parent's copy of the write end closed, a child that exits early makes this read
    // return 0 instead of blocking forever.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);

    Peer peer;
    // If the connection were wrongly accepted, the write puts bytes on the socket, so the child's
    // status would show it too.
    const bool connected = peer.connect(address);
    if (connected)
        peer.write("abc");
    int status = 0;
    // The child is collected before the checks on the peer, since a failing check leaves the
    // function at once.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(!connected);
    QVERIFY(peer.wasRefused());
    QCOMPARE(peer.errorText(), QStringLiteral("the server runs as uid 65534"));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
