// The two scans: a tree scan walks a backup folder (or a newly found folder)
// breadth first, a folder scan looks at one folder. Each listed folder gets
// its digest and goes to the comparison; the findings go to the hand-off.
#include "backup/mountpoint/mexcluder.h"
#include "backup/scan/folderdigest.h"
#include "backup/scan/folderlisting.h"
#include "backup/scan/scanmanagerworker.h"
#include "foundation/count.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QStringBuilder>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const Log::LoggerRef scanManagerWorkerScanLog("SMW");

// How long a tree scan goes on between two looks at its events, and so how
// many folders' rows one transaction holds.
constexpr qint64 kBatchMsecs = 50;

QString composedForm(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

QString withoutOneTrailingSlash(QString path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QDir::Filters listingFilters()
{
    QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoSymLinks
                            | QDir::System | QDir::NoDotAndDotDot;
    if (ScanManagerWorker::hiddenFilesIncluded)
        filters |= QDir::Hidden;
    return filters;
}

// A regular file's facts as the listing read them.
void fillFileEntry(ScanManagerWorker::ScannerFinding &entry, const Scan::ListedEntry &info)
{
    entry.kind = ScanManagerWorker::ScannerFinding::File;
    entry.size = info.size;
    entry.modified = info.modified;
    entry.created = info.created;
}

bool sameDevice(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
           && ::stat(QFile::encodeName(b).constData(), &second) == 0
           && first.st_dev == second.st_dev;
}

QString rate(qint64 total, qint64 increase, qint64 msecs)
{
    return QStringLiteral("%1 +%2 %3/s")
        .arg(total)
        .arg(increase)
        .arg(msecs > 0 ? increase * 1000 / msecs : 0);
}

} // namespace

bool ScanManagerWorker::isExcludedPath(int mountpointId, const QString &path) const
{
    const auto global = m_excluders.value(-1);
    if (global && global->isExcluded(path))
        return true;
    const auto own = m_excluders.value(mountpointId);
    return own && own->isExcluded(path);
}

bool ScanManagerWorker::excludedLogged(int mountpointId, const QString &path) const
{
    if (!isExcludedPath(mountpointId, path))
        return false;
    MLOG_DEBUG(scanManagerWorkerScanLog, QStringLiteral("Excluding %1").arg(path));
    return true;
}

bool ScanManagerWorker::takeAbort(bool *resultsWaiting)
{
    QMutexLocker locker(&dataMutex());
    if (resultsWaiting)
        *resultsWaiting = !m_networkResults.isEmpty();
    if (!m_abortScan)
        return false;
    m_abortScan = false;
    return true;
}

void ScanManagerWorker::waitForRootContent(const QString &path)
{
    // On the program's own file system the folder is certainly there.
    if (sameDevice(path, QCoreApplication::applicationDirPath()))
        return;
    const QDir root(path);
    // An unload of the folder ends the wait: its scan is aborted anyway and
    // the worker must get to the unload's StopWatch.
    const auto waitEnded = [this] {
        if (!keepRunning() || isImmediateStop())
            return true;
        QMutexLocker locker(&dataMutex());
        return m_abortScan;
    };
    for (int waits = 0;; ++waits) {
        if (!root.entryList(listingFilters(), QDir::Unsorted).isEmpty())
            return;
        if (waits >= 6 || waitEnded())
            return;
        // A drive that is still waking up or being mounted.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !waitEnded())
            QThread::msleep(100);
    }
}

void ScanManagerWorker::publishFolderFindings(const QString &folderPath,
                                              int mountpointId,
                                              const ScanMessageFindingList &findings,
                                              bool fromTreeScan)
{
    Q_UNUSED(folderPath);
    if (findings && !findings->isEmpty()) {
        push_found(mountpointId, findings);
        if (!fromTreeScan) {
            for (const auto &finding : *findings) {
                if (finding->kind == ScanManagerMessage::ScanFinding::Folder
                    && finding->action == ScanManagerMessage::Added)
                    queueDiscoveredScan(mountpointId, finding->path);
            }
        }
    }
    emit mountpointStatus(mountpointId,
                          m_scanCounts.counts(mountpointId),
                          ScanManagerMessage::NoReason);
}

void ScanManagerWorker::finishFolder(int mountpointId,
                                     const std::shared_ptr<Scan::Database::FoldersTableRecord> &row,
                                     const FolderComparison &comparison)
{
    if (comparison.changed && comparison.state != ScanManagerMessage::Persisted
        && !m_scanState.isFolderActive(row->id)) {
        m_database->setFolderPersisted(row->id, false);
        shell_notify_path_changed(m_database->folderPath(row->id));
    }
    Q_UNUSED(mountpointId);
}

void ScanManagerWorker::scanTree(int mountpointId,
                                 Scan::ScanType type,
                                 const QString &path,
                                 bool forced)
{
    if (excludedLogged(mountpointId, path))
        return;
    {
        QMutexLocker locker(&dataMutex());
        m_scanningMountpoint = mountpointId;
    }
    const QString flag = forced ? QStringLiteral("F") : QStringLiteral("P");
    const bool full = type == Scan::Full;
    const QString rootPath = withoutOneTrailingSlash(composedForm(path));
    // A discovered folder is walked to from the backup folder's root, too.
    QString backupRoot = withoutOneTrailingSlash(composedForm(loadedMountpoint(mountpointId).path));
    if (backupRoot.isEmpty())
        backupRoot = rootPath;
    if (full) {
        waitForRootContent(path);
        m_scanCounts.reset(mountpointId);
        MLOG_INFO(scanManagerWorkerScanLog,
                  QStringLiteral("[%3]Scanning: [%1]%2").arg(mountpointId).arg(path, flag));
        ensureRootFolder(mountpointId, rootPath, 0);
    } else {
        MLOG_INFO(scanManagerWorkerScanLog,
                  QStringLiteral("[%3]Scanning: [%1] %2").arg(mountpointId).arg(path, flag));
        type = Scan::Discovered;
    }
    emit scanning(mountpointId, type);

    QElapsedTimer timer;
    timer.start();
    ScanResults result = Completed;
    QStringList work{rootPath};
    qint64 listed = 0;
    qint64 listingMs = 0;
    qint64 listings = 0;
    qint64 foldersQueued = 0;
    qint64 filesSeen = 0;
    qint64 todoFiles = 0;
    qint64 todoBytes = 0;
    qint64 compareMs = 0;
    qint64 publishMs = 0;
    qint64 lastLine = 0;
    qint64 lastFolders = 0;
    qint64 lastFiles = 0;
    const qint64 started = current_msecs_since_epoch();
    ScannerFindings found;
    ScannerFindings excluded;
    std::vector<Scan::ListedEntry> entries;
    bool first = true;

    // The rows of the folders compared within kBatchMsecs go to the database
    // in one transaction. It is committed before anything else gets to run
    // on this thread (events, network results, state queries) and before the
    // scan ends, so that what they write is never held back with the scan's
    // rows; a kill loses at most one batch, which the next scan finds again.
    Scan::Database &db = *m_database;
    QElapsedTimer sincePump;
    // The folder rows this scan makes, until it comes to them (a scan never
    // runs inside another: the work step refuses to).
    m_freshFolders.clear();
    m_collectFreshFolders = true;
    const auto freshFoldersEnd = qScopeGuard([this] {
        m_collectFreshFolders = false;
        m_freshFolders.clear();
    });
    // Every folder is walked to from the backup folder's root, opened once,
    // and listed ahead of the scan on a second thread.
    const auto lister = std::make_shared<const Scan::FolderLister>(backupRoot);
    Scan::ListingReadAhead readAhead(lister, hiddenFilesIncluded);
    // The device of each folder listed, for the mount points below.
    QHash<QString, dev_t> folderDevices;
    while (!work.isEmpty()) {
        if (!sincePump.isValid() || sincePump.hasExpired(kBatchMsecs)) {
            db.commitBatch();
            QCoreApplication::processEvents();
            sincePump.start();
        }
        if (isImmediateStop()) {
            result = Aborted;
            break;
        }
        bool waiting = false;
        if (takeAbort(&waiting)) {
            result = Aborted;
            break;
        }
        {
            QMutexLocker locker(&dataMutex());
            waiting = waiting || !m_stateQueries.isEmpty();
        }
        if (waiting) {
            db.commitBatch();
            processResults();
            answerStateQueries();
        }
        QString folderPath = work.takeFirst();
        if (folderPath.size() == 2 && folderPath.at(1) == QLatin1Char(':'))
            folderPath += QLatin1Char('/');
        const bool isRoot = first;
        first = false;
        if (excludedLogged(mountpointId, folderPath))
            continue;
        const QString folderKey = withoutOneTrailingSlash(composedForm(folderPath));
        // Its parent takes it up, with what lies below, once a removal of
        // its name is answered.
        if (isDeferredFolder(folderKey))
            continue;
        // Rows keep the stored path; a link above the backup folder (a
        // linked home) does not matter, as each entry is judged by itself.
        // The folder is listed through its own descriptor, found from the
        // root without following a link, and checked again after the
        // listing.
        Scan::ListingReadAhead::Listing folderListing;
        QElapsedTimer listing;
        listing.start();
        if (!readAhead.take(folderKey, &folderListing))
            folderListing = Scan::ListingReadAhead::listNow(*lister, folderKey, hiddenFilesIncluded);
        // A folder that could not be read, or a drive away from its mount
        // point, keeps its rows: neither it nor anything below it is
        // compared.
        const dev_t parentDevice =
            isRoot ? 0 : folderDevices.value(folderKey.left(folderKey.lastIndexOf('/')), 0);
        if (!listingComparable(mountpointId, folderKey, folderListing, parentDevice))
            continue;
        listingMs += listing.elapsed();
        if (!folderListing.stillThere || !(folderListing.after == folderListing.before)) {
            MLOG_WARN(scanManagerWorkerScanLog,
                      QStringLiteral("Skipping [%1] %2")
                          .arg(QStringLiteral("folder swapped while listed"), folderKey));
            continue;
        }
        folderDevices.insert(folderKey, folderListing.before.device);
        entries.swap(folderListing.entries);
        dropUncarriedNames(mountpointId, folderKey, entries);
        Scan::FolderDigest digest(QDir(folderPath).dirName());
        ++listings;
        listed += qint64(entries.size());

        bool stopped = false;
        int sinceProcessing = 0;
        for (const Scan::ListedEntry &info : entries) {
            const QString name = Scan::nfcName(info.name);
            // Made by the read-ahead, else here in one allocation.
            const QString abs =
                info.path.isEmpty() ? QString(folderKey % QLatin1Char('/') % name) : info.path;
            // The entry is judged by its own kind: resolving each entry's
            // whole path would cost a dozen system calls per file. Links to
            // entries that exist are not listed at all.
            if (info.kind == Scan::ListedEntry::BrokenLink) {
                MLOG_TRACE(scanManagerWorkerScanLog,
                           QStringLiteral("Skipping [%1] %2")
                               .arg(QStringLiteral("symlink"),
                                    QStringLiteral("%1 >> %2")
                                        .arg(abs,
                                             composedForm(
                                                 QFileInfo(folderKey + QLatin1Char('/') + info.name)
                                                     .symLinkTarget()))));
                continue;
            }
            if (info.kind == Scan::ListedEntry::Gone) {
                MLOG_TRACE(scanManagerWorkerScanLog,
                           QStringLiteral("Skipping [%1] %2")
                               .arg(QStringLiteral("deleted pre capture"),
                                    folderKey + QLatin1Char('/') + info.name));
                continue;
            }
            if (isImmediateStop() || takeAbort(&waiting)) {
                result = Aborted;
                stopped = true;
                break;
            }
            const qint64 now = current_msecs_since_epoch();
            if ((lastLine == 0 && now - started > 1000)
                || (lastLine > 0 && now - lastLine > 2000)) {
                const qint64 since = now - (lastLine ? lastLine : started);
                const qint64 elapsed = qMax<qint64>(1, now - started);
                MLOG_DEBUG(scanManagerWorkerScanLog,
                           QStringLiteral("Scan folders:[%1] files:[%2] PST[%4 / %5] PRT[%6 / %7] "
                                          "@ %3  [nodes:%8 time:%9 count:%10]")
                               .arg(rate(foldersQueued, foldersQueued - lastFolders, since),
                                    rate(filesSeen, filesSeen - lastFiles, since),
                                    folderKey)
                               .arg(compareMs)
                               .arg(double(compareMs) / elapsed)
                               .arg(publishMs)
                               .arg(double(publishMs) / elapsed)
                               .arg(listed)
                               .arg(listingMs)
                               .arg(listings));
                lastLine = now;
                lastFolders = foldersQueued;
                lastFiles = filesSeen;
            }
            if (waiting && sinceProcessing > 1000) {
                db.commitBatch();
                processResults();
                sinceProcessing = 0;
            }
            const bool isExcluded = excludedLogged(mountpointId, abs);
            auto entry = std::make_shared<ScannerFinding>();
            if (info.kind == Scan::ListedEntry::Folder) {
                entry->kind = ScannerFinding::Folder;
                if (!isExcluded) {
                    work.append(abs);
                    readAhead.add(abs);
                    ++foldersQueued;
                    digest.addFolder(name);
                }
            } else if (info.kind == Scan::ListedEntry::File) {
                fillFileEntry(*entry, info);
                ++filesSeen;
                if (!isExcluded)
                    digest.addFile(name, entry->created, entry->modified, entry->size);
            } else {
                MLOG_TRACE(scanManagerWorkerScanLog,
                           QStringLiteral("Skipping [%1] %2")
                               .arg(QStringLiteral("unknown file type"), abs));
                continue;
            }
            if (isExcluded) {
                excluded.insert(abs, entry);
            } else {
                found.insert(abs, entry);
                ++sinceProcessing;
            }
        }
        if (stopped)
            break;

        const auto row = m_database->folder(folderKey);
        const int freshId = m_freshFolders.value(folderKey, -1);
        m_freshFolders.remove(folderKey);
        const bool fresh = row && row->id != -1 && row->id == freshId;
        if (!row || row->id == -1) {
            MLOG_ERROR(scanManagerWorkerScanLog,
                       QStringLiteral("Folder record was not found for [%1], aborting scan!")
                           .arg(folderKey));
            db.commitBatch();
            {
                QMutexLocker locker(&dataMutex());
                m_scanningMountpoint = -1;
            }
            emit done(mountpointId, Aborted, type);
            return;
        }
        // An unmounted drive leaves an empty mount point: comparing it would
        // remove the whole backup on the server.
        if (full && isRoot && entries.empty()
            && (!m_database->files(row->id, false).isEmpty()
                || !m_database->folders(row->id, false).isEmpty())) {
            MLOG_WARN(scanManagerWorkerScanLog,
                      QStringLiteral("Backup folder root lists nothing while it has live "
                                     "rows, keeping them: [%1] %2")
                          .arg(mountpointId)
                          .arg(folderKey));
            result = Aborted;
            break;
        }
        db.beginBatch();
        const auto removed = removeExcludedEntries(row, excluded);
        if (!removed->isEmpty())
            push_found(mountpointId, removed);
        QElapsedTimer step;
        step.start();
        const FolderComparison comparison =
            compareFolder(row, digest.result(), found, forced, full, fresh);
        compareMs += step.restart();
        publishFolderFindings(row->path, mountpointId, comparison.findings, true);
        publishMs += step.elapsed();
        found.clear();
        todoFiles += comparison.changedFiles;
        todoBytes += comparison.changedBytes;
        finishFolder(mountpointId, row, comparison);
    }

    db.commitBatch();
    if (listed > 0 && listingMs >= 1)
        MLOG_INFO(scanManagerWorkerScanLog,
                  QStringLiteral("[%1]Scan done in %2ms todo[%3] found[%4] [%5]  [nodes:%6 "
                                 "time:%7 count:%8 (nps:%9)]")
                      .arg(flag)
                      .arg(timer.elapsed())
                      .arg(Count(int(todoFiles), todoBytes).toString(),
                           QStringLiteral("folders:[%1] files:[%2]")
                               .arg(rate(foldersQueued, foldersQueued, timer.elapsed()),
                                    rate(filesSeen, filesSeen, timer.elapsed())),
                           path)
                      .arg(listed)
                      .arg(listingMs)
                      .arg(listings)
                      .arg(listed / listingMs));
    {
        QMutexLocker locker(&dataMutex());
        m_scanningMountpoint = -1;
    }
    emit done(mountpointId, result, type);
}

void ScanManagerWorker::scanFolder(int mountpointId, const QString &path, bool forced)
{
    const QString root = withoutOneTrailingSlash(composedForm(loadedMountpoint(mountpointId).path));
    const QString folderKey = withoutOneTrailingSlash(composedForm(path));
    // Listed as the tree scan lists: through the folder's own descriptor,
    // walked to from the root without following a link, each name in its
    // form on disk.
    const Scan::FolderLister lister(root);
    Scan::FolderIdentity identity;
    if (!lister.identity(folderKey, &identity) && errno == ENOENT)
        return;
    if (excludedLogged(mountpointId, path))
        return;
    {
        QMutexLocker locker(&dataMutex());
        m_scanningMountpoint = mountpointId;
    }
    emit scanning(mountpointId, Scan::Partial);
    MLOG_TRACE(scanManagerWorkerScanLog,
               QStringLiteral("FolderScan %1 %2")
                   .arg(path, QString::fromLatin1(path.toUtf8().toHex())));
    ensureRootFolder(mountpointId, root, 0);

    Scan::FolderDigest digest(QDir(folderKey).dirName());
    ScannerFindings found;
    ScannerFindings excluded;
    ScanResults result = Completed;
    Scan::ListingReadAhead::Listing listing =
        Scan::ListingReadAhead::listNow(lister, folderKey, hiddenFilesIncluded);
    Scan::FolderIdentity parent;
    const bool hasParent =
        folderKey != root && lister.identity(folderKey.left(folderKey.lastIndexOf('/')), &parent);
    bool comparable =
        listingComparable(mountpointId, folderKey, listing, hasParent ? parent.device : 0);
    if (comparable && (!listing.stillThere || !(listing.after == listing.before))) {
        MLOG_WARN(scanManagerWorkerScanLog,
                  QStringLiteral("Skipping [%1] %2")
                      .arg(QStringLiteral("folder swapped while listed"), folderKey));
        comparable = false;
    }
    if (!comparable) {
        // Gone, a link, unreadable or a drive away: its rows stay as they
        // are; the parent's scan sees a link or a removal.
        QMutexLocker locker(&dataMutex());
        m_scanningMountpoint = -1;
        locker.unlock();
        emit done(mountpointId, Aborted, Scan::Partial);
        return;
    }
    std::vector<Scan::ListedEntry> &entries = listing.entries;
    dropUncarriedNames(mountpointId, folderKey, entries);
    int sinceProcessing = 0;
    for (const Scan::ListedEntry &info : entries) {
        if (isImmediateStop()) {
            result = Aborted;
            break;
        }
        const QString name = composedForm(info.name);
        // Links are never followed; see scanTree.
        if (info.kind == Scan::ListedEntry::BrokenLink)
            continue;
        if (info.kind == Scan::ListedEntry::Gone) {
            MLOG_TRACE(scanManagerWorkerScanLog,
                       QStringLiteral("The entry was deleted before we could capture "
                                      "it, ignoring it!: '%1'")
                           .arg(folderKey + QLatin1Char('/') + info.name));
            continue;
        }
        bool waiting = false;
        if (takeAbort(&waiting)) {
            result = Aborted;
            break;
        }
        if (waiting && sinceProcessing > 5000) {
            processResults();
            sinceProcessing = 0;
        }
        const QString abs = folderKey + QLatin1Char('/') + name;
        const bool isExcluded = excludedLogged(mountpointId, abs);
        auto entry = std::make_shared<ScannerFinding>();
        if (info.kind == Scan::ListedEntry::Folder) {
            entry->kind = ScannerFinding::Folder;
            if (!isExcluded)
                digest.addFolder(name);
        } else if (info.kind == Scan::ListedEntry::File) {
            fillFileEntry(*entry, info);
            if (!isExcluded)
                digest.addFile(name, entry->created, entry->modified, entry->size);
        } else {
            // Sockets, pipes and devices: seen (so their rows go), never
            // uploaded.
            entry->kind = ScannerFinding::Other;
            if (!isExcluded)
                digest.addFolder(name);
        }
        if (isExcluded) {
            excluded.insert(abs, entry);
        } else {
            found.insert(abs, entry);
            ++sinceProcessing;
        }
    }

    const auto row = m_database->folder(folderKey);
    if (!row || row->id == -1) {
        MLOG_ERROR(scanManagerWorkerScanLog,
                   QStringLiteral("Folder record not found for [%1], aborting scan!").arg(path));
        {
            QMutexLocker locker(&dataMutex());
            m_scanningMountpoint = -1;
        }
        emit done(mountpointId, Aborted, Scan::Partial);
        return;
    }
    FolderComparison comparison;
    if (result != Aborted) {
        const auto removed = removeExcludedEntries(row, excluded);
        if (!removed->isEmpty())
            push_found(mountpointId, removed);
        comparison = compareFolder(row, digest.result(), found, forced, false);
        publishFolderFindings(row->path, mountpointId, comparison.findings, false);
    }
    {
        QMutexLocker locker(&dataMutex());
        m_scanningMountpoint = -1;
    }
    emit done(mountpointId, result, Scan::Partial);
    if (result != Aborted)
        finishFolder(mountpointId, row, comparison);
}
