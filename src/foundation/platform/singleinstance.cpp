#include "foundation/platform/singleinstance.h"

#include "foundation/platform/privatedir.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A message travels as a 32-bit big-endian byte count and that many bytes of
// UTF-8; the running instance answers with one byte once it has taken it.
constexpr int kHeaderBytes = 4;
constexpr char kAck = 'A';

QString safeId(const QString &id)
{
    QString result;
    for (const QChar c : id) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                           || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                           || c == QLatin1Char('-') || c == QLatin1Char('_')
                           || c == QLatin1Char('.');
        if (plain)
            result.append(c);
    }
    return result.isEmpty() ? QStringLiteral("instance") : result;
}

// The folder the session gives for runtime files, when it is one: a folder
// of this user that no one else may enter (0700, as the XDG rules ask).
QString sessionRuntimeDir()
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(dir))
        return QString();
    struct stat info;
    if (::stat(QFile::encodeName(dir).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return QString();
    return QDir::cleanPath(dir);
}

} // namespace

SingleInstance::SingleInstance(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(safeId(id))
    , m_dir(runtimeDir(m_id))
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a lock whose process is gone counts as stale, however old it is.
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
    if (m_primary)
        listen();
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock && m_primary)
        m_lock->unlock();
}

QString SingleInstance::runtimeDir(const QString &id)
{
    const QString session = sessionRuntimeDir();
    if (!session.isEmpty())
        return session;
    // Never a folder in a shared place such as "/tmp/runtime-<user>", which
    // another user can create first: a private one in the user's cache.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString own = cache + QLatin1Char('/') + safeId(id) + QStringLiteral("-runtime");
    if (!PrivateDir::ensure(own))
        qWarning() << "Cannot create the private runtime folder" << own;
    return own;
}

QString SingleInstance::lockPath() const
{
    return m_dir + QLatin1Char('/') + m_id + QStringLiteral(".lock");
}

QString SingleInstance::serverPath() const
{
    return m_dir + QLatin1Char('/') + m_id + QStringLiteral(".socket");
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a process that
    // ended without cleaning up.
    QLocalServer::removeServer(serverPath());
    if (!m_server->listen(serverPath())) {
        qWarning() << "Cannot listen for later starts on" << serverPath()
                   << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < kHeaderBytes)
        return;
    char header[kHeaderBytes];
    socket->peek(header, kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > static_cast<quint32>(kMaxMessageBytes)) {
        qWarning() << "Dropped a message of" << length << "bytes from a later start";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + static_cast<qint64>(length))
        return;
    socket->read(kHeaderBytes);
    const QString message = QString::fromUtf8(socket->read(length));
    socket->write(&kAck, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    if (m_primary)
        return false;
    const QByteArray body = message.toUtf8();
    if (body.size() > kMaxMessageBytes)
        return false;

    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may have taken the lock and not be listening yet:
    // keep trying until the time is up.
    for (;;) {
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(0, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, deadline.remainingTime())));
    }

    char header[kHeaderBytes];
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), header);
    socket.write(header, kHeaderBytes);
    socket.write(body);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired()
            || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == kAck;
}
