/*
 * Carries a rename or move made on this computer to the service and lets the stored state follow
 * the answer. start() computes the remote paths and queues startMoving(), which sends the request,
 * replaces it with an upload, or ends the event as failed. The reply reaches moveReply(), which
 * renames a folder in the cache or completes a file's row, and may chain a download of the version
 * that moved. These routes meet in finishEvent(), which moves shares if m_succeeded is true by
 * then and emits eventCompleted once.
 */
#include "sync/events/mlocalmoveevent.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "mftp/xml/folder.h"
#include "mftp/xml/xmlinput.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/movesharedfolders.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"

#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamReader>

#include <utility>

namespace MSync {

namespace {

const Log::LoggerRef localMoveEventLog("MMVE");

// One letter per path for the "dest exists" log line. There "[n] [e]" means the source is gone and
// the target is there, so it was the target row's Updated state that stopped the move.
const char *existsFlag(const QString &path)
{
    return path_exists(path) ? "e" : "n";
}

// The path the service's answer names: the folder's or the file's.
QString returnedPath(const QByteArray &reply, bool folder)
{
    QXmlStreamReader reader;
    // The reader has to hold the reply before Folder or File is built from it, since both take
    // their fields from the reader.
    Mftp::setReplyBody(reader, reply);
    if (folder)
        return Mftp::Folder(reader).abspath;
    return Mftp::File(reader).abspath;
}

} // namespace

// The remote paths stay empty until prepare() fills them. m_succeeded starts as false, so a path
// that finishes early reports failure without having to say so.
MLocalMoveEvent::MLocalMoveEvent(const QString &oldPath,
                                 const QString &newPath,
                                 bool isFolder,
                                 QObject *parent)
    : MAbstractEvent(QStringLiteral("MLocalMoveEvent"), parent)
    , m_oldPath(oldPath)
    , m_newPath(newPath)
    , m_isFolder(isFolder)
{}

// The upload is created without a parent, so an event destroyed while it runs has to delete it
// here. After a normal end uploadEventCompleted() has cleared the pointer. The download has this
// event as its parent and goes with it.
MLocalMoveEvent::~MLocalMoveEvent()
{
    if (m_upload)
        delete m_upload.data();
}

// Both outcomes are queued, so the work begins from the event loop and not inside this call. A
// second call returns false and queues nothing.
bool MLocalMoveEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    prepare();
    if (mayStart()) {
        QMetaObject::invokeMethod(this, "startMoving", Qt::QueuedConnection);
    } else {
        m_succeeded = false;
        QMetaObject::invokeMethod(this, "finishEvent", Qt::QueuedConnection);
    }
    return true;
}

// Stops whichever stage is under way: the request, the inner upload or the download. It emits
// nothing itself, and if the queued startMoving() has not run yet, that returns at once without
// finishing the event.
bool MLocalMoveEvent::abortEvent()
{
    MLOG_TRACE(localMoveEventLog, QStringLiteral("Aborting"));
    setAborted();
    if (m_upload)
        m_upload->abortEvent();
    if (m_download)
        m_download->abortEvent();
    if (m_cancel)
        m_cancel->cancel();
    return true;
}

QString MLocalMoveEvent::text() const
{
    return QStringLiteral("Local Move %1 >> %2").arg(m_oldPath, m_newPath);
}

bool MLocalMoveEvent::covers(const QString &path) const
{
    return path == m_newPath || is_path_inside(m_newPath, path);
}

// Both halves have to match: for a move of /s/a to /s/b the pair /s/a/x, /s/b/x is below it, but
// /s/a/x, /s/c/x is not.
bool MLocalMoveEvent::isBelowPair(const QString &a, const QString &b) const
{
    return is_path_inside(m_oldPath, a) && is_path_inside(m_newPath, b);
}

bool MLocalMoveEvent::isAbovePair(const QString &a, const QString &b) const
{
    return is_path_inside(a, m_oldPath) && is_path_inside(b, m_newPath);
}

