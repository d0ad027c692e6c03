/*
 * Ends a share at the service and then deletes its folder through an inner local delete event.
 * Control runs from start through the request's end to clearshareresult, which either completes
 * the event as failed or starts the inner delete, whose result becomes this event's own. The
 * request and the inner event stay owned by this event after they finish, because both report from
 * inside their own signals.
 */
#include "sync/events/mclearshareevent.h"

#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/sharetasks.h"
#include "sync/core/msynccontext.h"
#include "sync/core/syncsetup.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/sharedfoldermanager.h"

namespace MSync {

namespace {

const Log::LoggerRef clearShareEventLog("ClearShareEvent");

} // namespace

MClearShareEvent::MClearShareEvent(int remove, const SharedFolder &folder, QObject *parent)
    : MAbstractEvent(QStringLiteral("ClearShareEvent"), parent)
    , m_remove(remove)
    , m_folder(folder)
{}

MClearShareEvent::~MClearShareEvent() = default;

bool MClearShareEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    const QString user = m_context && m_context->data ? m_context->data->username : QString();
    auto data = std::make_shared<Mftp::RemoveShareRequestData>();
    data->uuid = m_folder.shareId();
    // The action follows from who owns the share, not from m_remove, which only picks the wording
    // in text().
    data->action = m_folder.isOwnedBy(user) ? 1 : 0;
    // The share token and the action go through the one request that knows
    // them; it lives only as long as this event.
    m_network = std::make_unique<MNetworkAccessManager>();
    // The request gets a bare pointer to the access manager, so m_network has to exist first and
    // outlive the request.
    m_request.reset(Mftp::launch<Mftp::ClearShareRequest>(data, m_network.get()));
    connect(m_request.get(), &Mftp::NetworkRequest::finished, this, [this] { requestFinished(); });
    return true;
}

bool MClearShareEvent::abortEvent()
{
    MLOG_DEBUG(clearShareEventLog, QStringLiteral("MClearShareEvent::abortEvent %1").arg(text()));
    if (m_request) {
        // Disconnected before the abort, so a finish signal sent while aborting cannot start the
        // delete.
        m_request->disconnect(this);
        m_request->abort();
    }
    if (m_delete) {
        // The inner event's answer can be ignored: with its signals cut, a later completion of it
        // no longer reaches this event.
        m_delete->disconnect(this);
        m_delete->abortEvent();
    }
    setAborted();
    // True promises that no eventCompleted follows, which lets the queue delete the event at once.
    return true;
}

QString MClearShareEvent::text() const
{
    return (m_remove ? QStringLiteral("REMOVE SHARE %1") : QStringLiteral("LEAVE SHARE %1"))
        .arg(m_folder.toString());
}

void MClearShareEvent::requestFinished()
{
    if (!m_request)
        return;
    // The task stays until the event goes: not deleted from inside its own
    // signal, and never after the access manager its reply belongs to.
    m_request->disconnect(this);
    clearshareresult(m_request->data());
}

void MClearShareEvent::clearshareresult(std::shared_ptr<Mftp::RemoveShareRequestData> data)
{
    // Missing data counts as a failure too. On failure the inner delete is never created, so this
    // event leaves the local folder alone.
    m_succeeded = data && data->errorCode == 0;
    if (!m_succeeded) {
        MLOG_ERROR(clearShareEventLog,
                   QStringLiteral("There was a problem clearing the share %1 [%2]")
                       .arg(m_folder.localPath(), data ? data->errorMessage : QString()));
        completeLater();
        return;
    }
    SharedFolderManager *shares = m_context ? m_context->sharedFolders.get() : nullptr;
    if (shares && shares->has_share_dotfile(m_folder.localPath())) {
        shares->checkDotfile(m_folder.localPath());
        MLOG_TRACE(clearShareEventLog,
                   QStringLiteral("Cleared dotfile for %1").arg(m_folder.localPath()));
    }
    MLOG_TRACE(clearShareEventLog,
               QStringLiteral("Successfully cleared a share %1").arg(m_folder.toString()));
    MLOG_TRACE(clearShareEventLog,
               QStringLiteral("Since we ate the normal delete event we should redo it now"));
    m_succeeded = false; // the inner delete's result decides
    // Run directly, not through the event queue, so the queue's validate and mayStart questions
    // are not asked for it.
    m_delete = std::make_unique<MLocalDeleteEvent>(m_folder.localPath());
    connect(m_delete.get(),
            &MAbstractEvent::eventCompleted,
            this,
            &MClearShareEvent::deleteEventCompleted);
    // Started only after the connection is made, so its completion cannot be missed.
    m_delete->start();
}

void MClearShareEvent::deleteEventCompleted()
{
    if (!m_delete)
        return;
    // This runs inside the inner event's own signal, so m_delete must not be reset here. Queuing
    // the completion also matters: a receiver may delete this event, and m_delete with it, only
    // after that signal has returned.
    m_succeeded = m_delete->succeeded();
    m_delete->disconnect(this);
    completeLater();
}

} // namespace MSync
