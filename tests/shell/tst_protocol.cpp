/*
 * Checks the program's side of the extension protocol over a local socket, with a fake extension
 * at the other end. In one direction a test calls the ReadWriter's api() and compares the frames
 * that link.fake took in. In the other it sends a framed payload from the fake and looks at what
 * the ReadWriter reported, collected in the messages and errors lists. Tests that use the link
 * make their own Connected, and connect() has to succeed before api() or readWriter is used.
 * Delivery needs the event loop, so results are awaited with QTRY_COMPARE or a signal spy.
 */
#include "lib/shell-ext/readwriter.h"
#include "lib/shell-ext/shell-ext-net/wire.h"
#include "shellfixture.h"

#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <string>

using Filesocket::Peer;
using ShellTest::Link;
using TestSupport::FakeShellExtension;
namespace net = shellext::net;

namespace {

// Passes the length explicitly, so a null byte inside the text does not cut the copy short.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

// A peer connected to the stand-in, with its read-writer.
struct Connected
{
    // Stands before peer, so that it is destroyed after it and the fake's end outlives the
    // program's end.
    Link link;
    Peer peer;
    // Null until connect() has succeeded; api() dereferences it without a check.
    net::ReadWriter *readWriter = nullptr;
    QList<net::Message> messages;
    QList<net::Error> errors;

    // Sets up both ends and wires the two lists. The lambdas capture this, so a Connected has to
    // stay where it was made for as long as its peer lives.
    bool connect()
    {
        // The order matters: the address is there to connect to once the link listens, and the
        // fake can only wait for a client that has connected. The first step that fails ends the
        // chain and leaves readWriter null.
        if (!link.listen() || !peer.connect(link.address()) || !link.fake.waitForClient())
            return false;
        readWriter = new net::ReadWriter(&peer);
        // The peer is the context object, so this connection ends with the peer.
        QObject::connect(readWriter, &net::ReadWriter::message, &peer, [this](net::Message m) {
            messages.append(m);
        });
        QObject::connect(readWriter, &net::ReadWriter::error, &peer, [this](net::Error e) {
            errors.append(e);
        });
        return true;
    }
    net::API *api() const { return readWriter->api(); }
};

} // namespace

// What the program's messages look like to the extension, and what it makes
// of the extension's.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy can store a signal's arguments only if their types are known to the meta-type
        // system. afterThePeerClosed() takes a net::Error back out of a spy.
        qRegisterMetaType<net::Error>();
        qRegisterMetaType<Filesocket::Peer *>();
    }
    void headerOnTheWire();
    void rootListWithEmptyUserName();
    void nonAsciiPathByteForByte();
    void responseStates_data();
    void responseStates();
    void unserializableWritesNothing();
    void afterThePeerClosed();
    void failedWrite();
    void received_data();
    void received();
    void refusedPayloads_data();
    void refusedPayloads();
};

// Pins the frame layout: a 16-byte header, of which the first 12 bytes are the same fixed values
// here and the last 4 hold the payload's size, then the payload itself.
void TestProtocol::headerOnTheWire()
{
    Connected c;
    QVERIFY(c.connect());
    QCOMPARE(c.api()->ping().code, 0);
    // The call returns before the fake has read anything; this runs the event loop until the frame
    // is there.
    QTRY_COMPARE(c.link.fake.frames().size(), 1);
    const FakeShellExtension::Frame frame = c.link.fake.frames().first();
    // Compared as hex text, so a mismatch shows the differing bytes in the test's output.
    QCOMPARE(frame.header.left(12).toHex(' '), QByteArray("f5 ac a7 b1 2f fb 85 1d 00 00 00 01"));
    // The size is written with its highest byte first: a payload of 4 bytes has to read
    // "00000004", one of 300 bytes "0000012c".
    QCOMPARE(frame.header.mid(12).toHex(),
             QByteArray::number(frame.payload.size(), 16).rightJustified(8, '0'));
    // Counts the raw bytes too, so that nothing may precede or follow the one frame.
    QCOMPARE(c.link.fake.received().size(), 16 + frame.payload.size());
    QVERIFY(frame.parsed);
    QCOMPARE(frame.message.protocolversion(), 1);
    QCOMPARE(frame.message.type(), semessage::Message::PingType);
    // A ping has no path query record, not even an empty one.
    QVERIFY(!frame.message.has_pathq());
}