// Without a context both remote paths stay empty, and startMoving() ends the event on its first
// check.
void MLocalMoveEvent::prepare()
{
    // The state record's checked mapping: a path outside the sync folder
    // (or with a "." or ".." section) has no remote form, and the move then
    // fails at its start.
    if (!m_context)
        return;
    m_oldRemote = m_context->toRemotePath(m_oldPath);
    m_newRemote = m_context->toRemotePath(m_newPath);
}

// The checks run from general to particular: usable paths, a clash of names, then the folder or
// file case by what the cache, the database and the disk hold. Each branch must lead to exactly
// one of finishEvent(), sendMove() or an inner upload, or the event would never complete.
void MLocalMoveEvent::startMoving()
{
    if (isAborted())
        return;
    if (!m_context || !m_context->database || !m_context->folderCache || m_oldRemote.isEmpty()
        || m_newRemote.isEmpty()) {
        MLOG_ERROR(localMoveEventLog,
                   QStringLiteral("No remote form for move %1 >> %2").arg(m_oldPath, m_newPath));
        finishEvent();
        return;
    }
    // The new name became the second of a pair the service takes for one
    // after the move was taken in: sent, the move would land on the item
    // the first names. Nothing is sent; the old name and its row stay for
    // the next confirmation of the tree, and the new one here.
    const bool caseOnly = m_oldPath.compare(m_newPath, Qt::CaseInsensitive) == 0;
    // A rename such as "a.txt" to "A.txt" differs from its own old name by letter case alone, so
    // the pair check would be comparing the item with itself; it is skipped.
    if (!caseOnly && keep_out_case_twin(*m_context, m_newPath)) {
        MLOG_WARN(localMoveEventLog,
                  QStringLiteral("Not moved at the service: %1 >> %2, another item there has "
                                 "that name")
                      .arg(m_oldPath, m_newPath));
        finishEvent();
        return;
    }
    if (m_isFolder) {
        // A folder is known by the cache alone; there is no upload to fall back on as there is for
        // a file, so an unknown one fails.
        if (!m_context->folderCache->folderByPath(m_oldPath).isValid()) {
            MLOG_ERROR(localMoveEventLog,
                       QStringLiteral("No such folder for rename %1 to %2")
                           .arg(m_oldPath, m_newPath));
            finishEvent();
            return;
        }
        sendMove();
        return;
    }
    auto &database = *m_context->database;
    MSyncFile oldRow = database.getFileByLocalPath(m_oldPath);
    if (!oldRow.isValid()) {
        // With no row to move, an upload makes sense only if the disk shows a finished move:
        // source gone, target there. Any other combination is reported as failed.
        if (path_exists(m_oldPath) || !path_exists(m_newPath)) {
            MLOG_ERROR(localMoveEventLog,
                       QStringLiteral("No such file for rename %1 to %2")
                           .arg(m_oldPath, m_newPath));
            finishEvent();
            return;
        }
        MLOG_TRACE(localMoveEventLog,
                   QStringLiteral("Invalid rename. U. Do upload %1").arg(m_newPath));
        uploadInstead(m_newPath);
        return;
    }
    // A move overtaken on disk: its destination is gone again and a file
    // lies at its source (an editor's "~" backup, the file written anew and
    // the backup deleted, twice in quick succession). Sent now, it would take
    // the service's copy of the source away, and the delete of the
    // destination after it would end it: what lies at the source is uploaded
    // instead, and the destination's delete is its own event.
    const QFileInfo source(m_oldPath);
    // isFile() follows links, so a link to a file has to be ruled out separately. A change of
    // letter case is left out because both names may reach the same file on a disk that ignores
    // case.
    if (!caseOnly && source.isFile() && !source.isSymLink() && path_is_absent(m_newPath)) {
        MLOG_INFO(localMoveEventLog,
                  QStringLiteral("Move %1 >> %2 overtaken: %2 is gone, %1 is uploaded")
                      .arg(m_oldPath, m_newPath));
        uploadInstead(m_oldPath);
        return;
    }
    const MSyncFile newRow = database.getFileByLocalPath(m_newPath);
    if (!newRow.isValid() || caseOnly) {
        // The row is marked as moving and stored before the request leaves. A failed store is only
        // logged, because completeFileMove() reads the row again and begins the move there if its
        // state is not MovingFileState.
        oldRow.beginMove(QFileInfo(m_newPath));
        if (!database.updateFile(oldRow))
            MLOG_ERROR(localMoveEventLog,
                       QStringLiteral("Unable to update folder after setrename"));
        sendMove();
        return;
    }
    // The target has a row of its own here. The move is given up when the source still exists (two
    // names exchanged, for instance), when the target is gone, or when the target's row is in the
    // Updated state.
    if (path_exists(m_oldPath) || !path_exists(m_newPath) || newRow.state() == UpdatedFileState) {
        m_succeeded = false;
        MLOG_ERROR(localMoveEventLog,
                   QStringLiteral("dest exists for move %1 >> %2 [%3] [%4]")
                       .arg(m_oldPath,
                            m_newPath,
                            QLatin1String(existsFlag(m_oldPath)),
                            QLatin1String(existsFlag(m_newPath))));
        // Set before the upload starts, because uploadEventCompleted() reads it to keep the result
        // false even when the upload succeeds.
        m_targetTaken = true;
        // Finishes at once only if neither path holds a file; otherwise the upload's completion
        // finishes the event.
        if (!uploadWhatIsThere())
            finishEvent();
        return;
    }
    // What remains is a source that is gone and a target that is there with a row not yet up to
    // date. The old row is dropped and the target is uploaded under its own name.
    if (!database.deleteFile(oldRow))
        MLOG_WARN(localMoveEventLog, QStringLiteral("unable to remove file"));
    MLOG_TRACE(localMoveEventLog, QStringLiteral("Invalid rename. D. Do upload %1").arg(m_newPath));
    uploadInstead(m_newPath);
}

