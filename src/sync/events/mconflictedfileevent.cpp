/*
 * Decides whether a file reported as conflicting really differs from the server's version, and
 * ends the event there when it does not. start() settles which server values to compare with and
 * launches a checksum of the local file; checksumCompleted() then either lets recordMatch() write
 * the database row or passes on to startHandlingConflict(). setRemoteFile() has to come before
 * start(), which reads the values it stores. Success and failure found along this path are
 * reported through finish(), while abortEvent() stops whichever step currently holds a pointer or
 * connection.
 */
#include "sync/events/mconflictedfileevent.h"

#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "mftp/stub.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/syncpaths.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/conflicteventlog.h"
#include "sync/events/mchecksumevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/muploadevent.h"

#include <QDateTime>
#include <QtDebug>

namespace MSync {

// The conflict path set here is only the first candidate; takeFreeName() moves it on while that
// name is taken.
MConflictedFileEvent::MConflictedFileEvent(const QString &remotePath, QObject *parent)
    : MAbstractEvent(QStringLiteral("MConflictedFileEvent"), parent)
    , m_remotePath(remotePath)
    , m_conflictPath(conflicted_path(remotePath))
{}

MConflictedFileEvent::~MConflictedFileEvent()
{
    // A checksum still held was never handed to its own end (see abortEvent).
    delete m_checksumEvent;
}

// A field left at -1, or an empty checksum, counts as not supplied. start() then turns to the
// database row.
void MConflictedFileEvent::setRemoteFile(const RemoteFileState &file)
{
    m_expectedChecksum = file.checksum;
    m_remoteSize = file.size;
    m_remoteModified = file.modified;
    m_remoteCreated = file.created;
    m_remoteRevision = file.revision;
}

QString MConflictedFileEvent::text() const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
    // mistaken for a placeholder.
    return QStringLiteral("CONFFE %1 - %2").arg(m_remotePath, m_expectedChecksum);
}

void MConflictedFileEvent::finish(bool ok)
{
    // Set before completion is announced, so that a listener calling succeeded() reads the final
    // result.
    m_succeeded = ok;
    completeLater();
}

bool MConflictedFileEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    const QString localPath = toLocalPath(m_remotePath);
    // Failures from here on still return true: the event did start, and its outcome arrives
    // through completion. Only a second start returns false.
    if (!checkLocalForm(conflictLog, m_remotePath, localPath)) {
        finish(false);
        return true;
    }
    m_localFile = QFileInfo(localPath);
    const QString path = m_localFile.absoluteFilePath();
    // One missing value replaces all four, so that they describe a single version: with a checksum
    // and size given but created at -1, the given checksum and size are dropped for the row's. The
    // revision is not filled in and may stay -1.
    if (m_expectedChecksum.isEmpty() || m_remoteSize == -1 || m_remoteModified == -1
        || m_remoteCreated == -1) {
        const MSyncFile row = m_context->database->getFileByLocalPath(path);
        if (!row.isValid()) {
            MLOG_WARN(conflictLog,
                      QStringLiteral("unable to deduce intended checksum: %1").arg(path));
            finish(false);
            return true;
        }
        m_expectedChecksum = row.checksum();
        m_remoteSize = row.localSize();
        m_remoteModified = row.modified();
        m_remoteCreated = row.created();
    }
    // Not a child: after an abort it runs to its end and deletes itself.
    m_checksumEvent = new MChecksumEvent(m_localFile, m_expectedChecksum);
    connect(m_checksumEvent,
            &MAbstractEvent::eventCompleted,
            this,
            &MConflictedFileEvent::checksumCompleted);
    m_checksumEvent->start();
    return true;
}

void MConflictedFileEvent::checksumCompleted()
{
    MChecksumEvent *checksum = m_checksumEvent;
    // Cleared at once so that neither the destructor nor abortEvent() touches an object already
    // due for deletion. A call that finds it null has nothing to handle.
    m_checksumEvent = nullptr;
    if (!checksum)
        return;
    MLOG_TRACE(conflictLog, QStringLiteral("Checksum completed %1").arg(checksum->text()));
    const bool computed = checksum->succeeded();
    const QString sum = checksum->checksum();
    checksum->deleteLater();
    if (isAborted()) {
        qDebug().noquote() << QStringLiteral("aborting") << text();
        finish(false);
        return;
    }
    // The checksum event compared without regard to letter case; so does this.
    if (computed && sum.compare(m_expectedChecksum, Qt::CaseInsensitive) == 0) {
        recordMatch();
        return;
    }
    // Reached on a mismatch and also when no checksum could be computed. A file that has vanished
    // meanwhile fails the event instead of entering conflict handling.
    if (!path_exists(m_localFile.absoluteFilePath())) {
        MLOG_WARN(conflictLog,
                  QStringLiteral("File no longer exists %1").arg(m_localFile.absoluteFilePath()));
        finish(false);
        return;
    }
    MLOG_TRACE(conflictLog, QStringLiteral("No checksum match! Real conflict"));
    startHandlingConflict();
}