// The serialization of an empty string holds zero bytes; the message goes
// out whole all the same.
void TestProtocol::rootListWithEmptyUserName()
{
    Connected c;
    QVERIFY(c.connect());
    // The username is left unset here, and that is the empty string the test is about.
    net::RootList list;
    list.language = QStringLiteral("en");
    list.roots = {
        {net::RootType::Mountpoint, QStringLiteral("/home/u/Docs"), {}},
        {net::RootType::Excluded, QStringLiteral("/home/u/Docs/tmp"), {}},
        {net::RootType::Sync, QStringLiteral("/home/u/Sync"), {}},
        {net::RootType::Shared,
         QStringLiteral("/home/u/Sync/team"),
         {{QStringLiteral("ann"), QStringLiteral("user")}, {QString(), QString()}}},
    };
    QCOMPARE(c.api()->rootList(list).code, 0);
    QTRY_COMPARE(c.link.fake.frames().size(), 1);
    const FakeShellExtension::Frame frame = c.link.fake.frames().first();
    QVERIFY(frame.parsed);
    QCOMPARE(frame.message.type(), semessage::Message::RootListType);
    const semessage::RootList &roots = frame.message.roots();
    QCOMPARE(roots.language(), std::string("en"));
    // Presence and value are checked apart: a field left out would also read as an empty string,
    // but has_username() would then be false.
    QVERIFY(roots.has_username());
    QCOMPARE(roots.username(), std::string());
    QCOMPARE(roots.roots_size(), 4);
    // The program's Excluded (2) is the wire's 3, its Sync (3) the wire's 2.
    QCOMPARE(int(roots.roots(0).root_type()), 1);
    QCOMPARE(int(roots.roots(1).root_type()), 3);
    QCOMPARE(int(roots.roots(2).root_type()), 2);
    QCOMPARE(int(roots.roots(3).root_type()), 4);
    QCOMPARE(roots.roots(1).root_path(), std::string("/home/u/Docs/tmp"));
    // The second member has a null name and a null type and still counts; empty entries are not
    // dropped on the way out.
    QCOMPARE(roots.roots(3).members_size(), 2);
    QCOMPARE(roots.roots(3).members(0).name(), std::string("ann"));
    QCOMPARE(roots.roots(3).members(0).member_type(), std::string("user"));
    QVERIFY(!roots.roots(3).has_context_menu());
}

// Fails if the path is normalized or passes through a narrower encoding anywhere between the API
// and the payload.
void TestProtocol::nonAsciiPathByteForByte()
{
    Connected c;
    QVERIFY(c.connect());
    // Composed and decomposed forms stay as they are.
    const QString path =
        QStringLiteral("/home/u/Pr\u00fcfung/Cafe\u0301/\u30d5\u30a1\u30a4\u30eb \U0001F600");
    // The path mixes a composed letter (U+00FC), a letter followed by a combining accent (U+0301),
    // three-byte characters and one beyond U+FFFF, which is two QChars in the QString but a single
    // four-byte sequence in UTF-8.
    QCOMPARE(c.api()->pathQueryResponse(path, net::Updated).code, 0);
    QTRY_COMPARE(c.link.fake.frames().size(), 1);
    const FakeShellExtension::Frame frame = c.link.fake.frames().first();
    QVERIFY(frame.parsed);
    QCOMPARE(bytes(frame.message.pathqr().queried_path()), path.toUtf8());
    // Looks into the raw payload as well, so the result does not rest on the parsed message alone.
    QVERIFY(frame.payload.contains(path.toUtf8()));
}

// Pairs the program's state with the number expected on the wire. 1 to 4 go through unchanged; 0
// and 9 both have to arrive as 2.
void TestProtocol::responseStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("wire");
    QTest::newRow("0, nothing known, as Working") << 0 << 2;
    QTest::newRow("Updated") << 1 << 1;
    QTest::newRow("Working") << 2 << 2;
    QTest::newRow("Excluded") << 3 << 3;
    QTest::newRow("Error") << 4 << 4;
    QTest::newRow("out of range as Working") << 9 << 2;
}