// The two paths are marked busy before the request leaves, and moveReply() expires the marks for a
// refusal as well as for a success. The returned handle is kept so that abortEvent() can cancel
// the request.
void MLocalMoveEvent::sendMove()
{
    if (m_context->ignoreList)
        m_context->ignoreList->addBusyPaths(m_oldRemote, m_newRemote);
    const QString action = m_isFolder ? QStringLiteral("mvDir") : QStringLiteral("mv");
    m_cancel = m_context->stub->post_and_process(m_oldRemote,
                                                 bound([this](const QByteArray &reply,
                                                              const Error &error) {
                                                     moveReply(reply, error);
                                                 }),
                                                 {{action, m_newRemote}});
}

// Hands the event over to an upload of one path, whose result uploadEventCompleted() takes as the
// event's own. The signal is connected before start(), so that a completion cannot be missed.
void MLocalMoveEvent::uploadInstead(const QString &path)
{
    // What lies there came to the name whole: a row there that looks
    // unchanged may describe another file of the same size and time.
    m_upload = new MUploadEvent(path, UploadOffer::Arrived);
    connect(m_upload.data(),
            &MAbstractEvent::eventCompleted,
            this,
            &MLocalMoveEvent::uploadEventCompleted);
    m_upload->start();
}

bool MLocalMoveEvent::uploadWhatIsThere()
{
    QStringList files;
    // The target comes first. After an exchange of two names both paths are files, so the target
    // goes to the constructor and the source is added to the same upload; links are left out.
    for (const QString &path : {m_newPath, m_oldPath}) {
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink())
            files << path;
    }
    if (files.isEmpty())
        return false;
    MLOG_TRACE(localMoveEventLog,
               QStringLiteral("Uploading what lies at %1").arg(files.join(QLatin1String(", "))));
    m_upload = new MUploadEvent(files.first(), true);
    for (int i = 1; i < files.size(); ++i)
        m_upload->addFile(files.at(i));
    connect(m_upload.data(),
            &MAbstractEvent::eventCompleted,
            this,
            &MLocalMoveEvent::uploadEventCompleted);
    m_upload->start();
    return true;
}

