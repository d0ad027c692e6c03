/*
 * Removes one locally deleted path at the service and then forgets it in the local records.
 * start() queues startDeleting(), which sorts the path into file, folder or never synced. A file
 * passes checkVersion(), which leads to downloadNewer() or postDelete(); a folder is listed first
 * and reaches postDelete() from there. Each delete's reply lands in completed(), which updates the
 * database or folder cache and hands on to the next part of a piecewise delete or to
 * finishEvent(). Only one delete runs at a time, because m_busyRemote holds a single path.
 */
#include "sync/events/mlocaldeleteevent.h"

#include "foundation/error.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "mftp/xml/folder.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/xmlinput.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mrestoreevent.h"

#include <QFileInfo>
#include <QXmlStreamReader>

namespace MSync {

namespace {

const Log::LoggerRef localDeleteEventLog("MLDEL");

// Whether the reply confirms the delete. A file's reply is its record with
// the deleted mark. The service answers a folder delete it has done with an
// empty body; a folder record in the reply must carry the mark.
bool confirmsDelete(const QByteArray &reply, bool folder)
{
    QXmlStreamReader reader;
    // Only a folder may be confirmed by an empty body; for a file the same body has no start
    // element and fails below.
    if (folder && reply.trimmed().isEmpty())
        return true;
    Mftp::setReplyBody(reader, reply);
    if (!reader.readNextStartElement() || reader.hasError())
        return false;
    if (folder) {
        if (reader.name() != QLatin1String("folder"))
            return false;
        const Mftp::Folder record(reader);
        // The error is looked at after the record is read, so a reply cut off halfway confirms
        // nothing even if the deleted mark was already seen.
        return !reader.hasError() && record.deleted;
    }
    if (reader.name() != QLatin1String("file"))
        return false;
    const Mftp::File record(reader);
    return !reader.hasError() && record.deleted;
}

} // namespace

MLocalDeleteEvent::MLocalDeleteEvent(const QString &localPath, QObject *parent)
    : MAbstractEvent(QStringLiteral("MLocalDeleteEvent"), parent)
    , m_localPath(localPath)
{}

MLocalDeleteEvent::~MLocalDeleteEvent() = default;

bool MLocalDeleteEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    // Queued, so eventCompleted() cannot be emitted while the caller is still inside start().
    QMetaObject::invokeMethod(this, &MLocalDeleteEvent::startDeleting, Qt::QueuedConnection);
    return true;
}

bool MLocalDeleteEvent::abortEvent()
{
    MLOG_TRACE(localDeleteEventLog, QStringLiteral("Event aborting"));
    if (m_cancel && !m_cancel->isCancelled())
        m_cancel->cancel();
    // The mark must not outlive an aborted request. If completed() has already released it,
    // m_busyRemote is empty and this does nothing.
    releaseBusyPath();
    setAborted();
    if (m_restore)
        m_restore->abortEvent();
    if (m_download)
        return m_download->abortEvent();
    return true;
}

QString MLocalDeleteEvent::text() const
{
    return QStringLiteral("LDEL : %1").arg(m_localPath);
}

bool MLocalDeleteEvent::mayStart()
{
    const QFileInfo info(m_localPath);
    // exists() follows links, so a link whose target is missing reads as absent. The isSymLink()
    // test keeps such a link for the branches below.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (m_context && m_context->blackList && m_context->blackList->isBlacklisted(m_localPath))
        return true;
    if (info.isSymLink()) {
        MLOG_DEBUG(localDeleteEventLog,
                   QStringLiteral("overriding ldel stopper due to symlink : %1 => %2")
                       .arg(m_localPath, info.symLinkTarget()));
        return true;
    }
    // A folder where the synced file was, or a file where the synced folder
    // was: what was synced is gone all the same, and the new one follows as
    // a new path.
    if (m_context && m_context->database) {
        const bool wasFile = m_context->database->getFileByLocalPath(m_localPath).isValid();
        // The folder cache is asked only when no file row exists. Example: a row for "a.txt" and a
        // directory now named "a.txt" gives wasFile and isDir(), so the delete of the old file may
        // go.
        const bool wasFolder =
            !wasFile && m_context->folderCache && m_context->folderCache->hasFolder(m_localPath);
        if ((wasFile && info.isDir()) || (wasFolder && !info.isDir()))
            return true;
    }
    // Something is there again: it is not deleted on the service.
    return false;
}

