/*
 * Lets another process steer a running test service through one-line JSON commands on a Unix
 * socket. listen() opens the socket, accept() admits only peers with the service's own user id,
 * and serve() waits for a full line, hands its words to run() and writes the answer before it
 * disconnects. run() checks the words and passes them on to the remote tree, the push feed or the
 * service's faults. send() is the client's half and speaks the same format, with one command per
 * connection.
 */
#include "support/controlchannel.h"

#include "support/fault.h"
#include "support/pushfeed.h"
#include "support/testservice.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// A command line is small; a put's content is what makes it grow.
constexpr qint64 MaxCommandBytes = 64 * 1024 * 1024;
// A connection that sends no whole command in this time is dropped.
constexpr int ConnectionLimitMs = 10000;

ControlChannel::Answer ok(const QString &text = QStringLiteral("ok"))
{
    return {true, text};
}

ControlChannel::Answer refused(const QString &text)
{
    return {false, text};
}

ControlChannel::Answer fromReply(const Reply &reply, const QString &done)
{
    // Only 200 counts as done; any other status becomes a refusal that names it.
    if (reply.status == 200)
        return ok(done);
    return refused(QStringLiteral("refused by the tree (status %1)").arg(reply.status));
}

// The user id of the socket's peer; -1 when it cannot be told.
qint64 peerUid(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, so the peer cannot choose what is read here.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return credentials.uid;
}

// Compact JSON has no raw newline, as one inside a string is escaped. The final '\n' is therefore
// the only one, and both ends can rely on canReadLine().
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Accepts whole numbers from 0 up. On false *value may have been changed, so callers use it only
// after true.
bool number(const QString &text, qint64 *value)
{
    bool okay = false;
    *value = text.toLongLong(&okay);
    return okay && *value >= 0;
}

} // namespace

ControlChannel::ControlChannel(TestService &service, PushFeed *feed, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_feed(feed)
{}

ControlChannel::~ControlChannel()
{
    // The server is made in listen(), so it is null if that never ran. As a child of this object
    // it is deleted with it.
    if (m_server)
        m_server->close();
}

bool ControlChannel::isTreePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    // The leading "/" is dropped first, or it would give an empty first section. "/ann/pc/docs"
    // has three sections and passes; "/ann/pc/" ends in an empty one and is refused.
    const QStringList sections = path.mid(1).split(QLatin1Char('/'));
    for (const QString &section : sections) {
        if (section.isEmpty() || section == QLatin1String(".") || section == QLatin1String(".."))
            return false;
    }
    // "/<user>/<device>/<folder>" at least.
    return sections.size() >= 3;
}

bool ControlChannel::listen(const QString &socketPath, QString *error)
{
    struct stat existing
    {};
    const QByteArray encoded = QFile::encodeName(socketPath);
    // lstat does not follow a symbolic link, so a link at this path counts as a foreign file and
    // is left alone, even if it points to a socket of ours.
    if (::lstat(encoded.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) {
            *error = QStringLiteral("%1 exists and is not our socket").arg(socketPath);
            return false;
        }
        QLocalServer::removeServer(socketPath);
    }
    m_server = new QLocalServer(this);
    // Qt makes the socket in a private folder, sets its mode, then moves it
    // into place: nobody else can reach it in between.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) {
        *error = m_server->errorString();
        return false;
    }
    if (::chmod(encoded.constData(), S_IRUSR | S_IWUSR) != 0) {
        *error = QStringLiteral("cannot set the mode of %1").arg(socketPath);
        m_server->close();
        return false;
    }
    // Set only once everything has worked, so after a first listen() that failed socketPath() is
    // still empty.
    m_socketPath = socketPath;
    connect(m_server, &QLocalServer::newConnection, this, &ControlChannel::accept);
    return true;
}

void ControlChannel::accept()
{
    // One newConnection may stand for several waiting clients, so the queue is emptied.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Connected before the user check, so that a refused socket is deleted too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // An unknown peer gives -1, which equals no user id in this wider type, so it is refused
        // as well.
        if (peerUid(socket->socketDescriptor()) != qint64(::geteuid())) {
            socket->write(line(
                {{QStringLiteral("ok"), false},
                 {QStringLiteral("text"), QStringLiteral("refused: not the service's user")}}));
            socket->disconnectFromServer();
            continue;
        }
        // The socket is the timer's context: if it is deleted earlier, the timer does nothing.
        QTimer::singleShot(ConnectionLimitMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        // The command may have arrived before readyRead was connected, and then no further signal
        // need come.
        serve(socket);
    }
}