// The error is taken by value because a reply that reports none can still be turned into a failure
// here.
void MLocalMoveEvent::moveReply(const QByteArray &reply, Error error)
{
    if (m_context && m_context->ignoreList)
        m_context->ignoreList->expireBusyPaths(m_oldRemote, m_newRemote);
    if (error.type() == Error::NoError) {
        const QString returned = returnedPath(reply, m_isFolder);
        // The comparison is exact, letter case included. If "/d/a.txt" was asked for and the
        // service answers "/d/a (1).txt", the move counts as failed and neither the row nor the
        // cache follows it.
        if (returned != m_newRemote)
            error =
                Error(Error::InvalidState,
                      (m_isFolder ? QStringLiteral("The returned folder-path ")
                                  : QStringLiteral("The returned file-path "))
                          + returned + QStringLiteral(" is not the expected path ") + m_newRemote);
    }
    MLOG_TRACE(localMoveEventLog,
               QStringLiteral("completed_move %1 %2 %3")
                   .arg(m_oldPath,
                        m_newPath,
                        error.type() == Error::NoError ? QStringLiteral("OK") : error.toString()));
    m_succeeded = error.type() == Error::NoError;
    // Done only after a success, since until then the old name is still taken at the service.
    if (m_succeeded && m_context->manager)
        m_context->manager->takeFreedTwins(m_oldPath);
    if (m_succeeded && m_isFolder) {
        auto &cache = *m_context->folderCache;
        if (cache.hasFolder(m_oldPath)) {
            // A failure in the cache is only logged: the result follows the service, where the
            // folder has already moved, and the notice is added either way.
            if (!cache.renameFolder(m_oldPath, m_newPath, m_newRemote))
                MLOG_ERROR(localMoveEventLog,
                           QStringLiteral("Failed to doRename %1 >> %2").arg(m_oldPath, m_newPath));
        } else {
            MLOG_ERROR(localMoveEventLog,
                       QStringLiteral("No such folder to rename %1").arg(m_oldPath));
        }
        addNotice(SyncNotice(5, 1, ChangeOrigin()));
    } else if (m_succeeded) {
        // Three outcomes meet here. True means a download is running and will finish the event;
        // false with m_finished set means the row was lost and the event has already ended;
        // otherwise the code goes on to the common end below, with m_succeeded cleared if the row
        // could not be stored.
        if (completeFileMove(reply) || m_finished)
            return;
    } else {
        MLOG_TRACE(localMoveEventLog,
                   QStringLiteral("Move failed %1 >> %2 : %3")
                       .arg(m_oldPath, m_newPath, error.toString()));
        if (error.type() == Error::AuthenticationError) {
            MLOG_TRACE(localMoveEventLog, QStringLiteral("Authentication error!"));
            setAuthError();
        }
    }
    // Reached after a refusal as well as a success, and before eventCompleted is emitted.
    shell_notify_path_changed(m_newPath);
    finishEvent();
}

bool MLocalMoveEvent::completeFileMove(const QByteArray &reply)
{
    auto &database = *m_context->database;
    // Read again instead of being kept from startMoving(), since the row may have changed or gone
    // while the request was under way.
    MSyncFile row = database.getFileByLocalPath(m_oldPath);
    if (!row.isValid()) {
        MLOG_ERROR(localMoveEventLog,
                   QStringLiteral("No such file for completed rename %1 to $2").arg(m_oldPath));
        m_succeeded = false;
        finishEvent();
        return false;
    }
    if (row.state() != MovingFileState)
        row.beginMove(QFileInfo(m_newPath));
    // The remote path and the folder id are set on the same row and stored with one update. A
    // parent id of 0 or less leaves the folder id as it was.
    row.completeMove(m_newRemote);
    // A move into another folder files the row there.
    if (const qint64 folder = m_context->folderCache->parentFolderId(m_newPath); folder > 0)
        row.setFolderId(folder);
    if (!database.updateFile(row)) {
        MLOG_ERROR(localMoveEventLog,
                   QStringLiteral(
                       "Unable to update file on rename completed. Triggering full confirm..."));
        m_succeeded = false;
        return false;
    }
    // The service moved the version it held: another device's edit made
    // before the move that this computer had not taken in yet (its download
    // found the file gone from the old path) moved with it.
    QXmlStreamReader reader;
    Mftp::setReplyBody(reader, reply);
    const Mftp::Revision moved = Mftp::File(reader).currentRevision();
    // A download starts only if the reply names a revision with a checksum and the row is up to
    // date with another one. "AB12" and "ab12" count as equal, and an unreadable reply or an empty
    // checksum means no download.
    if (reader.hasError() || moved.number < 1 || moved.md5.isEmpty() || row.checksum().isEmpty()
        || row.state() != UpdatedFileState
        || moved.md5.compare(row.checksum(), Qt::CaseInsensitive) == 0)
        return false;
    downloadMovedVersion(row, moved);
    return true;
}

