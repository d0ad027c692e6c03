/*
 * Brings a batch of files from the service into the sync folder, each in the cheapest way that
 * fits the disk and the database: left as it is, given a new time, made empty, copied from a local
 * file or requested as a download. start() reads the free space and queues startDownloading(),
 * which works in turns; handleFile() gathers facts and follows the plan made from them. Requests
 * wait in m_awaited under a timer that asks once more before giving up. Records are keyed by final
 * local path, and finishDownloading() ends the batch when done and failed files add up to the
 * total.
 */
#include "sync/events/mdownloadevent.h"

#include "foundation/filesystem.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/text.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/downloadeventlog.h"
#include "sync/events/downloadplan.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/mcopyevent.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

namespace MSync {

namespace {

// The same text as the copy event's TemporarySuffix, so a download and a copy use the same kind of
// temporary name: "a.txt" is requested as "a.txt.mivraclouddownload".
const QString DownloadSuffix = QStringLiteral(".mivraclouddownload");
const QString EmptyChecksum = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

// One reader shared by all download events of the process. While it is empty, start() asks
// free_disk_space() instead.
MDownloadEvent::FreeSpaceReader &freeSpaceReader()
{
    static MDownloadEvent::FreeSpaceReader reader;
    return reader;
}

int &answerLimitMsecs()
{
    static int limit = MDownloadEvent::DefaultAnswerLimit;
    return limit;
}

// Both sides are lowered first, so "/Sync/Docs" holds "/sync/docs/a.txt". The folder's own path is
// not inside itself.
bool insideAnyCase(const QString &folder, const QString &path)
{
    return is_path_inside(folder.toLower(), path.toLower());
}

} // namespace

MDownloadEvent::MDownloadEvent(QObject *parent)
    : MDownloadEvent(false, parent)
{}

MDownloadEvent::MDownloadEvent(const SyncManagerMessage::SyncFile &file, QObject *parent)
    : MDownloadEvent(false, parent)
{
    addFile(file);
}

MDownloadEvent::MDownloadEvent(const MNote::MNotification &notification, QObject *parent)
    : MDownloadEvent(false, parent)
{
    addRemoteFile(notification);
}

// The other constructors delegate to this one, so the clock already runs when they add their file.
// Request ages are measured with it.
MDownloadEvent::MDownloadEvent(bool blockRetry, QObject *parent)
    : MAbstractEvent(QStringLiteral("MDownloadEvent"), parent)
    , m_blockRetry(blockRetry)
{
    m_clock.start();
}

MDownloadEvent::~MDownloadEvent()
{
    // Copies are made without a parent, so this set owns them and nothing else deletes those still
    // in it here.
    qDeleteAll(m_copies);
}

void MDownloadEvent::setFreeSpaceReader(FreeSpaceReader reader)
{
    freeSpaceReader() = std::move(reader);
}

int MDownloadEvent::answerLimit()
{
    return answerLimitMsecs();
}

// Zero or a negative value brings the default back. The limit counts for all events of the process
// and is read again at each check, but a timer already running keeps the interval it was started
// with.
void MDownloadEvent::setAnswerLimit(int msecs)
{
    answerLimitMsecs() = msecs > 0 ? msecs : DefaultAnswerLimit;
}

bool MDownloadEvent::addFile(SyncManagerMessage::SyncFile file)
{
    const QString path = file.localpath;
    // The key is compared with its exact letter case here, while covers() and removeFile() ignore
    // case. A refused file changes neither the counts nor the queue.
    if (path.isEmpty() || m_downloadFiles.contains(path))
        return false;
    // The file's folder is made when the file is handled, not here: the full
    // confirmation adds files while it plans, and a folder made then would
    // stand on disk before the plan runs, or is dropped, and be taken for
    // one the user has (a folder deleted here kept, its files' deletes lost).
    addWorkingFile(path);
    m_downloadFiles.insert(path, file);
    ++m_totalCount;
    m_totalBytes += file.size;
    if (hasStarted() && !m_completing) {
        // Joins a running batch: handled after the files queued before it.
        m_toHandle.append(path);
        // Only a file that lands in an empty queue needs a new turn; with others waiting, a turn
        // is already posted or running. A turn too many does no harm, as it finds the queue empty
        // and returns.
        if (m_toHandle.size() == 1)
            QMetaObject::invokeMethod(this,
                                      &MDownloadEvent::startDownloading,
                                      Qt::QueuedConnection);
    }
    return true;
}

SyncManagerMessage::SyncFile MDownloadEvent::fileOf(const Mftp::Revision &version,
                                                    const QString &localPath,
                                                    const QString &remotePath)
{
    SyncManagerMessage::SyncFile file;
    file.localpath = localPath;
    file.remotepath = remotePath;
    file.name = QFileInfo(localPath).fileName();
    file.md5 = version.md5;
    file.size = version.size;
    file.revision = version.number;
    file.modified = version.modified.toSecsSinceEpoch();
    file.created = version.created.toSecsSinceEpoch();
    return file;
}

bool MDownloadEvent::addRemoteFile(const MNote::MNotification &notification)
{
    SyncManagerMessage::SyncFile file;
    // A move or a copy names the file's new place in TO; the other notifications carry the path in
    // FROM.
    file.remotepath =
        notification.isMove() || notification.isCopy() ? notification.to() : notification.from();
    file.localpath = toLocalPath(file.remotepath);
    // The part after the last slash: in "/a/b.txt" that slash is at 2, so the name starts at 3 and
    // is "b.txt". Without a slash, lastIndexOf() gives -1 and the whole path is the name.
    file.name = file.remotepath.mid(file.remotepath.lastIndexOf(QLatin1Char('/')) + 1);
    file.md5 = notification.md5();
    file.modified = notification.modified();
    file.created = notification.created();
    file.size = notification.size();
    file.revision = notification.revision();
    file.uuid = notification.uuid().toString();
    file.origin = notification.agent();
    if (file.localpath.isEmpty()) {
        MLOG_WARN(downloadLog,
                  QStringLiteral("No local form for download, refused %1")
                      .arg(notification.describe()));
        return false;
    }
    if (!addFile(file)) {
        MLOG_WARN(downloadLog,
                  QStringLiteral("unable to add file to download event. duplicate add %1")
                      .arg(notification.describe()));
        return false;
    }
    m_noticed.insert(file.localpath);
    // A copy at the service names the file whose bytes it holds.
    if (notification.subtype() == MNote::Copy) {
        const QString source = toLocalPath(notification.from());
        if (!source.isEmpty())
            m_copySources.insert(file.localpath, source);
    }
    return true;
}

// Takes out the first entry that matches in any letter case, along with its share of the totals,
// so that the batch no longer waits for it. False when no entry matches, with nothing changed.
bool MDownloadEvent::removeFile(const QString &path)
{
    for (auto it = m_downloadFiles.begin(); it != m_downloadFiles.end(); ++it) {
        if (it.key().compare(path, Qt::CaseInsensitive) != 0)
            continue;
        --m_totalCount;
        m_totalBytes -= it->size;
        removeWorkingFile(it.key());
        m_toHandle.removeAll(it.key());
        m_copySources.remove(it.key());
        // Erased last, since the steps above still read the key and the size through the iterator.
        m_downloadFiles.erase(it);
        return true;
    }
    return false;
}

// Only marks the paths: the entries stay in the batch and in its totals. True when at least one
// path was marked in this call, even if it carried the mark before.
bool MDownloadEvent::cancelUnder(const QString &folder)
{
    bool marked = false;
    for (auto it = m_downloadFiles.cbegin(); it != m_downloadFiles.cend(); ++it) {
        if (insideAnyCase(folder, it.key())) {
            m_cancelledPaths.insert(it.key());
            marked = true;
        }
    }
    return marked;
}

bool MDownloadEvent::covers(const QString &path) const
{
    // The exact lookup answers the common case; the walk over all entries is needed only for a
    // path in another letter case.
    if (m_downloadFiles.contains(path))
        return true;
    for (auto it = m_downloadFiles.cbegin(); it != m_downloadFiles.cend(); ++it) {
        if (it.key().compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList MDownloadEvent::pathsUnder(const QString &folder) const
{
    QStringList paths;
    for (auto it = m_downloadFiles.cbegin(); it != m_downloadFiles.cend(); ++it) {
        if (insideAnyCase(folder, it.key()))
            paths.append(it.key());
    }
    return paths;
}

bool MDownloadEvent::coversUnder(const QString &folder) const
{
    bool any = false;
    for (auto it = m_downloadFiles.cbegin(); it != m_downloadFiles.cend(); ++it) {
        if (insideAnyCase(folder, it.key()))
            any = true;
        else
            MLOG_TRACE(downloadLog,
                       QStringLiteral("No path hit here %1 != %2").arg(folder, it.key()));
    }
    return any;
}

QString MDownloadEvent::text() const
{
    if (m_totalCount == 0)
        return QStringLiteral("Incomplete");
    QString line = QStringLiteral("Download - %1 / %2 files downloaded [%3 / %4]")
                       .arg(m_doneCount)
                       .arg(m_totalCount)
                       .arg(format_size(m_doneBytes), format_size(m_totalBytes));
    if (m_failedCount != 0)
        line += QStringLiteral(" but %1 download errors").arg(m_failedCount);
    return line;
}

bool MDownloadEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    // An empty batch is a success. m_completing is set here by hand because finishDownloading() is
    // not used: it keeps files added from now on out of the queue and stops a second completion.
    if (m_downloadFiles.isEmpty()) {
        m_downloadOk = true;
        m_completing = true;
        completeLater();
        return true;
    }
    if (m_context && m_context->manager) {
        connect(this,
                &MDownloadEvent::download_please,
                m_context->manager,
                &MSyncManager::download_please);
        // A signal goes to every connected receiver, so answers to requests of other events arrive
        // at completed_download() too.
        connect(m_context->manager,
                &MSyncManager::download_completed,
                this,
                &MDownloadEvent::completed_download);
    }
    const QString root = m_context && m_context->data ? m_context->data->local : QString();
    const FreeSpaceReader &reader = freeSpaceReader();
    // Read once for the batch. What is handed out afterwards is counted in m_requestedBytes, and
    // fits() weighs the two against each other; a negative reading means unknown.
    m_freeSpace = reader ? reader(root) : free_disk_space(root);
    if (m_freeSpace < 0)
        MLOG_WARN(downloadLog, QStringLiteral("Unable to read free space of %1").arg(root));
    m_toHandle = m_downloadFiles.keys();
    QMetaObject::invokeMethod(this, &MDownloadEvent::startDownloading, Qt::QueuedConnection);
    return true;
}

// One turn handles at most FilesPerTurn files and posts the next turn through the event loop, so a
// long batch lets other events of the thread run in between. A batch of 2 * FilesPerTurn + 1 files
// takes three turns.
void MDownloadEvent::startDownloading()
{
    if (isAborted()) {
        MLOG_DEBUG(downloadLog, QStringLiteral("Abort started"));
        finishDownloading();
        return;
    }
    if (m_toHandle.isEmpty())
        return;
    // A turn's rows are written in one transaction.
    if (m_context && m_context->database)
        m_context->database->batchThisTurn();
    // m_completing is tested before each file because handling one can end the batch.
    for (int handled = 0; handled < FilesPerTurn && !m_toHandle.isEmpty() && !m_completing;
         ++handled) {
        const QString path = m_toHandle.takeFirst();
        const auto found = m_downloadFiles.constFind(path);
        if (found != m_downloadFiles.cend())
            handleFile(*found);
    }
    if (!m_toHandle.isEmpty())
        QMetaObject::invokeMethod(this, &MDownloadEvent::startDownloading, Qt::QueuedConnection);
    // Files settled without a request may have been the last ones open, so each turn that handled
    // files checks for the end. While answers are still due, the counts do not match and the call
    // does nothing.
    finishDownloading();
}

// Reads the disk and the row without changing either. The identity of the folder is handed out
// through checked only when the walk below it runs, which needs a real folder at the path that the
// cache also knows.
DownloadFacts MDownloadEvent::factsOf(const SyncManagerMessage::SyncFile &file,
                                      const MSyncFile &row,
                                      LocalVersionCheck::FolderIdentity *checked) const
{
    const QString &path = file.localpath;
    DownloadFacts facts;
    facts.hasRow = row.isValid();
    facts.rowState = row.state();
    facts.rowSameBytes = row.isValid() && file.size == row.localSize()
                         && file.md5.compare(row.checksum(), Qt::CaseInsensitive) == 0;
    facts.rowSameTime = row.isValid() && file.modified == row.modified();
    const QFileInfo found(path);
    facts.pathExists = path_exists(path);
    // A link to a folder does not count as a folder, so the walk below never follows one out of
    // the sync folder.
    facts.folderThere = found.isDir() && !found.isSymLink();
    facts.folderRecorded = m_context->folderCache->hasFolder(path);
    // The walk below a folder only where its answer counts.
    facts.folderAsRecorded = facts.folderThere && facts.folderRecorded
                             && LocalVersionCheck(*m_context).folderAsRecorded(path, checked);
    facts.againstRow = LocalVersionCheck::fileAgainst(path, row);
    facts.emptyFileThere = found.isFile() && !found.isSymLink() && found.size() == 0;
    facts.emptyVersion = file.md5.compare(EmptyChecksum, Qt::CaseInsensitive) == 0;
    return facts;
}

// Works on its own copy of the record, as the steps below write to the entry in m_downloadFiles
// while they run. Changes needed later, such as the row id, must therefore be written to both.
void MDownloadEvent::handleFile(SyncManagerMessage::SyncFile file)
{
    const QString path = file.localpath;
    const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
    // The parent folder gets its id before any row is made, because rowFor() reads that id from
    // the cache.
    if (!m_context->folderCache->hasFolder(parent))
        m_context->folderCache->ensureParentFolderId(path);
    MSyncFile row = m_context->database->getFileByLocalPath(path);
    LocalVersionCheck::FolderIdentity checked;
    DownloadPlan plan = planDownload(factsOf(file, row, &checked));
    // The folder the walk found as recorded has to make way for the file. clearFolder() gets the
    // identity of the folder that was checked, and the facts are then read anew: with the folder
    // gone the plan is another one, and if it still stands the file ends in the kept-folder case
    // below.
    if (plan == DownloadPlan::ClearFolder) {
        clearFolder(path, checked);
        plan = planDownload(factsOf(file, row));
    }
    if (plan == DownloadPlan::Fetch && settleMovedAway(file, row))
        return;
    MLOG_TRACE(downloadLog,
               QStringLiteral("%1 %2").arg(QLatin1String(downloadPlanName(plan)), path));
    switch (plan) {
    case DownloadPlan::Unfinished:
    case DownloadPlan::KeepLocalEdit:
    case DownloadPlan::AlreadyGood:
    case DownloadPlan::TimeOnly:
    case DownloadPlan::Replace:
        // The answer settles the file's own row.
        file.id = qint32(row.id());
        m_downloadFiles[path].id = file.id;
        break;
    default:
        break;
    }
    switch (plan) {
    case DownloadPlan::KeepFolder:
    case DownloadPlan::ClearFolder: // a folder that did not make way
        // A folder holding what the service does not have stays; the file
        // is left to the next full confirmation, which keeps both.
        MLOG_WARN(downloadLog, QStringLiteral("Folder with local changes kept %1").arg(path));
        removeWorkingFile(path);
        count(path, file.size, false);
        return;
    case DownloadPlan::Unfinished:
        handleUnfinished(file);
        return;
    case DownloadPlan::KeepLocalEdit:
        // The answer keeps the edit; the service's bytes go beside it.
        requestDownload(file, true);
        return;
    case DownloadPlan::AlreadyGood:
        // Takes the same way as an answered download, with an Error that reports nothing, though
        // no request was sent.
        completed_download(file, Error());
        return;
    case DownloadPlan::TimeOnly:
        completed_modify_update(file, row);
        return;
    case DownloadPlan::Replace:
        requestDownload(file);
        return;
    case DownloadPlan::MakeEmpty:
        // An empty file that cannot be made here is requested like any other new file.
        if (!makeEmpty(file))
            requestNew(file);
        return;
    case DownloadPlan::KeepLocalFile:
        // Anything at the path without a row of its own is the user's: the
        // answer keeps it, and the service's bytes go beside it.
        requestNew(file);
        return;
    case DownloadPlan::Fetch:
        fetch(file);
        return;
    }
}

// The file is made before its row, so a failure on disk leaves no row behind and false sends the
// caller on to a request. There are no bytes to wait for, so the row starts as updated. If only
// the row cannot be stored, the event warns and still goes on to set the time.
bool MDownloadEvent::makeEmpty(SyncManagerMessage::SyncFile file)
{
    const QString path = file.localpath;
    // Made below the sync folder's descriptor like every download: never
    // through a link at its name or on its way.
    const QString root = m_context && m_context->data ? m_context->data->local : QString();
    const Platform::OsResult empty = Platform::makeEmptyFileBeneath(root, path);
    if (!empty.ok()) {
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to make the empty file %1: %2").arg(path, empty.text()));
        return false;
    }
    MSyncFile made = rowFor(file, UpdatedFileState);
    if (!storeRow(made))
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to insert during quickpath : %1").arg(file.remotepath));
    else
        file.id = qint32(made.id());
    m_downloadFiles[path].id = file.id;
    MLOG_TRACE(downloadLog, QStringLiteral("quick path for zero byte file: %1").arg(path));
    completed_modify_update(file, made);
    return true;
}

// Prefers a copy of a local file with the same bytes over the network. The row goes in as copying
// before the space check, so that a refusal for lack of space can already name the row's id.
void MDownloadEvent::fetch(SyncManagerMessage::SyncFile file)
{
    const MSyncFile source = copySource(file);
    if (!source.isValid()) {
        requestNew(file);
        return;
    }
    MSyncFile made = rowFor(file, CopyingFileState);
    if (!storeRow(made))
        MLOG_WARN(downloadLog, QStringLiteral("Unable to insert : %1").arg(file.remotepath));
    else
        file.id = qint32(made.id());
    m_downloadFiles[file.localpath].id = file.id;
    if (!fits(file.size)) {
        completed_download(
            file,
            Error(Error::NoSpaceOnDevice,
                  QStringLiteral("### No space left: [%1] needed [%2] availiable for [%4]%3")
                      .arg(format_size(file.size + SpareBytes),
                           format_size(m_freeSpace),
                           file.remotepath)
                      .arg(file.id)));
        return;
    }
    startCopy(file, source.localPath());
}

MSyncFile MDownloadEvent::copySource(const SyncManagerMessage::SyncFile &file) const
{
    // A row's checksum says nothing of an edit made since (not uploaded
    // yet): only a file still as its row records holds those bytes.
    const auto holdsTheBytes = [&file](const MSyncFile &row) {
        // The order matters for cost: the row's own fields are compared first, and the file on
        // disk is looked at only when they all fit.
        return row.isValid() && row.state() == UpdatedFileState
               && row.checksum().compare(file.md5, Qt::CaseInsensitive) == 0
               && row.localPath() != file.localpath
               && LocalVersionCheck::fileAgainst(row.localPath(), row)
                      == LocalVersionCheck::File::AsRecorded;
    };
    // A copy made at the service (a conflict copy among them) is made here
    // from the file it copies.
    const QString copied = m_copySources.value(file.localpath);
    if (!copied.isEmpty()) {
        const MSyncFile row = m_context->database->getFileByLocalPath(copied);
        if (holdsTheBytes(row))
            return row;
    }
    // The database offers a single candidate. If that file is no longer as recorded, no other is
    // tried: the invalid row returned makes fetch() download the bytes instead.
    const MSyncFile any = m_context->database->findUpdatedFileByChecksum(file.md5, file.localpath);
    return holdsTheBytes(any) ? any : MSyncFile();
}

void MDownloadEvent::requestNew(SyncManagerMessage::SyncFile file)
{
    // Whatever is at the path now is not this download's: the answer keeps
    // it (recorded as nothing, anything found then is the user's).
    const bool keepLocal = path_exists(file.localpath) || QFileInfo(file.localpath).isSymLink();
    MSyncFile made = rowFor(file, DownloadingFileState);
    if (!storeRow(made))
        MLOG_WARN(downloadLog, QStringLiteral("Unable to insert : %1").arg(file.remotepath));
    file.id = qint32(made.id());
    m_downloadFiles[file.localpath].id = file.id;
    requestDownload(file, keepLocal);
}

// The free space must be greater than the sum, not equal to it. With 100 MB free and 60 MB already
// requested, a file of 30 MB fits only while SpareBytes is below 10 MB.
bool MDownloadEvent::fits(qint64 size) const
{
    // A failed reading refuses nothing: the write reports a full disk.
    return m_freeSpace < 0 || m_freeSpace > m_requestedBytes + size + SpareBytes;
}

// The space check comes first, so a refused file is neither counted as requested nor awaited. From
// here on the final path stays the key in m_requested and m_awaited, and only the request itself
// carries the temporary name.
void MDownloadEvent::requestDownload(SyncManagerMessage::SyncFile file, bool keepLocal)
{
    if (!fits(file.size)) {
        completed_download(file,
                           Error(Error::NoSpaceOnDevice,
                                 QStringLiteral(
                                     "### No space left: [%1] needed [%2] availiable (%3 "
                                     "already allocated)for [%5]%4")
                                     .arg(format_size(file.size + SpareBytes),
                                          format_size(m_freeSpace),
                                          format_size(m_requestedBytes),
                                          file.remotepath)
                                     .arg(file.id)));
        return;
    }
    m_requestedBytes += file.size;
    // A file to keep is recorded as none: found at the answer, it is the
    // user's.
    m_requested.insert(file.localpath, keepLocal ? LocalState() : localState(file.localpath));
    const QString localPath = file.localpath;
    file.localpath += DownloadSuffix;
    if (m_context && m_context->data)
        file.root = m_context->data->local;
    // Noted before the emit: on a direct connection the manager's slot runs inside it, and an
    // answer given there must find its entry.
    awaitAnswer(file, localPath);
    emit download_please(file);
}

void MDownloadEvent::awaitAnswer(const SyncManagerMessage::SyncFile &request,
                                 const QString &localPath)
{
    m_awaited.insert(localPath, Awaited{request, m_clock.elapsed(), false});
    if (!m_answerWatch) {
        m_answerWatch = new QTimer(this);
        connect(m_answerWatch, &QTimer::timeout, this, &MDownloadEvent::checkAnswers);
    }
    // Checking four times per limit means a missing answer is noticed at most about a quarter of
    // the limit late: a limit of 60000 ms gives a check every 15000 ms. The floor of 1 matters for
    // limits below 4 ms, where the division gives 0 and the timer would fire on each pass of the
    // event loop.
    if (!m_answerWatch->isActive())
        m_answerWatch->start(std::max(answerLimit() / 4, 1));
}

// Tells whether an answer must be ignored because the real one is still to come. Then the entry
// stays, with a fresh wait and a fresh second try. With any other answer the entry goes and the
// result is false, as it is for a path that is not awaited.
bool MDownloadEvent::stillHeld(const QString &localPath, const Error &err)
{
    const auto awaited = m_awaited.find(localPath);
    if (awaited == m_awaited.end())
        return false;
    // A duplicate request is refused with AlreadyStarted: the first one is
    // still queued or running, and its own answer is to come.
    if (awaited->askedAgain && err.type() == Error::AlreadyStarted) {
        MLOG_TRACE(downloadLog, QStringLiteral("Download still held %1").arg(localPath));
        awaited->askedAgain = false;
        awaited->since = m_clock.elapsed();
        return true;
    }
    m_awaited.erase(awaited);
    return false;
}

// Each request gets two full waits. With a limit of 60 s and a check every 15 s, a request made at
// 0 is sent again at about 60 s and given up at about 120 s. The loop only collects paths; sending
// and giving up come after it, since both can lead to answers that change m_awaited under the
// iterator.
void MDownloadEvent::checkAnswers()
{
    // A stop of the sync wins: nothing is asked for or given up after it.
    if (isAborted() || m_completing || m_awaited.isEmpty()) {
        stopAnswerWatch();
        return;
    }
    const qint64 now = m_clock.elapsed();
    const int limit = answerLimit();
    QList<SyncManagerMessage::SyncFile> askAgain;
    QStringList givenUp;
    for (auto it = m_awaited.begin(); it != m_awaited.end(); ++it) {
        if (now - it->since < limit)
            continue;
        if (it->askedAgain) {
            givenUp.append(it.key());
            continue;
        }
        MLOG_WARN(downloadLog,
                  QStringLiteral("No answer for the download of %1 in %2 s, asked again")
                      .arg(it.key())
                      .arg(limit / 1000.0));
        // Marked before the request goes out again, so that a refusal as a duplicate, even one
        // that comes at once, is recognised by stillHeld().
        it->askedAgain = true;
        it->since = now;
        askAgain.append(it->request);
    }
    for (const SyncManagerMessage::SyncFile &request : qAsConst(askAgain))
        emit download_please(request);
    for (const QString &path : qAsConst(givenUp)) {
        // Looked up again for each path, because giving up an earlier one may have ended the batch
        // or taken this entry away.
        const auto awaited = m_awaited.constFind(path);
        if (awaited == m_awaited.cend() || m_completing)
            continue;
        SyncManagerMessage::SyncFile file = awaited->request;
        // The stored request carries the temporary name; the batch knows the file by its final
        // path.
        file.localpath = path;
        MLOG_WARN(downloadLog,
                  QStringLiteral("No answer for the download of %1, asked twice: given up, "
                                 "retried later")
                      .arg(path));
        completed_download(file,
                           Error(Error::Timeout,
                                 QStringLiteral("No answer from the download manager")));
    }
    if (m_awaited.isEmpty())
        stopAnswerWatch();
}

void MDownloadEvent::stopAnswerWatch()
{
    if (m_answerWatch)
        m_answerWatch->stop();
}

// The copy's bytes count as requested, so later space checks allow for them. It gets no entry in
// m_awaited, so the answer limit does not apply to it. Connecting before the start ensures that
// its end is not missed.
void MDownloadEvent::startCopy(SyncManagerMessage::SyncFile file, const QString &source)
{
    m_requestedBytes += file.size;
    MLOG_DEBUG(downloadLog,
               QStringLiteral("Copy %1 >> %2 >> %3").arg(file.md5, source, file.localpath));
    auto *copy = new MCopyEvent(file, source, file.localpath);
    m_copies.insert(copy);
    connect(copy, &MAbstractEvent::eventCompleted, this, &MDownloadEvent::finisheCopying);
    copy->start();
}

// lstat() describes a link itself and not what it points to. A path that cannot be read gives the
// same state as one where nothing is.
MDownloadEvent::LocalState MDownloadEvent::localState(const QString &path)
{
    struct stat status;
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &status) == 0;
    return localStateOf(exists, status);
}

MDownloadEvent::LocalState MDownloadEvent::localStateOf(bool exists, const struct stat &status)
{
    LocalState state;
    state.exists = exists;
    // status is filled only by a successful lstat(), so it must not be read otherwise. The time is
    // kept in whole seconds.
    if (exists) {
        state.size = qint64(status.st_size);
        state.modified = qint64(status.st_mtim.tv_sec);
    }
    return state;
}

// The folder id comes from the cache, so the parent must be known there first; handleFile() sees
// to that. A uuid text that does not parse gives a null QUuid.
MSyncFile MDownloadEvent::rowFor(const SyncManagerMessage::SyncFile &file, int state) const
{
    MSyncFile row(file);
    row.setFolderId(m_context->folderCache->parentFolderId(file.localpath));
    row.setState(state);
    row.setUuid(QUuid(file.uuid));
    return row;
}

// A failed insert is taken to mean that the remote path already has a row: its id is put into the
// given row and that row is updated. The parameter is changed on purpose, as callers read the id
// from it afterwards.
bool MDownloadEvent::storeRow(MSyncFile &row)
{
    if (m_context->database->insertFile(row))
        return true;
    const MSyncFile held = m_context->database->getFileByRemotePath(row.remotePath());
    row.setId(qint32(held.id()));
    return m_context->database->updateFile(row);
}

// The aborted mark comes first, so that a turn already posted or a timer check stops at its own
// test. Each copy is disconnected before it is aborted, because its abort waits for the copy to
// end and finisheCopying() must not run for it. The calling thread is therefore blocked until the
// running copies are through.
bool MDownloadEvent::abortEvent()
{
    MLOG_DEBUG(downloadLog, QStringLiteral("abortEvent %1").arg(text()));
    MLOG_TRACE(downloadLog, QStringLiteral("Event aborting %1").arg(text()));
    setAborted();
    if (!m_copies.isEmpty())
        MLOG_TRACE(downloadLog, QStringLiteral("Aborting %1 copies").arg(m_copies.size()));
    for (MCopyEvent *copy : qAsConst(m_copies)) {
        disconnect(copy, &MAbstractEvent::eventCompleted, this, &MDownloadEvent::finisheCopying);
        copy->abortEvent();
    }
    if (m_cancel)
        m_cancel->cancel();
    m_downloadOk = false;
    m_toHandle.clear();
    m_awaited.clear();
    stopAnswerWatch();
    finishDownloading();
    return true;
}

// With all counts at zero, the test in finishDownloading() holds (0 + 0 == 0), so the batch ends
// now instead of waiting for answers. The records stay in m_downloadFiles.
void MDownloadEvent::mountpoint_unavailiable()
{
    m_totalCount = m_doneCount = m_failedCount = 0;
    m_totalBytes = m_doneBytes = m_failedBytes = 0;
    m_toHandle.clear();
    m_awaited.clear();
    stopAnswerWatch();
    finishDownloading();
}

// May be called at any time and as often as needed: with 5 files, 3 done and 1 failed it returns,
// and with 3 done and 2 failed it ends the batch. m_completing then lets no later call complete
// the event again.
void MDownloadEvent::finishDownloading()
{
    if (m_completing || m_doneCount + m_failedCount != m_totalCount)
        return;
    m_completing = true;
    stopAnswerWatch();
    if (isAborted()) {
        MLOG_TRACE(downloadLog, QStringLiteral("Aborted download event"));
    } else {
        MLOG_TRACE(downloadLog, QStringLiteral("Completed download event %1").arg(id()));
        MLOG_TRACE(downloadLog, QStringLiteral("Completed %1").arg(text()));
    }
    completeLater();
}

} // namespace MSync
