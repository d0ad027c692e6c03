// The scanner's decisions about one listed folder, and the upkeep of rows
// outside the plain comparison: entries an exclusion now covers, the root
// row of a backup folder and the rows of unfinished work.
#include "backup/scan/scanmanagerworker.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"

#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const Log::LoggerRef scanManagerWorkerCompareLog("SMW");

using Finding = ScanManagerMessage::ScanFinding;
using FolderRow = std::shared_ptr<Scan::Database::FoldersTableRecord>;
using FileRow = std::shared_ptr<Scan::Database::FilesTableRecord>;

// Fills only the fields that every finding needs. Times, size, note and error type keep their
// defaults until the caller sets them, and an id of -1 stands for an entry that has no row.
std::shared_ptr<Finding> rowFinding(int kind,
                                    int action,
                                    const QString &path,
                                    int mountpoint,
                                    int id,
                                    int parent)
{
    auto finding = std::make_shared<Finding>(kind, action);
    finding->path = path;
    finding->mountpoint = mountpoint;
    finding->id = id;
    finding->parent = parent;
    return finding;
}

// Both the dropping of a row and the change test in compareFolder rest on this: a pending file has
// work outstanding, so it is cancelled rather than removed outright, and it is not reported as
// changed a second time.
bool isPending(const FileRow &row)
{
    return row->state == ScanManagerMessage::Added || row->state == ScanManagerMessage::Updated;
}

QString idsText(const QList<qint32> &ids)
{
    // Passing through a set collapses repeated ids and gives no fixed order, so the text suits log
    // lines and not comparisons.
    return SState::joinIds(QSet<int>(ids.cbegin(), ids.cend()));
}

// An entry the scan found but could not take up: reported, never uploaded.
std::shared_ptr<Finding> unrecordedFinding(int kind,
                                           const QString &path,
                                           int mountpoint,
                                           int parent,
                                           Error::ErrorType type,
                                           const QString &why)
{
    // The id is -1 because there is no row to point at. The parent is still given, so the finding
    // can be placed in its folder.
    auto finding =
        rowFinding(kind, ScanManagerMessage::PersistedError, path, mountpoint, -1, parent);
    finding->note = std::make_unique<QString>(why);
    finding->errorType = type;
    return finding;
}

// One folder's row changes in one transaction: far fewer disk syncs on a
// large folder, and nothing half-written when the process dies mid-folder.
// Joins the scan's batch when one is open; runs without one when a
// transaction cannot be opened.
class RowTransaction
{
public:
    // The conditions short-circuit: with a batch open or an invalid connection, no transaction is
    // attempted. m_open then stays false and the destructor leaves the connection alone, so an
    // outer batch is never committed from here.
    explicit RowTransaction(Scan::Database &db)
        : m_db(db.database())
        , m_open(!db.inBatch() && m_db.isValid() && m_db.transaction())
    {}
    // Leaving the scope is what commits, so every return after construction keeps the changes made
    // so far. A failed commit is logged and rolled back, and the caller is not told.
    ~RowTransaction()
    {
        if (m_open && !m_db.commit()) {
            MLOG_WARN(scanManagerWorkerCompareLog,
                      QStringLiteral("Unable to commit folder changes: %1")
                          .arg(m_db.lastError().text()));
            m_db.rollback();
        }
    }
    // A copy would carry the same m_open flag and commit the same transaction a second time.
    RowTransaction(const RowTransaction &) = delete;
    RowTransaction &operator=(const RowTransaction &) = delete;

private:
    // Must stay declared before m_open: members are initialised in declaration order, and the
    // initialiser of m_open calls into m_db.
    QSqlDatabase m_db;
    bool m_open;
};

} // namespace

Mountpoint ScanManagerWorker::loadedMountpoint(int mountpointId) const
{
    // The lock covers only the lookup. The caller gets its own copy and can read it without the
    // mutex, and an unknown id yields a default Mountpoint instead of an error.
    QMutexLocker locker(&dataMutex());
    return m_mountpoints.value(mountpointId);
}

