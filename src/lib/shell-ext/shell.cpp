#include "lib/shell-ext/shell.h"

#include "foundation/log/logger.h"
#include "lib/shell-ext/filesocket.h"
#include "lib/shell-ext/readwriter.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"

#include <QTimer>

#include <atomic>

namespace shellext {

namespace {

const Log::LoggerRef shellLog("shell");
const Log::LoggerRef receiverLogger("shellp");
const int TickMs = 25;

// The last connect failed, or was refused: logged once per run of either.
std::atomic<bool> s_connectFailed{false};
std::atomic<bool> s_connectRefused{false};

} // namespace

shell_p::shell_p(shell *owner)
    : QObject(owner)
    , m_owner(owner)
{}

void shell_p::message(shellext::net::Message msg)
{
    switch (msg.type()) {
    case net::Message::PathQueryType:
        m_owner->queryReceived(msg.pathQuery());
        break;
    case net::Message::CommandType:
        emit m_owner->command(msg.command().path, msg.command().command);
        break;
    default:
        // Ping, Pong, answers, root lists and errors ask nothing of this end.
        break;
    }
}

shell::shell(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_receiver(new shell_p(this))
{
    qRegisterMetaType<shellext::request *>("shellext::request*");
    qRegisterMetaType<shellext::net::RootList>("shellext::net::RootList");
    net::registerPathStateMetaType();
    m_timer->setInterval(TickMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, this, &shell::timeout);
}

shell::~shell()
{
    qDeleteAll(m_open);
}

bool shell::connect(const Filesocket::Address &address)
{
    if (m_peer)
        return false;
    m_address = address;
    auto *peer = new Filesocket::Peer(false, this);
    if (!peer->connect(address)) {
        if (peer->wasRefused()) {
            if (!s_connectRefused.exchange(true))
                MLOG_WARN(shellLog,
                          QStringLiteral("Refused the shell at %1: %2")
                              .arg(address.name(), peer->errorText()));
        } else if (!s_connectFailed.exchange(true)) {
            MLOG_TRACE(shellLog,
                       QStringLiteral("Unable to connect to shell %1 @ %2")
                           .arg(peer->errorText(), address.name()));
        }
        delete peer;
        return false;
    }
    s_connectFailed = false;
    s_connectRefused = false;
    MLOG_TRACE(shellLog, QStringLiteral("Connected"));
    m_peer = peer;
    m_readWriter = new net::ReadWriter(peer);
    QObject::connect(m_readWriter,
                     &net::ReadWriter::message,
                     m_receiver,
                     &shell_p::message,
                     Qt::DirectConnection);
    QObject::connect(m_peer,
                     &Filesocket::Peer::peerDisconnected,
                     this,
                     &shell::shell_disconnected,
                     Qt::DirectConnection);
    return true;
}

bool shell::disconnect()
{
    if (!m_peer)
        return false;
    if (!m_peer->disconnect())
        MLOG_WARN(shellLog, QStringLiteral("dc when not c"));
    // The read-writer is the peer's child and goes with it; it may be the
    // sender of the message being handled right now, so not at once.
    QObject::disconnect(m_readWriter, nullptr, m_receiver, nullptr);
    m_peer->deleteLater();
    m_peer = nullptr;
    m_readWriter = nullptr;
    return false;
}

void shell::queryReceived(const net::PathQuery &query)
{
    if (m_index.contains(query.path)) {
        MLOG_TRACE(receiverLogger, QStringLiteral("Ignoring duplicate request %1").arg(query.path));
        return;
    }
    auto *open = new request(query.path, query.queryType);
    m_open.append(open);
    m_index.insert(query.path, open);
    // The owner may answer at once, which removes and deletes the request.
    emit pathRequest(open);
    // Restarting a running timer would postpone every deadline for as long
    // as queries keep arriving faster than one tick.
    if (!m_index.isEmpty() && !m_timer->isActive())
        m_timer->start();
}

void shell::pathResponse(QString path, shellext::net::PathState state)
{
    if (!isConnected()) {
        MLOG_WARN(shellLog, QStringLiteral("GOT  not connected"));
        return;
    }
    request *open = m_index.value(path);
    if (!open) {
        // Answered already (Working, at its deadline): the file manager asks
        // again and gets this answer then.
        shell_notify_path_changed(path);
        return;
    }
    open->setState(state);
    const net::Error sent = m_readWriter->api()->pathQueryResponse(path, state);
    if (!sent.isOk())
        MLOG_WARN(shellLog, QStringLiteral("error sending path response %1").arg(sent.text));
    m_open.removeOne(open);
    m_index.remove(path);
    delete open;
}

void shell::timeout()
{
    if (m_index.isEmpty() || !isConnected()) {
        m_timer->stop();
        return;
    }
    // In arrival order: the first one not yet due ends the pass.
    while (!m_open.isEmpty()) {
        const request *oldest = m_open.constFirst();
        const qint64 elapsed = oldest->elapsed();
        if (elapsed <= request::DeadlineMs)
            break;
        const QString path = oldest->path();
        MLOG_TRACE(shellLog, QStringLiteral("GOT [TO/Working](%1) %2").arg(elapsed).arg(path));
        pathResponse(path, net::Working);
    }
}

void shell::rootList(shellext::net::RootList rootlist)
{
    if (!isConnected()) {
        MLOG_WARN(shellLog, QStringLiteral("SEND not connected"));
        return;
    }
    MLOG_TRACE(shellLog, QStringLiteral("Sending %1 roots").arg(rootlist.roots.size()));
    m_readWriter->api()->rootList(rootlist);
}

void shell::shell_disconnected()
{
    MLOG_TRACE(shellLog, QStringLiteral("Disconnected"));
    if (m_peer)
        m_peer->deleteLater(); // with its read-writer
    m_peer = nullptr;
    m_readWriter = nullptr;
    emit disconected();
}

} // namespace shellext