void ControlChannel::serve(QLocalSocket *socket)
{
    // Runs again with each readyRead until the line is complete. A line that grows past the limit
    // without an end drops the connection without an answer.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxCommandBytes)
            socket->abort();
        return;
    }
    // Text that is not a JSON object gives an empty one, hence no words, and run() answers that
    // the command is unknown.
    const QJsonObject command = QJsonDocument::fromJson(socket->readLine()).object();
    QStringList words;
    for (const QJsonValue &word : command.value(QLatin1String("words")).toArray())
        words.append(word.toString());
    const Answer answer = run(words, command.value(QLatin1String("device")).toString());
    socket->write(line({{QStringLiteral("ok"), answer.ok}, {QStringLiteral("text"), answer.text}}));
    // Closes only after the pending answer has been written out.
    socket->disconnectFromServer();
}

// The verbs for pushes, faults and listings check their own words. What remains are the tree's
// verbs, whose paths are checked before the tree is touched.
ControlChannel::Answer ControlChannel::run(const QStringList &words, const QString &device)
{
    const QString verb = words.value(0);
    if (verb == QLatin1String("push"))
        return runPush(words);
    if (verb == QLatin1String("fault"))
        return runFault(words);
    if (verb == QLatin1String("liststream"))
        return runListStream(words);
    if (verb == QLatin1String("release")) {
        m_service.releaseStalls();
        return ok();
    }
    // mv is the only verb with two paths, so it needs at least three words, the others two.
    const int paths = verb == QLatin1String("mv") ? 2 : 1;
    const bool known = verb == QLatin1String("put") || verb == QLatin1String("mkdir")
                       || verb == QLatin1String("mv") || verb == QLatin1String("rm");
    if (!known)
        return refused(QStringLiteral("unknown command: %1").arg(verb));
    if (words.size() < 1 + paths)
        return refused(QStringLiteral("%1: a path is missing").arg(verb));
    for (int i = 1; i <= paths; ++i) {
        if (!isTreePath(words.at(i)))
            return refused(QStringLiteral("refused: %1 is not a path inside the tree")
                               .arg(QString(words.at(i)).replace(QChar(0), QLatin1String("\\0"))));
    }
    const QString path = words.at(1);
    // The user is the path's first section: "/ann/pc/docs" gives "ann", since section 0 is the
    // empty text before the leading "/". The device is whatever name the caller gave.
    RemoteTree::Actor actor{path.section(QLatin1Char('/'), 1, 1), device};
    RemoteTree &tree = m_service.tree();
    if (verb == QLatin1String("mkdir"))
        return fromReply(tree.makeFolder(path, actor), QStringLiteral("made %1").arg(path));
    if (verb == QLatin1String("rm"))
        return fromReply(tree.removePath(path, actor), QStringLiteral("deleted %1").arg(path));
    if (verb == QLatin1String("mv"))
        return fromReply(tree.movePath(path, words.at(2), actor),
                         QStringLiteral("moved %1 to %2").arg(path, words.at(2)));
    // put
    QByteArray content;
    // The word count decides the form: three words are a path and plain text, four need --base64
    // in third place. Text with spaces must therefore come as a single word.
    if (words.size() == 4 && words.at(2) == QLatin1String("--base64"))
        content = QByteArray::fromBase64(words.at(3).toLatin1());
    else if (words.size() == 3)
        content = words.at(2).toUtf8();
    else
        return refused(QStringLiteral("put PATH TEXT, or put PATH --base64 DATA"));
    if (!tree.storeContent(path, content, QDateTime::currentSecsSinceEpoch(), actor))
        return refused(QStringLiteral("cannot keep the content of %1").arg(path));
    return ok(QStringLiteral("stored %1 (%2 bytes)").arg(path).arg(content.size()));
}

ControlChannel::Answer ControlChannel::runPush(const QStringList &words)
{
    if (!m_feed)
        return refused(QStringLiteral("this service has no push channel"));
    const QString what = words.value(1);
    if (what == QLatin1String("hold")) {
        m_feed->hold();
        return ok(QStringLiteral("holding pushes"));
    }
    if (what == QLatin1String("release")) {
        // Read before the release, so the answer can say how many were waiting.
        const int held = m_feed->heldCount();
        m_feed->release();
        return ok(QStringLiteral("sent %1 held pushes").arg(held));
    }
    if (what == QLatin1String("drop")) {
        // Without N the first held push is dropped.
        qint64 index = 0;
        if (words.size() > 2 && !number(words.at(2), &index))
            return refused(QStringLiteral("push drop [N]: N is a number"));
        return m_feed->dropHeld(int(index)) ? ok(QStringLiteral("dropped one held push"))
                                            : refused(QStringLiteral("no such held push"));
    }
    if (what == QLatin1String("send") && words.size() == 3) {
        // Only checks that the text parses; what is sent is the text as given, not a reformatted
        // copy.
        if (QJsonDocument::fromJson(words.at(2).toUtf8()).isNull())
            return refused(QStringLiteral("push send: the text is not JSON"));
        m_feed->sendRaw(words.at(2));
        return ok(QStringLiteral("sent"));
    }
    return refused(QStringLiteral("push hold | release | drop [N] | send JSON"));
}