// A file row whose entry is gone or now excluded: a pending upload is
// cancelled, a busy file's removal waits for its work to end, an idle file
// is removed.
void ScanManagerWorker::dropFileRow(const FileRow &row,
                                    QList<std::shared_ptr<Finding>> &findings,
                                    bool excluded)
{
    // The pending test comes before the active test, so a file that is both is cancelled and
    // reported here. Only this branch and the idle one append a finding; the busy one just queues.
    if (isPending(row)) {
        findings.append(rowFinding(Finding::File,
                                   ScanManagerMessage::CancelUpload,
                                   row->path,
                                   row->mountpoint,
                                   row->id,
                                   row->parent));
        if (excluded)
            MLOG_TRACE(scanManagerWorkerCompareLog,
                       QStringLiteral("Queued delete of excluded file %1").arg(row->path));
        // The file is registered under its parent before the removal is queued against its id. The
        // busy branch skips this step because its id is already active.
        m_scanState.addFile(row->id, row->parent);
        m_scanState.queueFileAction(row->id, ScanManagerMessage::Removed);
        // Added becomes CancelUpload and Updated becomes CancelUpdate, which keeps apart a file
        // that was new from one that already had an earlier version. It has to precede
        // cancelFileUpload, which is handed the row.
        row->state = row->state == ScanManagerMessage::Added ? ScanManagerMessage::CancelUpload
                                                             : ScanManagerMessage::CancelUpdate;
        m_database->cancelFileUpload(row);
    } else if (m_scanState.isFileActive(row->id)) {
        // Nothing is reported and the row is not touched in the database here; the queued action
        // is the only trace of the removal.
        m_scanState.queueFileAction(row->id, ScanManagerMessage::Removed);
        if (excluded)
            MLOG_TRACE(scanManagerWorkerCompareLog,
                       QStringLiteral("Queued delete of file %1 - %2").arg(row->id).arg(row->path));
    } else {
        auto finding = rowFinding(Finding::File,
                                  ScanManagerMessage::Removed,
                                  row->path,
                                  row->mountpoint,
                                  row->id,
                                  row->parent);
        // The size is copied into the finding so that whoever receives it does not need the row,
        // which is deleted just below.
        finding->size = row->size;
        findings.append(finding);
        m_database->removeFile(row->id);
        m_scanState.addFile(row->id, row->parent);
        if (excluded)
            MLOG_TRACE(scanManagerWorkerCompareLog,
                       QStringLiteral("Deleting file [%1] - id: %2, parent: %3 mountpoint: %4")
                           .arg(row->path)
                           .arg(row->id)
                           .arg(row->parent)
                           .arg(row->mountpoint));
    }
}

