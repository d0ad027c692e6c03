// The sync manager's questions of a notification's version: whether it is
// the engine's own echo learned, a version the row holds already or an
// older one, one this computer's upload replaced, and whether the local
// file is to be kept beside it.

#include "foundation/log/logger.h"
#include "foundation/uuid.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"

#include <QFileInfo>

namespace MSync {

namespace {

// The remote intake's logger: these lines are of its notifications.
const Log::LoggerRef syncManagerVersionsLog("MSMW");

} // namespace

// The service answers an upload without the revision it made; the echo of
// the upload carries it, and its uuid names the version as a notification
// of another device's names the version a download takes in. The row learns
// them only while it still holds those bytes, and never goes back to an
// older one: a notification sent again, of a version from here or before
// it, is then no newer than the row's.
MUuid MSyncManager::learnRevision(const MNote::MNotification &note)
{
    if (!m_context->database)
        return MUuid();
    MSyncFile row =
        m_context->database->getFileByLocalPath(m_context->toLocalPath(changedPath(note)));
    const MUuid before = row.isValid() ? row.uuid() : MUuid();
    if (!row.isValid() || row.state() != UpdatedFileState || note.md5().isEmpty()
        || row.checksum().compare(note.md5(), Qt::CaseInsensitive) != 0)
        return before;
    const bool newerRevision = note.revision() > 0 && note.revision() > row.revision();
    const bool newerUuid =
        !note.uuid().isNull()
        && (before.isNull() || uuid_timestamp_msecs(note.uuid()) > uuid_timestamp_msecs(before));
    if (!newerRevision && !newerUuid)
        return before;
    // An echo newer than the row's version names the service's number of
    // the bytes the row holds, below the one the upload guessed too: the
    // file moved away at the service meanwhile, the upload made a new one.
    if (newerRevision || (newerUuid && note.revision() > 0))
        row.setRevision(note.revision());
    if (newerUuid)
        row.setUuid(note.uuid());
    if (!m_context->database->updateFile(row))
        MLOG_WARN(syncManagerVersionsLog,
                  QStringLiteral("Unable to record revision %1 of %2")
                      .arg(note.revision())
                      .arg(row.localPath()));
    return before;
}

// After an outage the service may send a change the engine took in before
// it once more (the file's version from before, next to the newer one). A
// notification whose revision is below the row's, or the row's with its
// checksum, is that past: settled as it is, never a conflict. So is one of
// the row's bytes stored again after a delete of the path or its folder that
// is still on its way here: that delete keeps the file.
bool MSyncManager::isPastVersion(const MNote::MNotification &note) const
{
    if ((note.revision() < 1 && m_remoteDeletes.isEmpty()) || !m_context->database)
        return false;
    const QString path = changedPath(note);
    const MSyncFile row = m_context->database->getFileByLocalPath(m_context->toLocalPath(path));
    if (!row.isValid() || row.state() != UpdatedFileState)
        return false;
    const bool sameBytes =
        !note.md5().isEmpty() && row.checksum().compare(note.md5(), Qt::CaseInsensitive) == 0;
    if (sameBytes && m_remoteDeletes.deletedBetween(path, row.uuid(), note.uuid())) {
        // The bytes here, stored again after a delete still on its way:
        // that delete keeps the file, as it keeps an upload stored after
        // it, and there is nothing to fetch.
        MLOG_DEBUG(syncManagerVersionsLog,
                   QStringLiteral("Made again at the service after its delete: %1")
                       .arg(note.describe()));
        m_context->ignoreList->noteStoredAgain(path, note.uuid());
        return true;
    }
    if (note.revision() < 1 || row.revision() < 1)
        return false;
    const bool past =
        note.revision() < row.revision() || (note.revision() == row.revision() && sameBytes);
    if (past)
        MLOG_DEBUG(syncManagerVersionsLog,
                   QStringLiteral("Past version (revision %1 here): %2")
                       .arg(row.revision())
                       .arg(note.describe()));
    return past;
}

// Fetching such a version would only write the same bytes over the file,
// and the landing would make the user's next save look like one made
// without seeing it (keepsDownloadedVersion): a conflict copy of the user's
// own bytes.
bool MSyncManager::holdsNoticedBytes(const MNote::MNotification &note)
{
    if (note.subtype() == MNote::Copy || note.md5().isEmpty() || !m_context->database)
        return false;
    const QString local = m_context->toLocalPath(changedPath(note));
    if (local.isEmpty())
        return false;
    const MSyncFile row = m_context->database->getFileByLocalPath(local);
    const QFileInfo info(local);
    if (!row.isValid() || row.state() != UpdatedFileState
        || row.checksum().compare(note.md5(), Qt::CaseInsensitive) != 0 || !info.isFile()
        || info.isSymLink() || row.isChangedOnDisk(info))
        return false;
    // An event still to run may change the file first (a download of an
    // earlier version, an upload): the version then is to be fetched.
    if (m_queue->hasQueued() || m_queue->runningCovers(local) || m_queue->isUploading(local))
        return false;
    MLOG_DEBUG(syncManagerVersionsLog,
               QStringLiteral("The bytes here already: %1").arg(note.describe()));
    learnRevision(note);
    return true;
}

bool MSyncManager::isReplacedByOwnUpload(const MNote::MNotification &note) const
{
    const QString path = changedPath(note);
    const MIgnoreList &ignore = *m_context->ignoreList;
    if (!ignore.uploadStoredAfter(path, note.uuid()))
        return false;
    // The push channel may send a notification it sent before (after an
    // outage): one no newer than the version the row held before the upload
    // is that, not an edit made meanwhile. Once the echo is taken the row
    // holds the upload's own version; the echo's record keeps the one before.
    MUuid before;
    if (ignore.awaitsUploadEcho(path)) {
        const MSyncFile row =
            m_context->database
                ? m_context->database->getFileByLocalPath(m_context->toLocalPath(path))
                : MSyncFile();
        before = row.isValid() ? row.uuid() : MUuid();
    } else {
        before = ignore.versionBeforeEcho(path);
    }
    return before.isNull() || note.uuid().isNull()
           || uuid_timestamp_msecs(note.uuid()) > uuid_timestamp_msecs(before);
}

// Another device's new version of a file replaces the local one only when
// the local one is on the service already, before it. One that comes while
// the engine's own upload of the path still awaits its echo was stored
// before that upload, and so was one whose uuid is older than the echo's
// (the push channel does not always keep the service's order when two
// uploads cross there within milliseconds): the upload lands over it. And
// a local edit not uploaded yet (the running upload's file changed again,
// or no upload has taken it) is not on the service at all. Either way the
// conflict keeps both versions.
bool MSyncManager::keepsLocalVersion(const MNote::MNotification &note) const
{
    if (note.subtype() == MNote::Copy)
        return false;
    const QString local = m_context->toLocalPath(note.from());
    if (local.isEmpty())
        return false;
    const QFileInfo info(local);
    if (!info.isFile() || info.isSymLink())
        return false;
    if (m_context->ignoreList->awaitsUploadEcho(note.from()) || isReplacedByOwnUpload(note)
        || m_queue->isUploading(local)) {
        MLOG_DEBUG(syncManagerVersionsLog,
                   QStringLiteral("Own upload of the path pending, both versions kept: %1")
                       .arg(note.describe()));
        return true;
    }
    // The running upload sent what the disk holds, and its echo came older
    // than this: the service has the local version, and then the newer one.
    // A confirmation's upload too (the first one after a start sends the
    // edits made while the program was stopped): the row learns the sent
    // version only when that upload ends.
    if (m_queue->uploadHoldsAsTaken(local))
        return false;
    const MSyncFile row =
        m_context->database ? m_context->database->getFileByLocalPath(local) : MSyncFile();
    // A file the database does not know is the user's, not uploaded yet; a
    // row of a download that never finished describes the service's version.
    if (row.isValid()
        && (row.state() == DownloadingFileState || row.state() == CopyingFileState
            || !row.isChangedOnDisk(info)))
        return false;
    MLOG_DEBUG(syncManagerVersionsLog,
               QStringLiteral("Local edit not uploaded, both versions kept: %1")
                   .arg(note.describe()));
    return true;
}

} // namespace MSync