ControlChannel::Answer ControlChannel::runFault(const QStringList &words)
{
    if (words.value(1) == QLatin1String("clear")) {
        m_service.clearFaults();
        return ok(QStringLiteral("faults cleared"));
    }
    const QString path = words.value(1);
    const QString kind = words.value(2);
    // Faults name request paths ("/mfs/...", "/files/v1/..."), which only
    // steer answers; they reach no file.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return refused(QStringLiteral("fault: PATH starts with /"));
    qint64 value = 0;
    if (kind == QLatin1String("reset")) {
        m_service.setFault(path, Fault::reset());
    } else if (kind == QLatin1String("stall")) {
        m_service.setFault(path, Fault::stallAfterHeaders());
    } else if (kind == QLatin1String("delay") && number(words.value(3), &value)) {
        // Capped at 600000 ms, ten minutes, which also keeps the value within an int.
        m_service.setFault(path, Fault::delay(int(qMin<qint64>(value, 600000))));
    } else if (kind == QLatin1String("status") && number(words.value(3), &value) && value >= 100
               && value < 600) {
        Fault fault = Fault::status(int(value), Reply::errorBody(int(value), "Scripted fault"));
        qint64 count = 0;
        // Without COUNT the fault keeps its default number of uses; with it, times() sets the
        // number.
        if (words.size() > 4) {
            if (!number(words.at(4), &count) || count < 1)
                return refused(QStringLiteral("fault: COUNT is a number above 0"));
            fault.times(int(count));
        }
        m_service.setFault(path, fault);
    } else {
        // Reached for an unknown kind and also for a delay or status whose number is missing or
        // out of range: "status 700" ends here.
        return refused(QStringLiteral(
            "fault PATH status CODE [COUNT] | reset | stall | delay MS, or fault clear"));
    }
    return ok(QStringLiteral("fault set on %1").arg(path));
}

ControlChannel::Answer ControlChannel::runListStream(const QStringList &words)
{
    BodyBreak breaks;
    const QString kind = words.value(1);
    if (kind == QLatin1String("off")) {
        // breaks is still in its default state, with kind None, and that takes away an earlier
        // break.
        m_service.tree().setListStreamBreak(breaks);
        return ok(QStringLiteral("streamed listings whole"));
    }
    if (kind == QLatin1String("split"))
        breaks.kind = BodyBreak::Kind::Split;
    else if (kind == QLatin1String("stall"))
        breaks.kind = BodyBreak::Kind::Stall;
    else if (kind == QLatin1String("cut"))
        breaks.kind = BodyBreak::Kind::Cut;
    // An unknown kind has left None in place, so one test covers both a wrong kind and a wrong
    // byte.
    if (breaks.kind == BodyBreak::Kind::None || !number(words.value(2), &breaks.at))
        return refused(QStringLiteral("liststream split|stall|cut BYTE, or liststream off"));
    m_service.tree().setListStreamBreak(breaks);
    return ok(QStringLiteral("streamed listings break at byte %1").arg(breaks.at));
}

ControlChannel::Answer ControlChannel::send(const QString &socketPath,
                                            const QStringList &words,
                                            const QString &device,
                                            int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // What is left of the one time limit shared by all the waits. Never below 1, because Qt's
    // waits take -1 as no limit: 50 ms over time gives 1, not -50.
    const auto left = [&] {
        return int(qMax<qint64>(1, timeoutMs - clock.elapsed()));
    };
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(left()))
        return refused(QStringLiteral("cannot reach %1: %2").arg(socketPath, socket.errorString()));
    socket.write(line({{QStringLiteral("device"), device},
                       {QStringLiteral("words"), QJsonArray::fromStringList(words)}}));
    // An answer may come in pieces, so this waits until a line is whole, time is up or the service
    // has closed.
    while (!socket.canReadLine() && clock.elapsed() < timeoutMs
           && socket.state() == QLocalSocket::ConnectedState)
        socket.waitForReadyRead(left());
    // Asks the buffer and not the connection: the service disconnects right after answering, and
    // the line can still be read then.
    if (!socket.canReadLine())
        return refused(QStringLiteral("no answer from %1").arg(socketPath));
    const QJsonObject answer = QJsonDocument::fromJson(socket.readLine()).object();
    // An answer that is not valid JSON reads as ok false with an empty text.
    return {answer.value(QLatin1String("ok")).toBool(),
            answer.value(QLatin1String("text")).toString()};
}

} // namespace TestSupport
