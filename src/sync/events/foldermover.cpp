#include "sync/events/foldermover.h"

#include "foundation/filesystem.h"
#include "sync/core/filters/busypath.h"
#include "sync/core/filters/mignorelist.h"

#include <QDir>
#include <QFileInfo>

namespace MSync {

namespace {

constexpr QDir::Filters Entries =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// The folder's entries by name; false when it cannot be listed (a failed
// listing is never taken for an empty folder).
bool listFolder(const QString &folder, QFileInfoList &entries)
{
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return false;
    entries = dir.entryInfoList(Entries, QDir::Name);
    return true;
}

bool isFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

FolderMover::FolderMover(std::shared_ptr<MIgnoreList> ignoreList, QString from, QString to)
    : m_ignoreList(std::move(ignoreList))
    , m_from(std::move(from))
    , m_to(std::move(to))
{}

FolderMover::Result FolderMover::run()
{
    m_result = Result();
    m_result.foldersTotal = 1;
    const bool counted = count(m_from);
    if (!makeFolder(m_to)) {
        m_result.destinationNotCreated = true;
        return m_result;
    }
    const bool moved = moveTree(m_from, m_to);
    if (moved && removeFolder(m_from))
        ++m_result.foldersMoved;
    m_result.success = counted && moved && m_result.unreadableFiles == 0
                       && m_result.filesMoved == m_result.filesTotal
                       && m_result.foldersMoved == m_result.foldersTotal;
    return m_result;
}

bool FolderMover::count(const QString &folder)
{
    QFileInfoList entries;
    if (!listFolder(folder, entries))
        return false;
    bool listed = true;
    for (const QFileInfo &entry : qAsConst(entries)) {
        if (isFolder(entry)) {
            ++m_result.foldersTotal;
            listed = count(entry.absoluteFilePath()) && listed;
        } else {
            ++m_result.filesTotal;
        }
    }
    return listed;
}

bool FolderMover::makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (m_ignoreList)
        m_ignoreList->addBusyPath(path, BusyLocalFolderCreate);
    const bool made = QDir().mkpath(path);
    if (m_ignoreList)
        m_ignoreList->expireBusyPath(path, BusyLocalFolderCreate);
    return made;
}

bool FolderMover::removeFolder(const QString &path)
{
    if (m_ignoreList)
        m_ignoreList->addBusyPath(path, BusyLocalRemove);
    const bool removed = delete_path(path);
    if (m_ignoreList)
        m_ignoreList->expireBusyPath(path, BusyLocalRemove);
    return removed;
}

bool FolderMover::moveTree(const QString &folder, const QString &target)
{
    QFileInfoList entries;
    if (!listFolder(folder, entries))
        return false;
    for (const QFileInfo &entry : qAsConst(entries)) {
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (isFolder(entry)) {
            if (!makeFolder(to) || !moveTree(entry.absoluteFilePath(), to))
                return false;
            if (!removeFolder(entry.absoluteFilePath()))
                return false;
            ++m_result.foldersMoved;
            continue;
        }
        // A file that cannot be read cannot be copied to another file system;
        // it stays where it is.
        if (!entry.isSymLink() && !entry.isReadable()) {
            ++m_result.unreadableFiles;
            return false;
        }
        if (!moveFile(entry.absoluteFilePath(), to, entry.isSymLink() ? 0 : entry.size()))
            return false;
    }
    return true;
}

bool FolderMover::moveFile(const QString &source, const QString &target, qint64 size)
{
    if (m_ignoreList) {
        m_ignoreList->addBusyPath(source, BusyLocalRemove);
        m_ignoreList->addBusyPath(target, BusyLocalWrite);
    }
    const bool moved = rename_path(source, target);
    if (m_ignoreList) {
        m_ignoreList->expireBusyPath(source, BusyLocalRemove);
        m_ignoreList->expireBusyPath(target, BusyLocalWrite);
    }
    if (!moved)
        return false;
    ++m_result.filesMoved;
    m_result.bytesMoved += size;
    return true;
}

} // namespace MSync
