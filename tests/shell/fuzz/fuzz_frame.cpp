// Fuzz target of the shell link's reading side: the frame reader fed the
// bytes in chunks, the read-writer's parse of every payload, and the same
// bytes from a real local socket through Filesocket::Peer. Whatever arrives,
// the reader never holds more than one header and the largest payload once a
// read is done, and every received value stays within its range.
#include "fuzz/fuzzinput.h"
#include "lib/shell-ext/filesocket.h"
#include "lib/shell-ext/framereader.h"
#include "lib/shell-ext/readwriter.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using Filesocket::FrameReader;
namespace net = shellext::net;

namespace {

const int Bound = FrameReader::HeaderSize + FrameReader::MaxLength;

void fail(const char *why)
{
    fprintf(stderr, "%s\n", why);
    abort();
}

void checkMessage(const net::Message &message)
{
    switch (message.type()) {
    case net::Message::PathQueryType:
        if (message.pathQuery().queryType != 0 && message.pathQuery().queryType != 1)
            fail("query type out of range");
        break;
    case net::Message::PathQueryResponseType: {
        const int state = int(message.pathResponse().state);
        if (state < 1 || state > 4)
            fail("path state out of range");
        break;
    }
    case net::Message::RootListType:
        for (const net::Root &root : message.rootList().roots) {
            if (int(root.type) < 1 || int(root.type) > 4)
                fail("root type out of range");
        }
        break;
    default:
        if (message.type() < 1 || message.type() > 7)
            fail("message type out of range");
        break;
    }
}

// A read-writer on a peer without a socket: it parses whatever it is handed.
net::ReadWriter &parser()
{
    static Filesocket::Peer *peer = [] {
        auto *created = new Filesocket::Peer;
        auto *readWriter = new net::ReadWriter(created);
        QObject::connect(readWriter, &net::ReadWriter::message, created, &checkMessage);
        return created;
    }();
    return *peer->findChild<net::ReadWriter *>();
}

void readInChunks(const QByteArray &input, int chunkSize)
{
    FrameReader reader;
    QByteArray payload;
    for (int at = 0; at < input.size(); at += chunkSize) {
        reader.append(input.mid(at, chunkSize));
        FrameReader::Step step;
        while ((step = reader.next(&payload)) == FrameReader::Step::Payload)
            parser().readyRead(payload);
        if (step == FrameReader::Step::Broken) {
            if (reader.buffered() != 0)
                fail("a broken stream left bytes behind");
            return;
        }
        if (reader.buffered() > Bound)
            fail("the reader holds more than a frame");
    }
}

// The same bytes from the extension's side of a real socket.
void readFromSocket(const QByteArray &input, int chunkSize)
{
    static QTemporaryDir *dir = new QTemporaryDir;
    static QLocalServer *server = [] {
        auto *created = new QLocalServer;
        if (!dir->isValid()
            || !created->listen(dir->path() + QStringLiteral("/mshxt-0956579513.p")))
            fail("cannot listen");
        return created;
    }();

    Filesocket::Peer peer;
    auto *readWriter = new net::ReadWriter(&peer);
    QObject::connect(readWriter, &net::ReadWriter::message, &peer, &checkMessage);
    if (!peer.connect(Filesocket::Address(dir->path(), QStringLiteral("mshxt"))))
        fail("cannot connect");
    if (!server->waitForNewConnection(2000))
        fail("no connection");
    QLocalSocket *extension = server->nextPendingConnection();
    for (int at = 0; at < input.size(); at += chunkSize) {
        extension->write(input.mid(at, chunkSize));
        extension->flush();
        QCoreApplication::processEvents();
    }
    extension->disconnectFromServer();
    QElapsedTimer waited;
    waited.start();
    while (peer.isConnected() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (peer.isConnected())
        fail("the link did not end");
    if (peer.bufferedBytes() > Bound)
        fail("the peer holds more than a frame");
    delete extension;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const int chunkSize = size > 0 ? 1 + data[size - 1] % 23 : 1;
    readInChunks(input, std::max(1, int(input.size())));
    readInChunks(input, chunkSize);
    // The input as one payload, too: most inputs hold few whole frames.
    QByteArray whole = input;
    parser().readyRead(whole);
    readFromSocket(input, chunkSize);
    return 0;
}