// Works by elimination. Stored child folders and then stored files are matched against entries;
// each match is taken out, each row without a match is dropped, and whatever is left is new. The
// order matters, since the last pass needs the complete sets of kept and leaving names. forced
// bypasses the digest shortcut, full recounts instead of adjusting, and fresh skips reading rows.
// The early returns leave entries untouched; a completed comparison empties it.
ScanManagerWorker::FolderComparison ScanManagerWorker::compareFolder(const FolderRow &folder,
                                                                     const QByteArray &digest,
                                                                     ScannerFindings &entries,
                                                                     bool forced,
                                                                     bool full,
                                                                     bool fresh)
{
    FolderComparison result;
    result.findings = std::make_shared<QList<std::shared_ptr<Finding>>>();
    // A folder whose own removal is under way is taken up again only through
    // its parent, once the service has answered.
    if (!m_database || !folder || folder->state == ScanManagerMessage::Removed)
        return result;
    Scan::Database &db = *m_database;
    const int mountpoint = folder->mountpoint;
    // Done before the shortcut below, so the parent link is known for unchanged folders too.
    m_scanState.setParent(folder->id, folder->parent);
    result.folderRowId = folder->id;

    const Mountpoint owner = loadedMountpoint(mountpoint);
    // The row may hold the composed form of a path that the mountpoint keeps decomposed, for
    // example a single "é" against "e" plus a combining accent, so both spellings are accepted. A
    // root is compared every time and gets no digest or Updated state here.
    const bool isRoot = owner.id != -1
                        && (folder->path == owner.path
                            || folder->path == owner.path.normalized(QString::NormalizationForm_C));
    if (!isRoot) {
        // All three conditions must hold. A folder in state Added or Updated is compared even when
        // its digest matches, because its own work is not finished. The stored checksum is hex
        // text, hence toHex on this side.
        if (!forced && folder->state == ScanManagerMessage::Persisted
            && digest.toHex() == folder->checksum) {
            qint64 files = 0;
            qint64 bytes = 0;
            // Only files are summed; the folder itself counts as one. A listing of two files of 10
            // and 5 bytes and one subfolder adds 1 folder, 2 files and 15 bytes.
            for (const auto &entry : qAsConst(entries)) {
                if (entry->kind == ScannerFinding::File) {
                    ++files;
                    bytes += entry->size;
                }
            }
            m_scanCounts.add(mountpoint, 1, files, bytes);
            return result;
        }
    }

    // Opened after the shortcut, so an unchanged folder costs no transaction. It lives until the
    // function returns, which puts the digest and all the row changes below together.
    RowTransaction transaction(db);
    if (!isRoot) {
        // Written before the outcome is known. If any entry has to wait or fails, the end of the
        // function clears it again.
        db.updateFolderChecksum(digest.toHex(), folder->id);
        result.state = ScanManagerMessage::Updated;
    }
    result.changed = true;
    auto &findings = *result.findings;
    // The service tells names apart without letter case: what this folder
    // holds there, and what it loses by this comparison, by folded path.
    QSet<QString> kept;
    QSet<QString> leaving;
    // Set when an entry waits or failed: the folder keeps no digest, so
    // that the next scan compares it again.
    bool incomplete = false;

    // With fresh set no rows are read, so every entry is treated as an addition. That is right
    // only for a folder that has no stored children yet.
    const auto childFolders = fresh ? QList<FolderRow>() : db.folders(folder->id, false);
    for (const FolderRow &row : childFolders) {
        // The lookup is by exact path. A folder renamed from "Docs" to "docs" is not found: the
        // old row leaves, and the new name stays among the entries for the last pass.
        const auto entry = entries.constFind(row->path);
        if (entry == entries.constEnd() || entry.value()->kind != ScannerFinding::Folder) {
            leaving.insert(row->path.toCaseFolded());
            // Called for busy and idle folders alike. The summary covers what went with the folder
            // and supplies the totals to subtract as well as the ids of uploads to cancel.
            const Scan::Database::RemovalSummary summary = db.removeFolder(row->id);
            if (!full)
                m_scanCounts.remove(row->mountpoint, summary.removedCount, summary.removedBytes);
            // A busy folder gets no Removed finding now: its removal is queued and the pending
            // files beneath it are cancelled by signal. An idle one is reported directly.
            if (m_scanState.isFolderActive(row->id)) {
                m_scanState.queueFolderAction(row->id, ScanManagerMessage::Removed);
                MLOG_TRACE(scanManagerWorkerCompareLog,
                           QStringLiteral("Queueing DELETE of %1 - %2")
                               .arg(row->id)
                               .arg(row->path));
                MLOG_TRACE(scanManagerWorkerCompareLog,
                           QStringLiteral("Files to be canceled: %1")
                               .arg(idsText(summary.pendingIds)));
                emit cancelActions(row->mountpoint, summary.pendingIds);
            } else {
                MLOG_TRACE(scanManagerWorkerCompareLog,
                           QStringLiteral("Directly deleting folder: %1").arg(row->path));
                findings.append(rowFinding(Finding::Folder,
                                           ScanManagerMessage::Removed,
                                           row->path,
                                           row->mountpoint,
                                           row->id,
                                           row->parent));
                m_scanState.addFolder(row->id);
            }
            MLOG_TRACE(scanManagerWorkerCompareLog,
                       QStringLiteral("Files affected      : Total[%1 %2] Cancelled[%3 %4]")
                           .arg(summary.removedCount)
                           .arg(format_size(summary.removedBytes))
                           .arg(summary.pendingCount)
                           .arg(format_size(summary.pendingBytes)));
        } else {
            // A subfolder that still exists yields no finding. Its contents are a matter for its
            // own comparison.
            kept.insert(row->path.toCaseFolded());
            entries.remove(row->path);
        }
        // A file in the folder's place stays among the entries: it waits for
        // the folder's removal.
    }

    const auto fileRows = fresh ? QList<FileRow>() : db.files(folder->id, false);
    for (const FileRow &row : fileRows) {
        const auto entry = entries.constFind(row->path);
        if (entry != entries.constEnd() && entry.value()->kind == ScannerFinding::File) {
            kept.insert(row->path.toCaseFolded());
            const ScannerFinding &seen = *entry.value();
            // With full set, known files are counted afresh here and dropped ones are not
            // subtracted. Without it, known files are already in the totals and only dropped ones
            // are taken off. New files are added in both cases.
            if (full)
                m_scanCounts.addFile(mountpoint, seen.size);
            // A pending file is left alone even if it changed again. A row in PersistedError is
            // reported although times and size agree, which is how a failed upload gets another
            // try.
            if (!isPending(row)
                && (seen.created != row->created || seen.modified != row->modified
                    || seen.size != row->size
                    || row->state == ScanManagerMessage::PersistedError)) {
                auto finding = rowFinding(Finding::File,
                                          ScanManagerMessage::Updated,
                                          row->path,
                                          row->mountpoint,
                                          row->id,
                                          row->parent);
                finding->created = seen.created;
                finding->modified = seen.modified;
                finding->size = seen.size;
                // The row takes the seen values before updateFile is given it; otherwise the next
                // scan would find the same difference again.
                row->created = seen.created;
                row->modified = seen.modified;
                row->size = seen.size;
                findings.append(finding);
                db.updateFile(row);
                m_scanState.addFile(row->id, row->parent);
                ++result.changedFiles;
                // Adds the whole new size, not the difference. One updated file of 40 bytes and
                // one new file of 60 give changedFiles 2 and changedBytes 100.
                result.changedBytes += seen.size;
            }
        } else {
            // Subtracts the size stored in the row, which is what was counted for it, as the file
            // itself may be gone.
            if (!full)
                m_scanCounts.removeFile(mountpoint, row->size);
            leaving.insert(row->path.toCaseFolded());
            dropFileRow(row, findings, false);
            continue; // a folder in the file's place waits for its removal
        }
        entries.remove(row->path);
    }

    // A new entry whose row cannot be written: reported, and the folder is
    // compared again by the next scan.
    const auto unrecorded = [&](int kind, const QString &path) {
        // Relies on the Added finding still being the last one, so a failed insert must call this
        // before anything else is appended.
        findings.removeLast(); // the Added finding made for it
        findings.append(unrecordedFinding(kind,
                                          path,
                                          mountpoint,
                                          folder->id,
                                          Error::DatabaseError,
                                          tr("Not backed up yet: the scan database could not "
                                             "record it; the next scan tries again")));
        incomplete = true;
    };
    // In name order, so that of two new case twins the same one is kept
    // every time.
    QStringList added = entries.keys();
    // QString orders by code unit, so capitals come first: of the new files "A.txt" and "a.txt",
    // "A.txt" is taken up and "a.txt" is reported as a conflict.
    std::sort(added.begin(), added.end());
    for (const QString &path : qAsConst(added)) {
        const std::shared_ptr<ScannerFinding> entry = entries.value(path);
        const ScannerFinding &seen = *entry;
        const QString folded = path.toCaseFolded();
        // leaving covers removals decided in this call, m_removalsInFlight those begun earlier. If
        // the file "a" was replaced by a folder "a", the file's row has just put "a" into leaving,
        // so the folder waits here and no finding is made for it.
        if (leaving.contains(folded) || m_removalsInFlight.isUnderWay(folded)) {
            // A case-only rename, or an entry back while its removal is
            // under way: the removal goes first, or it would take the new
            // upload with it. The service's answer compares the folder again.
            MLOG_DEBUG(scanManagerWorkerCompareLog,
                       QStringLiteral("Waiting for a removal before adding %1").arg(path));
            m_foldersAwaitingRemovals.insert(folder->id);
            if (seen.kind == ScannerFinding::Folder)
                m_deferredFolders.insert(path);
            incomplete = true;
            continue;
        }
        // incomplete is not set: comparing again would give the same answer while both names
        // exist, so the digest may stand.
        if (kept.contains(folded)) {
            // The service would store both under one name.
            MLOG_WARN(scanManagerWorkerCompareLog,
                      QStringLiteral("Name differs only in letter case: %1").arg(path));
            findings.append(unrecordedFinding(seen.kind,
                                              path,
                                              mountpoint,
                                              folder->id,
                                              Error::ConflictError,
                                              tr("Not backed up: another item in this folder has "
                                                 "the same name apart from letter case")));
            continue;
        }
        // Recorded before the insert, so that a later twin in the same loop is caught by the test
        // above.
        kept.insert(folded);
        auto finding = std::make_shared<Finding>(seen.kind, ScanManagerMessage::Added);
        finding->path = path;
        finding->created = seen.created;
        finding->modified = seen.modified;
        finding->size = seen.size;
        finding->mountpoint = mountpoint;
        finding->parent = folder->id;
        // Appended before the row exists. The list shares the object, so the id filled in after
        // the insert reaches the finding already in the list.
        findings.append(finding);
        if (seen.kind == ScannerFinding::File) {
            m_scanCounts.addFile(mountpoint, seen.size);
            auto row = std::make_shared<Scan::Database::FilesTableRecord>();
            row->path = path;
            row->parent = folder->id;
            row->size = seen.size;
            row->created = seen.created;
            row->modified = seen.modified;
            row->mountpoint = mountpoint;
            const int id = db.insertFile(row);
            if (id == -1) {
                MLOG_WARN(scanManagerWorkerCompareLog,
                          QStringLiteral("Unable to add path: [%1] ").arg(path));
                unrecorded(seen.kind, path);
                continue;
            }
            finding->id = id;
            m_scanState.addFile(id, folder->id);
            ++result.changedFiles;
            result.changedBytes += seen.size;
        } else if (seen.kind == ScannerFinding::Folder) {
            auto row = std::make_shared<Scan::Database::FoldersTableRecord>();
            row->state = ScanManagerMessage::Added;
            row->path = path;
            row->parent = folder->id;
            row->mountpoint = mountpoint;
            // insertFolder can return a valid id without setting created. Such a folder is not
            // noted as fresh, since a later comparison must not assume that it has no rows.
            bool created = false;
            finding->id = db.insertFolder(row, &created);
            if (finding->id == -1) {
                MLOG_WARN(scanManagerWorkerCompareLog,
                          QStringLiteral("Unable to add folder: [%1] ").arg(path));
                unrecorded(seen.kind, path);
                continue;
            }
            // The path may have been deferred by an earlier comparison; now that it has a row, it
            // no longer waits.
            m_deferredFolders.remove(path);
            if (created && m_collectFreshFolders)
                m_freshFolders.insert(row->path, finding->id);
            m_scanCounts.add(mountpoint, 1, 0, 0);
        }
    }
    entries.clear();
    // Undoes the digest stored at the start, so the shortcut cannot skip this folder next time. A
    // root needs none of this, as it never takes the shortcut.
    if (incomplete && !isRoot)
        db.updateFolderChecksum(QByteArray(), folder->id);
    return result;
}