void TestProtocol::responseStates()
{
    QFETCH(int, state);
    QFETCH(int, wire);
    Connected c;
    QVERIFY(c.connect());
    // The cast lets a row carry a number that stands for none of the named states, such as 9.
    QCOMPARE(c.api()->pathQueryResponse(QStringLiteral("/a"), net::PathState(state)).code, 0);
    QTRY_COMPARE(c.link.fake.frames().size(), 1);
    const semessage::Message &m = c.link.fake.frames().first().message;
    QCOMPARE(m.type(), semessage::Message::PathQueryResponseType);
    QCOMPARE(m.pathqr().queried_path(), std::string("/a"));
    QCOMPARE(int(m.pathqr().path_state()), wire);
}

// A value without a wire form fails with 7 and nothing reaches the socket:
// the next frame the extension sees is the ping after them.
void TestProtocol::unserializableWritesNothing()
{
    Connected c;
    QVERIFY(c.connect());
    // Query types 0 and 1 have a wire form, 2 has none.
    QCOMPARE(c.api()->pathQuery(QStringLiteral("/a"), 2).code, 7);
    net::RootList list;
    // One root of an unknown type is enough to refuse the whole list; the known root types are 1
    // to 4.
    list.roots = {{net::RootType(5), QStringLiteral("/r"), {}}};
    const net::Error refused = c.api()->rootList(list);
    QCOMPARE(refused.code, 7);
    QVERIFY(refused.text.isEmpty());
    // Accepted straight after two refusals, so code 7 leaves the link usable, unlike the failures
    // that lead to code 8.
    QCOMPARE(c.api()->pathQuery(QStringLiteral("/b"), 1).code, 0);
    QCOMPARE(c.api()->command(QStringLiteral("share"), QStringLiteral("/c")).code, 0);
    QCOMPARE(c.api()->ping().code, 0);
    // Five calls and a ping that follow one another give three frames: the refused query and the
    // refused list leave no trace, not even a header.
    QTRY_COMPARE(c.link.fake.frames().size(), 3);
    const QList<FakeShellExtension::Frame> frames = c.link.fake.frames();
    QCOMPARE(frames.at(0).message.type(), semessage::Message::PathQueryType);
    QCOMPARE(frames.at(0).message.pathq().query_path(), std::string("/b"));
    // The numbering differs here too: the program's query type 1 is the wire's 2.
    QCOMPARE(int(frames.at(0).message.pathq().query_type()), 2);
    QCOMPARE(frames.at(1).message.command().command_path(), std::string("/c"));
    QCOMPARE(frames.at(1).message.command().command(), std::string("share"));
    QCOMPARE(frames.at(2).message.type(), semessage::Message::PingType);
}

// Once the extension has gone, the ReadWriter reports the reason a single time through stopped;
// later calls fail with code 8 and no text.
void TestProtocol::afterThePeerClosed()
{
    Connected c;
    QVERIFY(c.connect());
    // Made before the client is closed, so that the signal cannot be emitted unseen.
    QSignalSpy stopped(c.readWriter, &net::ReadWriter::stopped);
    c.link.fake.closeClient();
    QVERIFY(stopped.wait(10000));
    // The reason is the signal's second argument.
    const net::Error reason = stopped.first().at(1).value<net::Error>();
    QCOMPARE(reason.code, 6);
    QCOMPARE(reason.text, QStringLiteral("Disconnected"));
    // One call of each kind, since the refusal has to hold for the whole API and not just for
    // ping.
    const QList<net::Error> results = {
        c.api()->ping(),
        c.api()->pong(),
        c.api()->pathQuery(QStringLiteral("/a"), 0),
        c.api()->pathQueryResponse(QStringLiteral("/a"), net::Updated),
        c.api()->rootList(net::RootList()),
        c.api()->command(QStringLiteral("view"), QStringLiteral("/a")),
    };
    for (const net::Error &result : results) {
        QCOMPARE(result.code, 8);
        QVERIFY(result.text.isEmpty());
    }
    QVERIFY(c.link.fake.frames().isEmpty());
}