void MLocalMoveEvent::downloadMovedVersion(const MSyncFile &row, const Mftp::Revision &moved)
{
    MLOG_INFO(localMoveEventLog,
              QStringLiteral("The service moved another version (%1, here %2): downloaded at %3")
                  .arg(moved.md5, row.checksum(), m_newPath));
    SyncManagerMessage::SyncFile file = MDownloadEvent::fileOf(moved, m_newPath, m_newRemote);
    file.id = qint32(row.id());
    file.folderid = qint32(row.folderId());
    m_download = new MDownloadEvent(file, this);
    // The download's own result is not taken over: m_succeeded stays true from the reply, because
    // the move itself has been done.
    connect(m_download.data(), &MAbstractEvent::eventCompleted, this, [this] {
        addNotices(m_download->notices());
        shell_notify_path_changed(m_newPath);
        finishEvent();
    });
    m_download->start();
}

void MLocalMoveEvent::uploadEventCompleted()
{
    // On a direct call sender() is null and would equal a cleared m_upload, so the pointer is
    // tested as well.
    if (sender() != m_upload.data() || !m_upload) {
        MLOG_ERROR(localMoveEventLog, QStringLiteral("Invalid sender in uploadEventCompleted"));
        return;
    }
    m_succeeded = m_upload->succeeded() && !m_targetTaken;
    addNotices(m_upload->notices());
    // This slot runs inside the upload's own signal, so the object must outlive the call: it is
    // deleted later, and clearing the pointer leaves nothing for the destructor.
    m_upload->deleteLater();
    m_upload.clear();
    finishEvent();
}

// The first call finds m_finished false and goes on, a later one returns. Shares move before the
// signal, so listeners find them at the new path.
void MLocalMoveEvent::finishEvent()
{
    if (std::exchange(m_finished, true))
        return;
    if (m_succeeded)
        moveShares();
    emit eventCompleted();
}

void MLocalMoveEvent::moveShares()
{
    if (!m_context || !m_context->sharedFolders)
        return;
    SharedFolderManager &shares = *m_context->sharedFolders;
    // The dotfile has to lie at the new path already while the share is still registered under the
    // old one. If so, the folder itself is the share and the ones below it are not looked up here.
    if (shares.has_share_dotfile(m_newPath) && shares.isSharedFolder(m_oldPath)) {
        if (!shares.moveSharedFolder(m_oldPath, m_newPath))
            MLOG_ERROR(localMoveEventLog,
                       QStringLiteral("Unable to move shared folder.... WTF?!?!?"));
        return;
    }
    QStringList below;
    // This list only gives the count for the log; moveSharesUnder() finds the shares it moves by
    // itself.
    if (shares.sharesUnder(m_oldPath, below))
        MLOG_TRACE(localMoveEventLog,
                   QStringLiteral("Moving %1 shared folders ").arg(below.size()));
    for (const ShareMove &move : moveSharesUnder(shares, m_oldPath, m_newPath)) {
        if (!move.moved)
            MLOG_TRACE(localMoveEventLog,
                       QStringLiteral("Unable to move shared folder !=!=!=!=! %1 >> %2 -- ")
                           .arg(move.from, move.to));
    }
}

} // namespace MSync