// Matches stored rows against excluded by path alone, without looking at the entry's kind. Paths
// that have no row need no work, and the map is emptied before the findings are returned.
ScanMessageFindingList ScanManagerWorker::removeExcludedEntries(const FolderRow &folder,
                                                                ScannerFindings &excluded)
{
    auto findings = std::make_shared<QList<std::shared_ptr<Finding>>>();
    if (!m_database || !folder || excluded.isEmpty())
        return findings;
    Scan::Database &db = *m_database;
    RowTransaction transaction(db);

    const auto childFolders = db.folders(folder->id, false);
    for (const FolderRow &row : childFolders) {
        if (!excluded.contains(row->path))
            continue;
        const Scan::Database::RemovalSummary summary = db.removeFolder(row->id);
        m_scanCounts.remove(row->mountpoint, summary.removedCount, summary.removedBytes);
        findings->append(rowFinding(Finding::Folder,
                                    ScanManagerMessage::Removed,
                                    row->path,
                                    row->mountpoint,
                                    row->id,
                                    row->parent));
        m_scanState.addFolder(row->id);
        // Taken out at once, so the file pass below cannot match the same path again.
        excluded.remove(row->path);
    }

    const auto fileRows = db.files(folder->id, false);
    for (const FileRow &row : fileRows) {
        if (!excluded.contains(row->path))
            continue;
        // Shares the path used for vanished files, so pending, busy and idle files are treated
        // alike; the flag only turns on the trace lines.
        dropFileRow(row, *findings, true);
        excluded.remove(row->path);
    }
    excluded.clear();
    return findings;
}

