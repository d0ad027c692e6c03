/*
 * Creates a locally added folder at the service with one "mkDir" POST and keeps the folder cache
 * in step. start() queues startAddingFolderToRemote(), which ends early for a folder already up to
 * date, one without a remote path, or a letter-case twin. Otherwise it enters the folder in the
 * cache before posting. completed() takes that entry out again on failure; on success it marks the
 * folder updated only if it is empty.
 */
#include "sync/events/mlocalfolderadded.h"

#include "foundation/error.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "mftp/stub.h"
#include "mftp/xml/folder.h"
#include "mftp/xml/xmlinput.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/syncfolderrecord.h"
#include "sync/core/store/msyncdatabase.h"

#include <QXmlStreamReader>

namespace MSync {

namespace {

const Log::LoggerRef localFolderAddedLog("MLFA");

// Whether the reply is a folder record carrying the deleted mark.
bool marksDeleted(const QByteArray &reply)
{
    // Anything other than a folder record, an empty body included, counts as not deleted, so
    // completed() treats it as success.
    QXmlStreamReader reader;
    Mftp::setReplyBody(reader, reply);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("folder"))
        return false;
    const Mftp::Folder record(reader);
    return record.deleted;
}

} // namespace

MLocalFolderAdded::MLocalFolderAdded(const QString &localPath, QObject *parent)
    : MAbstractEvent(QStringLiteral("MLocalFolderAdded"), parent)
    , m_localPath(localPath)
{}

bool MLocalFolderAdded::start()
{
    if (hasStarted())
        return false;
    setStarted();
    m_succeeded = false;
    // The method is looked up by its name at run time: it must stay a slot or invokable, and a
    // rename has to change this string too, since the compiler does not check it.
    QMetaObject::invokeMethod(this, "startAddingFolderToRemote", Qt::QueuedConnection);
    return true;
}

bool MLocalFolderAdded::abortEvent()
{
    MLOG_TRACE(localFolderAddedLog, QStringLiteral("Event aborting"));
    setAborted();
    if (m_cancel && !m_cancel->isCancelled())
        m_cancel->cancel();
    return true;
}

QString MLocalFolderAdded::text() const
{
    return QStringLiteral("FADDED %1").arg(m_localPath);
}

bool MLocalFolderAdded::validate()
{
    return !alreadyUpdated();
}

bool MLocalFolderAdded::alreadyUpdated() const
{
    // Being in the cache is not enough: a folder known there but not yet marked updated still gets
    // its POST.
    return m_context && m_context->folderCache && m_context->folderCache->hasFolder(m_localPath)
           && m_context->folderCache->isFolderUpdated(m_localPath);
}

void MLocalFolderAdded::startAddingFolderToRemote()
{
    // The same test as validate(), repeated because the state can change while the queued call
    // waits.
    if (alreadyUpdated()) {
        MLOG_TRACE(localFolderAddedLog, QStringLiteral("Already contains? %1").arg(m_localPath));
        m_succeeded = true;
        emit eventCompleted();
        return;
    }
    const QString remote = m_context ? m_context->toRemotePath(m_localPath) : QString();
    // The order matters: without a context the remote path is empty, so the first test ends the
    // condition before m_context is dereferenced.
    if (remote.isEmpty() || !m_context->folderCache || !m_context->stub) {
        MLOG_ERROR(localFolderAddedLog, QStringLiteral("Failed to post path %1").arg(m_localPath));
        emit eventCompleted();
        return;
    }
    // The second folder of a letter-case pair would be the first's at the
    // service: it stays here, reported once. That is the event's work done.
    if (keep_out_case_twin(*m_context, m_localPath)) {
        m_succeeded = true;
        emit eventCompleted();
        return;
    }
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("mkDir"), QStringLiteral("true"));
    m_context->folderCache->ensureFolderId(m_localPath);
    // Set ahead of the reply; completed() only takes it back on an error, so the value means
    // something only once eventCompleted() is emitted.
    m_succeeded = true;
    m_cancel = m_context->stub->post_and_process(remote,
                                                 bound([this](const QByteArray &reply,
                                                              const Error &error) {
                                                     completed(reply, error);
                                                 }),
                                                 parameters);
}

void MLocalFolderAdded::completed(const QByteArray &reply, Error error)
{
    // A folder record with the deleted mark means the folder does not exist there, so it joins the
    // failure path below.
    if (error.type() == Error::NoError && marksDeleted(reply))
        error = Error(Error::Incomplete, QStringLiteral("Folder is deleted"));
    if (error.type() != Error::NoError) {
        // Undoes ensureFolderId(), so the cache does not go on listing a folder the service did
        // not accept.
        if (!m_context->folderCache->removeFolder(m_localPath))
            MLOG_TRACE(localFolderAddedLog,
                       QStringLiteral("Failed to unset folder %1").arg(m_localPath));
        MLOG_WARN(localFolderAddedLog, QStringLiteral("%1: %2").arg(text(), error.message()));
        MLOG_ERROR(localFolderAddedLog, QStringLiteral("Failed to post path %1").arg(m_localPath));
        m_succeeded = false;
        finishEvent();
        return;
    }
    // Read once, so the database row and the cache are judged by the same answer. A folder that
    // already holds a file by the time the reply arrives is not marked updated in either.
    const bool empty = is_empty_directory(m_localPath);
    if (m_context->database) {
        SyncFolderRecord row = m_context->database->getFolderByLocalPath(m_localPath);
        if (row.isValid() && empty) {
            row.setState(SyncFolderRecord::Updated);
            if (!m_context->database->updateFolder(row))
                MLOG_ERROR(localFolderAddedLog, QStringLiteral("Unable to set folder to updated"));
        }
    }
    if (empty) {
        if (!m_context->folderCache->setFolderUpdated(m_localPath, SyncFolderRecord::Updated))
            MLOG_ERROR(localFolderAddedLog, QStringLiteral("Unable to update empty folder"));
        shell_notify_path_changed(m_localPath);
        MLOG_TRACE(localFolderAddedLog, QStringLiteral("Posted empty folder %1").arg(m_localPath));
    }
    addNotice(SyncNotice(8, 1, ChangeOrigin()));
    finishEvent();
}

void MLocalFolderAdded::finishEvent()
{
    emit eventCompleted();
}

} // namespace MSync