bool MLocalDeleteEvent::isInside(const QString &path) const
{
    return is_path_inside(m_localPath, path);
}

void MLocalDeleteEvent::startDeleting()
{
    // mayStart() is asked at this point because the path can reappear on disk while the queued
    // call waits. Ending here leaves m_succeeded false, as nothing was sent.
    if (!mayStart() || !m_context || !m_context->database || !m_context->stub) {
        emit eventCompleted();
        return;
    }
    const QString remote = m_context->toRemotePath(m_localPath);
    if (remote.isEmpty()) {
        MLOG_ERROR(localDeleteEventLog,
                   QStringLiteral("%1 is outside the sync folder").arg(m_localPath));
        emit eventCompleted();
        return;
    }

    const MSyncFile file = m_context->database->getFileByLocalPath(m_localPath);
    if (file.isValid()) {
        checkVersion(file);
        return;
    }
    if (m_context->folderCache && m_context->folderCache->hasFolder(m_localPath)) {
        listFolder(m_context->folderCache->folderByPath(m_localPath).localPath(),
                   &MLocalDeleteEvent::beforeDeleteListed);
        return;
    }
    // Never synced (an editor's backup or temporary file written and removed
    // again): nothing at the service to delete.
    MLOG_DEBUG(localDeleteEventLog,
               QStringLiteral("Never synced, nothing to delete: %1").arg(m_localPath));
    emit eventCompleted();
}

void MLocalDeleteEvent::checkVersion(const MSyncFile &row)
{
    // The delete takes back the version this computer had. Another device
    // may have changed the file since: then its version wins and comes
    // back here, and nothing is deleted.
    m_context->stub->get_file(
        m_context->toRemotePath(row.localPath()),
        bound([this, row](const Mftp::File &remote, const Error &error) {
            // The handle of this request is not kept in m_cancel, so abortEvent() does not cancel
            // it; this test is what stops an aborted event from going on to a download or delete.
            if (isAborted())
                return;
            const Mftp::Revision current = remote.currentRevision();
            // The newer version wins only when both checksums are known and differ. Example: row
            // "AB12" against service "ab12" is equal, so the delete goes; "cd34" is downloaded
            // instead. An error, a deleted record or a missing checksum on either side also leads
            // to the delete.
            if (error.type() == Error::NoError && !remote.deleted && current.number > 0
                && !current.md5.isEmpty() && !row.checksum().isEmpty()
                && current.md5.compare(row.checksum(), Qt::CaseInsensitive) != 0) {
                downloadNewer(row, current);
                return;
            }
            postDelete(row.localPath(), false);
        }));
}

void MLocalDeleteEvent::downloadNewer(const MSyncFile &row, const Mftp::Revision &current)
{
    MLOG_INFO(localDeleteEventLog,
              QStringLiteral("Changed on the service since (%1, here %2): not deleted, "
                             "downloaded again %3")
                  .arg(current.md5, row.checksum(), row.localPath()));
    SyncManagerMessage::SyncFile file =
        MDownloadEvent::fileOf(current, row.localPath(), row.remotePath());
    // The ids of the existing row go along, so the download refers to that row and its folder.
    file.id = qint32(row.id());
    file.folderid = qint32(row.folderId());
    m_download = new MDownloadEvent(file, this);
    connect(m_download, &MAbstractEvent::eventCompleted, this, [this] {
        // Result and notices are taken over before finishEvent(), since whoever handles the
        // completion reads them from this event and may delete it.
        m_succeeded = m_download->succeeded();
        addNotices(m_download->notices());
        finishEvent();
    });
    m_download->start();
}