// Returns the id of the root row, creating it if needed, or -1. A path held by another mountpoint
// is freed by deleting that mountpoint's records, and then the call repeats itself with attempt
// raised by one.
int ScanManagerWorker::ensureRootFolder(int mountpointId, QString path, int attempt)
{
    // Bounds the recursion: starting from 0, attempts 0 to 5 do work and the next call gives up
    // before it touches the database.
    if (attempt >= 6) {
        MLOG_WARN(scanManagerWorkerCompareLog,
                  QStringLiteral("max recursion on invalid root: (%1) => [%2]")
                      .arg(mountpointId)
                      .arg(path));
        return -1;
    }
    if (!m_database)
        return -1;
    // A bare drive root loses its slash, so "C:/" is stored as "C:", while "C:/Data" stays as it
    // is. The path is passed by value, so the caller's string does not change.
    if (path.size() == 3 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/'))
        path.chop(1);
    Scan::Database &db = *m_database;
    int result = -1;

    QSqlQuery find(db.database());
    // Finds only a live root row of this very mountpoint. A row for the path that is in state
    // Removed, has a parent or belongs elsewhere is passed over and shows up as a failed insert
    // below.
    find.prepare(QStringLiteral("SELECT folders.id FROM folders WHERE path=:path AND "
                                "state!=:state AND parent=:parent AND mountpoint=:mountpoint"));
    find.bindValue(QStringLiteral(":path"), path);
    find.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Removed));
    find.bindValue(QStringLiteral(":parent"), -1);
    find.bindValue(QStringLiteral(":mountpoint"), mountpointId);
    if (db.execQuery(find) && find.next()) {
        result = find.value(0).toInt();
    } else {
        find.finish();
        QSqlQuery insert(db.database());
        insert.prepare(QStringLiteral("INSERT INTO folders(path, parent, mountpoint, checksum, "
                                      "state) VALUES (:path, :parent, :mountpoint, :checksum, "
                                      ":state)"));
        insert.bindValue(QStringLiteral(":path"), path);
        insert.bindValue(QStringLiteral(":parent"), -1);
        insert.bindValue(QStringLiteral(":mountpoint"), mountpointId);
        insert.bindValue(QStringLiteral(":checksum"), QByteArray(""));
        insert.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Persisted));
        // Once: a second try cannot cure a path that another row holds.
        if (insert.exec()) {
            result = insert.lastInsertId().toInt();
        } else {
            insert.finish();
            // Searches by path alone, unlike the first query, to learn which row blocks the
            // insert.
            QSqlQuery owner(db.database());
            owner.prepare(QStringLiteral(
                "SELECT id, path, parent, mountpoint FROM folders WHERE path=:path"));
            owner.bindValue(QStringLiteral(":path"), path);
            if (db.execQuery(owner) && owner.next()) {
                MLOG_TRACE(scanManagerWorkerCompareLog,
                           QStringLiteral("Mountpoint conflict : [%1]%2")
                               .arg(mountpointId)
                               .arg(path));
                // The values are copied out before finish, which releases the query ahead of the
                // deletions.
                const QString ownerPath = owner.value(1).toString();
                const int other = owner.value(3).toInt();
                owner.finish();
                // If mountpoint 7 asks for a path held by 3, all records of 3 are deleted and the
                // insert is tried again. A blocking row of the same mountpoint is not deleted;
                // that case ends in the error below with -1.
                if (ownerPath == path && other != mountpointId) {
                    MLOG_WARN(scanManagerWorkerCompareLog,
                              QStringLiteral("Found old mountpoint version : [%1] %2")
                                  .arg(other)
                                  .arg(path));
                    deleteMountpointRecords(other, path);
                    MLOG_DEBUG(scanManagerWorkerCompareLog,
                               QStringLiteral("Retrying: [%1] %2").arg(mountpointId).arg(path));
                    return ensureRootFolder(mountpointId, path, attempt + 1);
                }
            }
            // Despite the wording the process goes on: result is still -1 and is stored and
            // returned like any other.
            MLOG_ERROR(scanManagerWorkerCompareLog, QStringLiteral("Unknown conflict. crashing"));
        }
    }
    // Locked only for the map insert. The queries, the signal and the recursive retry all run
    // before it, so the retry never meets a lock held by its caller.
    QMutexLocker locker(&dataMutex());
    m_rootFolders.insert(mountpointId, result);
    return result;
}