// Provokes a write error while the ReadWriter still takes the link for open. The call that hits
// the error gets code 6 with a text, and the one after it code 8.
void TestProtocol::failedWrite()
{
    Connected c;
    QVERIFY(c.connect());
    auto *socket = c.peer.findChild<QLocalSocket *>();
    QVERIFY(socket);
    // With its signals blocked, the socket closes without telling anyone. Otherwise the
    // disconnection could be noticed first and ping() would be refused before it tried to write.
    socket->blockSignals(true);
    socket->close();
    // Qt warns about writing to a closed device. Announcing the warning keeps it out of the
    // output, and the test fails if it does not come, which proves that the write was tried.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("device not open"));
    const net::Error failed = c.api()->ping();
    QCOMPARE(failed.code, 6);
    QCOMPARE(failed.text, QStringLiteral("Could not write to peer socket"));
    QCOMPARE(c.api()->ping().code, 8);
}

// Gives each payload with the message type expected from it and a one-line summary, which
// received() rebuilds from the decoded message.
void TestProtocol::received_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("summary");

    const auto payload = [](const semessage::Message &m) {
        return FakeShellExtension::serialized(m);
    };
    // A plain function pointer, as message() is static; it shortens the rows below.
    const auto message = &FakeShellExtension::message;

    QTest::newRow("ping") << payload(message(semessage::Message::PingType)) << 1 << "";
    QTest::newRow("pong") << payload(message(semessage::Message::PongType)) << 2 << "";

    semessage::Message backup = message(semessage::Message::PathQueryType);
    backup.mutable_pathq()->set_query_path(QStringLiteral("/home/u/\u00e9t\u00e9").toStdString());
    backup.mutable_pathq()->set_query_type(semessage::PathQuery::Backup);
    // The summary is a narrow literal that QTest reads as UTF-8 into the QString column, so the
    // accented path can be compared as it stands.
    QTest::newRow("backup query") << payload(backup) << 3 << "query 0 /home/u/\u00e9t\u00e9";
    semessage::Message sync = backup;
    sync.mutable_pathq()->set_query_type(semessage::PathQuery::Sync);
    QTest::newRow("sync query") << payload(sync) << 3 << "query 1 /home/u/\u00e9t\u00e9";

    semessage::Message answer = message(semessage::Message::PathQueryResponseType);
    answer.mutable_pathqr()->set_queried_path("/a");
    answer.mutable_pathqr()->set_path_state(semessage::PathQueryResponse::Excluded);
    QTest::newRow("answer") << payload(answer) << 4 << "answer 3 /a";

    semessage::Message roots = message(semessage::Message::RootListType);
    roots.mutable_roots()->set_language("de");
    // Set so that received() has something to miss: the decoded list must come without it.
    roots.mutable_roots()->set_username("ann");
    for (int wire = 1; wire <= 4; ++wire) {
        semessage::Root *root = roots.mutable_roots()->add_roots();
        // The path carries the wire's number, so the summary shows the mapping: "3 /r2" is wire
        // type 2 read as the program's 3, and "2 /r3" the reverse.
        root->set_root_path("/r" + std::to_string(wire));
        root->set_root_type(semessage::Root::Type(wire));
    }
    // Index 3 is the fourth root, /r4, the one whose summary ends in "bo:group".
    semessage::Member *member = roots.mutable_roots()->mutable_roots(3)->add_members();
    member->set_name("bo");
    member->set_member_type("group");
    QTest::newRow("root list") << payload(roots) << 5
                               << "roots de: 1 /r1, 3 /r2, 2 /r3, 4 /r4 bo:group";

    semessage::Message command = message(semessage::Message::CommandType);
    command.mutable_command()->set_command_path("/p");
    command.mutable_command()->set_command("addtobackup");
    QTest::newRow("command") << payload(command) << 6 << "command addtobackup /p";

    semessage::Message error = message(semessage::Message::ErrorType);
    error.mutable_error()->set_error("no such menu");
    QTest::newRow("error") << payload(error) << 7 << "error no such menu";
}