void MLocalDeleteEvent::postDelete(const QString &target, bool folder)
{
    Mftp::QStringHash parameters;
    parameters.insert(folder ? QStringLiteral("dlDir") : QStringLiteral("dl"),
                      QStringLiteral("true"));
    // The service's echo of this delete is swallowed.
    m_busyRemote = m_context->toRemotePath(target);
    // Marked before the request is sent, so that the echo cannot arrive ahead of the mark.
    if (m_context->ignoreList)
        m_context->ignoreList->addBusyPath(m_busyRemote, BusyRemoteDelete);
    const QString address = m_context->toRemotePath(target);
    MLOG_TRACE(localDeleteEventLog, QStringLiteral("Starting delete of %1").arg(address));
    m_cancel =
        m_context->stub->post_and_process(address,
                                          bound([this, folder, target](const QByteArray &reply,
                                                                       const Error &error) {
                                              completed(reply, error, folder, target);
                                          }),
                                          parameters);
}

void MLocalDeleteEvent::completed(const QByteArray &reply,
                                  Error error,
                                  bool folder,
                                  const QString &target)
{
    // Released first, whatever the outcome: the next piece's postDelete() overwrites m_busyRemote,
    // and a mark still standing then could no longer be found to expire.
    releaseBusyPath();
    // A reply without a transport error is not enough. Turning an unconfirmed one into an error
    // here keeps the row or cached folder, because the cleanup below requires NoError.
    if (error.type() == Error::NoError && !confirmsDelete(reply, folder))
        error = Error(Error::Incomplete,
                      folder ? QStringLiteral("Folder was not deleted")
                             : QStringLiteral("File was not deleted"));
    // Failures in this local cleanup are only logged; the event's result depends on what the
    // service confirmed.
    if (error.type() == Error::NoError && m_context && m_context->database) {
        if (folder) {
            if (!m_context->folderCache || !m_context->folderCache->removeFolder(target))
                MLOG_ERROR(localDeleteEventLog,
                           QStringLiteral("Unable to delete path from cache after local delete "
                                          "event %1")
                               .arg(target));
        } else {
            const MSyncFile file = m_context->database->getFileByLocalPath(target);
            if (!file.isValid())
                MLOG_ERROR(localDeleteEventLog,
                           QStringLiteral("invalid file in completed delte %1").arg(target));
            else if (!m_context->database->deleteFile(file))
                MLOG_ERROR(localDeleteEventLog,
                           QStringLiteral("unable to delete file in completed delete %1")
                               .arg(target));
        }
    }
    if (error.type() != Error::NoError)
        MLOG_WARN(localDeleteEventLog, QStringLiteral("%1: %2").arg(text(), error.message()));
    // A failed piece does not stop the others, but it sticks. Example: pieces ending good, bad,
    // good leave m_pieceFailed true, and restoreUnseen() then reports failure even if the restore
    // succeeds.
    if (m_piecewise)
        m_pieceFailed = m_pieceFailed || error.type() != Error::NoError;
    else
        m_succeeded = error.type() == Error::NoError;
    // m_checksTaken is set once folderListed() has recorded the versions it saw. Without that
    // record, as when the service answered the first listing with "does not exist", there is
    // nothing to compare a second listing with.
    if (folder && m_checksTaken && error.type() == Error::NoError) {
        listFolder(target, &MLocalDeleteEvent::afterDeleteListed);
        return;
    }
    continueAfterDelete();
}

// Reached directly after a file or a failed folder delete, and otherwise once the second listing
// and its put-backs are through. In piecewise mode deleteNextSeen() takes the next part, or starts
// the restore when none is left.
void MLocalDeleteEvent::continueAfterDelete()
{
    if (m_piecewise)
        deleteNextSeen();
    else
        finishEvent();
}

void MLocalDeleteEvent::releaseBusyPath()
{
    if (!m_busyRemote.isEmpty() && m_context && m_context->ignoreList)
        m_context->ignoreList->expireBusyPath(m_busyRemote, BusyRemoteDelete);
    // Clearing the path makes a second call do nothing, which both abortEvent() and completed()
    // rely on.
    m_busyRemote.clear();
}

void MLocalDeleteEvent::finishEvent()
{
    emit eventCompleted();
}

} // namespace MSync