// The path serves only the log line; the id decides what goes. The signal comes last, so a
// directly connected receiver finds the rows and counts already cleared. Without a database the
// counts are still erased and the signal is still sent.
void ScanManagerWorker::deleteMountpointRecords(int mountpointId, const QString &path)
{
    MLOG_TRACE(scanManagerWorkerCompareLog,
               QStringLiteral("Deleted : [%1] %2").arg(mountpointId).arg(path));
    if (m_database) {
        m_database->deleteFilesOfMountpoint(mountpointId);
        m_database->deleteFoldersOfMountpoint(mountpointId);
    }
    m_scanCounts.erase(mountpointId);
    emit mountpointDeleted(mountpointId);
}

void ScanManagerWorker::revertPendingWork(int mountpointId)
{
    if (!m_database)
        return;
    Scan::Database &db = *m_database;
    const int persisted = ScanManagerMessage::Persisted;
    // Additions are deleted because they have no earlier state to return to, whereas removals and
    // updates go back to Persisted. Every call is limited to this mountpoint.
    db.deletePendingAdditions(ScanManagerMessage::Added, mountpointId);
    db.revertPendingRemovals(ScanManagerMessage::Removed, persisted, mountpointId);
    db.revertPendingUpdates(persisted, -1, ScanManagerMessage::Updated, mountpointId);
    db.revertPendingFolderRemovals(ScanManagerMessage::Removed, persisted, mountpointId);
    db.revertPendingFolderUpdates(persisted,
                                  QByteArray(""),
                                  ScanManagerMessage::Updated,
                                  mountpointId);
}