// Sends one framed payload, waits for one message and turns the record that belongs to its type
// into text for the comparison.
void TestProtocol::received()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, type);
    QFETCH(QString, summary);
    Connected c;
    QVERIFY(c.connect());
    c.link.fake.sendRaw(FakeShellExtension::frame(payload));
    QTRY_COMPARE(c.messages.size(), 1);
    QVERIFY(c.errors.isEmpty());
    const net::Message m = c.messages.first();
    QCOMPARE(m.type(), type);
    // Stays empty for ping and pong, which take the default branch and match the "" of their rows.
    QString seen;
    switch (m.type()) {
    case net::Message::PathQueryType:
        seen = QStringLiteral("query %1 %2").arg(m.pathQuery().queryType).arg(m.pathQuery().path);
        break;
    case net::Message::PathQueryResponseType:
        seen = QStringLiteral("answer %1 %2")
                   .arg(int(m.pathResponse().state))
                   .arg(m.pathResponse().path);
        break;
    case net::Message::RootListType: {
        QStringList roots;
        // Keeps the order of the roots and of their members, so a reordering in the decoder fails
        // the comparison as well.
        for (const net::Root &root : m.rootList().roots) {
            QString text = QStringLiteral("%1 %2").arg(int(root.type)).arg(root.path);
            for (const net::Member &member : root.members)
                text += QStringLiteral(" %1:%2").arg(member.name, member.type);
            roots << text;
        }
        seen = QStringLiteral("roots %1: %2").arg(m.rootList().language, roots.join(", "));
        // The user name is not carried over.
        QVERIFY(m.rootList().username.isEmpty());
        break;
    }
    case net::Message::CommandType:
        seen = QStringLiteral("command %1 %2").arg(m.command().command, m.command().path);
        break;
    case net::Message::ErrorType:
        seen = QStringLiteral("error %1").arg(m.errorText());
        break;
    default:
        break;
    }
    QCOMPARE(seen, summary);
    // A record of another kind reads as empty.
    if (type != net::Message::CommandType)
        QVERIFY(m.command().path.isEmpty());
}

// Payloads that arrive in a proper frame but must not become a message, with the text the error
// has to carry.
void TestProtocol::refusedPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a message") << QByteArray("\xff\xff\xff garbage", 12) << "parse error";
    semessage::Message untyped;
    // A version alone is not enough: without a type the payload counts as unparsable.
    untyped.set_protocolversion(1);
    QTest::newRow("type missing") << FakeShellExtension::serialized(untyped) << "parse error";
    semessage::Message pathless = FakeShellExtension::message(semessage::Message::PathQueryType);
    // The record is there but its path is not, so a known message type does not save an incomplete
    // record.
    pathless.mutable_pathq()->set_query_type(semessage::PathQuery::Sync);
    QTest::newRow("query without its path")
        << FakeShellExtension::serialized(pathless) << "parse error";
    semessage::Message later = FakeShellExtension::message(semessage::Message::PingType);
    // This one parses; only the version differs from the 1 that headerOnTheWire() finds on our own
    // messages, hence the different text.
    later.set_protocolversion(2);
    QTest::newRow("version 2") << FakeShellExtension::serialized(later) << "protocol mismatch";
}

// A refused payload gives one error and no message, and costs only its own frame.
void TestProtocol::refusedPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    Connected c;
    QVERIFY(c.connect());
    c.link.fake.sendRaw(FakeShellExtension::frame(payload));
    QTRY_COMPARE(c.errors.size(), 1);
    // Code 6 also stands for a disconnection and a failed write in the tests above; the text tells
    // them apart.
    QCOMPARE(c.errors.first().code, 6);
    QCOMPARE(c.errors.first().text, error);
    QVERIFY(c.messages.isEmpty());
    // The link goes on.
    c.link.fake.sendRaw(FakeShellExtension::frame(
        FakeShellExtension::serialized(FakeShellExtension::message(semessage::Message::PongType))));
    // The pong comes through after the refusal, so the reader found the start of the next frame.
    QTRY_COMPARE(c.messages.size(), 1);
}

// Runs the tests with an event loop but without a GUI, so no display is needed. The class is
// declared in this source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
