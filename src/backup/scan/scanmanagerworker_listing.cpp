// What the scans make of a folder's listing before they compare it: a
// listing that failed, a mount point whose drive is away and names that no
// row can carry keep the rows as they are, and the user is told, once per
// folder, in the error list.
#include "backup/scan/scanmanagerworker.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/fileops.h"

#include <QSet>

#include <algorithm>
#include <cerrno>

namespace {

const Log::LoggerRef scanManagerWorkerListingLog("SMW");

using Finding = ScanManagerMessage::ScanFinding;

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

bool ScanManagerWorker::listingComparable(int mountpointId,
                                          const QString &folderKey,
                                          const Scan::ListingReadAhead::Listing &listing,
                                          dev_t parentDevice)
{
    if (!listing.listed) {
        const int error = listing.error;
        // Gone since its parent was listed, or a link: the parent's next
        // listing tells, and no read of the backup's failed.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV) {
            MLOG_TRACE(scanManagerWorkerListingLog,
                       QStringLiteral("Skipping [%1] %2")
                           .arg(QStringLiteral("not a folder below the root"), folderKey));
            return false;
        }
        MLOG_WARN(scanManagerWorkerListingLog,
                  QStringLiteral("Could not read the folder, keeping its rows: %1 (%2)")
                      .arg(folderKey, Platform::errorText(error)));
        reportFolderProblem(mountpointId,
                            folderKey,
                            tr("The folder could not be read (%1); its files stay backed up as "
                               "they were and it is read again later")
                                .arg(Platform::errorText(error)));
        return false;
    }
    const bool wasMount = m_database->isMountFolder(folderKey);
    const bool isMount =
        listing.before.mountRoot || (parentDevice != 0 && listing.before.device != parentDevice);
    if (isMount && !wasMount)
        m_database->setMountFolder(folderKey, true);
    // The mount point of a drive unmounted (or not yet mounted): what it
    // lists now is not the drive's.
    if (wasMount && (!isMount || listing.entries.empty())) {
        const auto row = m_database->folder(folderKey);
        const bool hasRows = row && row->id != -1
                             && (!m_database->files(row->id, false).isEmpty()
                                 || !m_database->folders(row->id, false).isEmpty());
        if (hasRows) {
            MLOG_WARN(scanManagerWorkerListingLog,
                      QStringLiteral("Mount point below the backup folder is away, keeping its "
                                     "rows: [%1] %2")
                          .arg(mountpointId)
                          .arg(folderKey));
            return false;
        }
        // No rows below it: a folder made anew where a mount point was (the
        // old one removed with its rows) is an ordinary folder.
        if (!isMount)
            m_database->setMountFolder(folderKey, false);
    }
    return true;
}

bool ScanManagerWorker::reportFolderProblem(int mountpointId,
                                            const QString &folderKey,
                                            const QString &text)
{
    const auto row = m_database->folder(folderKey);
    if (!row || row->id == -1)
        return true;
    const auto known = m_folderProblems.constFind(row->id);
    const bool changed = known == m_folderProblems.constEnd() || known.value() != text;
    m_folderProblems.insert(row->id, text);
    auto finding = std::make_shared<Finding>(Finding::Folder, ScanManagerMessage::PersistedError);
    finding->path = folderKey;
    finding->mountpoint = mountpointId;
    finding->id = row->id;
    // The folder to scan again is the folder itself.
    finding->parent = row->id;
    finding->note = std::make_unique<QString>(text);
    auto findings = std::make_shared<QList<std::shared_ptr<Finding>>>();
    findings->append(finding);
    emit found(mountpointId, findings);
    return changed;
}

void ScanManagerWorker::clearFolderProblem(int mountpointId, const QString &folderKey)
{
    if (m_folderProblems.isEmpty())
        return;
    const auto row = m_database->folder(folderKey);
    if (!row || row->id == -1 || !m_folderProblems.remove(row->id))
        return;
    auto finding = std::make_shared<Finding>(Finding::Folder, ScanManagerMessage::Persisted);
    finding->path = folderKey;
    finding->mountpoint = mountpointId;
    finding->id = row->id;
    finding->parent = row->id;
    auto findings = std::make_shared<QList<std::shared_ptr<Finding>>>();
    findings->append(finding);
    emit found(mountpointId, findings);
}

void ScanManagerWorker::dropUncarriedNames(int mountpointId,
                                           const QString &folderKey,
                                           std::vector<Scan::ListedEntry> &entries)
{
    // Names of one folder differ, so two of them share an NFC form only
    // when one is not NFC itself: most folders have neither kind of name.
    const bool allCarried =
        std::all_of(entries.begin(), entries.end(), [](const Scan::ListedEntry &entry) {
            return entry.kind != Scan::ListedEntry::BadName && Scan::isNfc(entry.name);
        });
    if (allCarried) {
        clearFolderProblem(mountpointId, folderKey);
        return;
    }
    QStringList left;
    // Logged once while the folder's names stay as they are: a folder is
    // listed again at every change in it, as often as a file is written.
    QStringList warnings;
    QHash<QString, size_t> byNfc;
    std::vector<bool> keep(entries.size(), true);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Scan::ListedEntry &entry = entries[i];
        if (entry.kind == Scan::ListedEntry::BadName) {
            keep[i] = false;
            left << Platform::escapedName(entry.rawName);
            warnings << QStringLiteral("Not backed up, the name is not valid UTF-8: %1/%2")
                            .arg(folderKey, Platform::escapedName(entry.rawName));
            continue;
        }
        const QString name = nfc(entry.name);
        const auto other = byNfc.constFind(name);
        if (other == byNfc.constEnd()) {
            byNfc.insert(name, i);
            continue;
        }
        // Two names for one row: the one stored in NFC is the one a path
        // made of NFC names opens.
        const size_t dropped = entry.name == name ? other.value() : i;
        keep[dropped] = false;
        if (dropped == other.value())
            byNfc.insert(name, i);
        left << entries[dropped].name;
        warnings << QStringLiteral("Not backed up, the name is listed in two Unicode forms: %1/%2")
                        .arg(folderKey, entries[dropped].name);
    }
    if (left.isEmpty()) {
        clearFolderProblem(mountpointId, folderKey);
        return;
    }
    std::vector<Scan::ListedEntry> kept;
    kept.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (keep[i])
            kept.push_back(std::move(entries[i]));
    }
    entries.swap(kept);
    const bool changed = reportFolderProblem(
        mountpointId,
        folderKey,
        tr("%n name(s) in this folder could not be backed up (not valid UTF-8, "
           "or the same name twice in two Unicode forms): %1",
           nullptr,
           left.size())
            .arg(left.join(QStringLiteral(", "))));
    if (changed) {
        for (const QString &warning : qAsConst(warnings))
            MLOG_WARN(scanManagerWorkerListingLog, warning);
    }
}