void MConflictedFileEvent::recordMatch()
{
    const QString path = m_localFile.absoluteFilePath();
    // Read afresh rather than from m_localFile, which was set up before the checksum ran and may
    // hold cached values. The time is kept in whole seconds.
    const QFileInfo now = file_info_any_normalization(path);
    const qint64 modified = now.lastModified().toSecsSinceEpoch();
    const qint64 size = file_size(now);
    MSyncFile row = m_context->database->getFileByLocalPath(path);
    if (row.isValid()) {
        MLOG_TRACE(conflictLog,
                   QStringLiteral("Checksum match! Just update locally %1")
                       .arg(QStringLiteral("%1 - %2 - S: %3 - %4 - M: %5 - %6")
                                .arg(m_expectedChecksum, path)
                                .arg(m_remoteSize)
                                .arg(row.localSize())
                                .arg(modified)
                                .arg(row.modified())));
        row.setModified(modified);
        row.setChecksum(m_expectedChecksum);
        row.setLocalSize(size);
        // Both sides hold these very bytes.
        row.setRemoteSize(size);
        // With -1 the row keeps the revision it has; a new row below gets 0 instead.
        if (m_remoteRevision != -1)
            row.setRevision(qint32(m_remoteRevision));
        row.setState(UpdatedFileState);
        finish(m_context->database->updateFile(row));
        return;
    }
    MSyncFile made(m_localFile);
    made.setLocalPath(path);
    made.setRemotePath(sync_path_join(m_context->data->local, m_context->data->remote, path));
    made.setState(UpdatedFileState);
    made.setChecksum(m_expectedChecksum);
    made.setModified(modified);
    made.setCreated(file_creation_time(path));
    made.setLocalSize(size);
    made.setRemoteSize(size);
    made.setFolderId(m_context->folderCache->parentFolderId(path));
    made.setRevision(m_remoteRevision == -1 ? 0 : qint32(m_remoteRevision));
    if (!m_context->database->insertFile(made)) {
        MLOG_TRACE(conflictLog, QStringLiteral("unable to insert identical file %1").arg(text()));
        finish(false);
        return;
    }
    finish(true);
}

bool MConflictedFileEvent::abortEvent()
{
    setAborted();
    if (m_checksumEvent) {
        // The checksum notices the abort after its next block; it then
        // deletes itself, whether this event still exists or not.
        MChecksumEvent *checksum = m_checksumEvent;
        m_checksumEvent = nullptr;
        // Detached before the abort below, so the checksum's completion cannot come back into
        // checksumCompleted().
        disconnect(checksum, nullptr, this, nullptr);
        // The checksum is its own context object and the lambda captures nothing of this event, so
        // the cleanup still works after this event is destroyed.
        connect(checksum, &MAbstractEvent::eventCompleted, checksum, [checksum] {
            qDebug().noquote() << QStringLiteral("IT HAPPENED") << checksum->text();
            checksum->deleteLater();
        });
        qDebug().noquote() << QStringLiteral("not waiting for active checksum") << text();
        checksum->abortEvent();
        return true;
    }
    if (m_uploadEvent) {
        qDebug().noquote() << QStringLiteral("waiting for upload abort") << text();
        return m_uploadEvent->abortEvent();
    }
    if (m_downloadEvent)
        return m_downloadEvent->abortEvent();
    // A name asked of the service or a copy posted and not reported: their
    // answer no longer reaches this event.
    if (m_nameCheck)
        m_nameCheck->cancel();
    m_nameCheck.reset();
    // Only the report is cut off; the posted copy itself is not cancelled. If no copy was sent,
    // the connection is empty and this does nothing.
    disconnect(m_copyConnection);
    return true;
}

} // namespace MSync
