/*
 * Turns failures reported by the download and network managers into stopManagers signals, and lock
 * changes into a published message and the locked signal. processInbox() drains the inbox and
 * sends each message to the handler for its type; the handlers pick the failures that matter and
 * pass them to actOn(). The set m_queued is shared by both paths, so each kind of failure is
 * signalled once until clearQueued() empties it.
 */
#include "errors/exceptionmanager.h"

#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/networkmanagermessage.h"

#include <memory>

namespace {

const Log::LoggerRef exceptionManagerLog("EM");

} // namespace

ExceptionManager::ExceptionManager(QObject *parent)
    : AbstractExceptionManager(parent)
{
    // One type under two names: connections made by text and queued calls look a type up by the
    // name as written, with or without the class in front.
    qRegisterMetaType<ExceptionInfo>("ExceptionManager::ExceptionInfo");
    qRegisterMetaType<ExceptionInfo>("ExceptionInfo");
    Error::registerMetaType();
}

// From here on a kind that was already signalled can stop the managers again.
void ExceptionManager::clearQueued()
{
    m_queued.clear();
}

// Only a change of state is announced. Going to state 1 publishes Locked, a second report of state
// 1 does nothing, and going from 1 to 0 publishes LockChanged.
void ExceptionManager::setLockState(int state, const Error &cause)
{
    if (state == m_lockState)
        return;
    m_lockState = state;
    const int action =
        state == 1 ? ExceptionManagerMessage::Locked : ExceptionManagerMessage::LockChanged;
    publish(std::make_unique<Message>(Message::ExceptionManager,
                                      std::make_unique<ExceptionManagerMessage>(action, cause)));
    emit locked(cause);
}

void ExceptionManager::accountLocked()
{
    MLOG_TRACE(exceptionManagerLog, QStringLiteral("account locked"));
}

void ExceptionManager::deviceDeleted()
{
    MLOG_TRACE(exceptionManagerLog, QStringLiteral("device deleted"));
}

void ExceptionManager::processInbox()
{
    while (const Message *message = take()) {
        switch (message->type()) {
        case Message::Downloader:
            handleDownloader(*message);
            break;
        case Message::NetworkManager:
            handleNetworkManager(*message);
            break;
        default:
            break;
        }
    }
    // Comes after the loop, when no handler uses a reference to a taken message any more.
    purge();
}

// Only an authentication failure of the download manager stops the managers.
void ExceptionManager::handleDownloader(const Message &message)
{
    const auto *content = message.contentAs<DownloadManagerMessage>();
    if (!content || content->action != DownloadManagerMessage::Failure
        || content->error.type() != Error::AuthenticationError)
        return;
    actOn(ExceptionInfo::AuthenticationError,
          Log::Level::Info,
          QStringLiteral("emitting stopManagers with ExceptionInfoAuthenticationError"),
          QStringLiteral("ExceptionInfoAuthenticationError1 has already been queued, ignoring it"));
}

void ExceptionManager::handleNetworkManager(const Message &message)
{
    const auto *content = message.contentAs<NetworkManagerMessage>();
    if (!content || content->action != NetworkManagerMessage::Failure)
        return;
    MLOG_TRACE(exceptionManagerLog,
               QStringLiteral("network manager reported an error, checking %1")
                   .arg(content->action));
    // A connection error counts as the network being down. An authentication error uses the same
    // kind as the download path, so whichever manager reports it first triggers the stop. Other
    // errors are only traced.
    switch (content->error.type()) {
    case Error::ConnectionError:
        actOn(ExceptionInfo::NetworkDownError,
              Log::Level::Error,
              QStringLiteral("ConnectionError reported by NetworkManager, treating this as "
                             "NetworkDown"),
              QStringLiteral("ExceptionInfoNetworkDownError has already been queued, ignoring it"));
        break;
    case Error::AuthenticationError:
        actOn(ExceptionInfo::AuthenticationError,
              Log::Level::Error,
              QStringLiteral("AuthenticationError reported by NetworkManager, stopping the system"),
              QStringLiteral("ExceptionInfoAuthenticationError has already been queued, ignoring "
                             "it"));
        break;
    default:
        MLOG_TRACE(exceptionManagerLog,
                   QStringLiteral("No handler for error: %1").arg(content->error.toString()));
        break;
    }
}

// Signals a kind unless it is already queued. If the downloader and then the network manager
// report an authentication failure, the first emits stopManagers and the second only writes
// queuedLine.
void ExceptionManager::actOn(int kind,
                             Log::Level newLevel,
                             const QString &newLine,
                             const QString &queuedLine)
{
    const ExceptionInfo info(kind);
    if (m_queued.contains(info)) {
        MLOG_TRACE(exceptionManagerLog, queuedLine);
        return;
    }
    // Inserted before the signal: a slot that leads back here finds the kind queued, and a slot
    // that calls clearQueued() is not undone by a later insert.
    m_queued.insert(info);
    MLOG(exceptionManagerLog, newLevel, newLine);
    emit stopManagers(info);
}
