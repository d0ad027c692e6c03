#include "sync/events/foldermover.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneathwrite.h"
#include "sync/core/filters/busypath.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/local/syncappearance.h"

#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace MSync {

namespace {

const Log::LoggerRef folderMoverLog("FolderMover");

QString lastSection(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FolderMover::FolderMover(QString source,
                         QString target,
                         std::shared_ptr<MIgnoreList> ignoreList,
                         QString root,
                         QObject *parent)
    : QObject(parent)
    , m_ignoreList(std::move(ignoreList))
    , m_root(std::move(root))
{
    m_result.source = std::move(source);
    m_result.target = std::move(target);
}

FolderMover::~FolderMover() = default;

MoveResult FolderMover::move()
{
    const QString &source = m_result.source;
    const QString &target = m_result.target;
    if (source == target) {
        MLOG_TRACE(folderMoverLog, QStringLiteral("Already good %1").arg(target));
        return m_result;
    }
    // A listing cut short only leaves more at the old path: nothing below
    // is removed unless it is empty.
    QStringList folders;
    QStringList files;
    collect_folder_tree(source, &folders, &files);
    m_result.files = files.size();
    m_result.folders = folders.size();

    if (!makeFolder(target)) {
        MLOG_ERROR(folderMoverLog,
                   QStringLiteral("Unable to create root folder for move :S ") + source);
        m_result.rootFailed = true;
        return m_result;
    }
    for (const QString &folder : qAsConst(folders)) {
        const QString made = newPathOf(folder);
        if (!makeFolder(made))
            MLOG_TRACE(folderMoverLog, QStringLiteral("Unable to mkpath %1").arg(made));
    }
    for (const QString &file : qAsConst(files))
        moveFile(file, newPathOf(file));

    for (const QString &folder : qAsConst(folders))
        markBusy(folder, BusyLocalRemove);
    const QString absoluteSource = QFileInfo(source).absoluteFilePath();
    markBusy(absoluteSource, BusyLocalRemove);
    removeEmptiedFolders(folders);
    if (!QFileInfo::exists(absoluteSource) && !QFileInfo(absoluteSource).isSymLink())
        MLOG_TRACE(folderMoverLog, QStringLiteral("Deleted tree %1").arg(absoluteSource));
    else
        MLOG_TRACE(folderMoverLog,
                   QStringLiteral("unable to recursivly delete %2 source folder(s) %1")
                       .arg(source)
                       .arg(m_result.failedFolders));

    // The operations have ended: the marks expire unless an echo takes them.
    if (m_ignoreList) {
        for (const auto &mark : qAsConst(m_marks))
            m_ignoreList->expireBusyPath(mark.first, BusyType(mark.second));
        for (const auto &move : qAsConst(m_moveMarks))
            m_ignoreList->expireBusyPaths(move.first, move.second);
    }
    m_marks.clear();
    m_moveMarks.clear();
    return m_result;
}

QString FolderMover::newPathOf(const QString &oldPath) const
{
    return m_result.target + oldPath.mid(m_result.source.size());
}

void FolderMover::markBusy(const QString &path, int type)
{
    if (!m_ignoreList)
        return;
    m_ignoreList->addBusyPath(path, BusyType(type));
    m_marks.append(qMakePair(path, type));
}

bool FolderMover::makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    // The watcher's echo of a folder the engine makes is no change of the user.
    markBusy(path, BusyLocalFolderCreate);
    const Platform::OsResult made = Platform::makeFolderBeneath(m_root, path);
    if (!made.ok())
        MLOG_WARN(folderMoverLog, QStringLiteral("Unable to make %1: %2").arg(path, made.text()));
    return made.ok();
}

void FolderMover::moveFile(const QString &oldPath, const QString &newPath)
{
    // The watch reports a rename as one move; across file systems the file
    // is copied, and it reports the old name gone and the new one written.
    struct stat from;
    struct stat into;
    const QString newParent = newPath.left(newPath.lastIndexOf(QLatin1Char('/')));
    const bool renamed = ::lstat(Platform::nativePath(oldPath).constData(), &from) == 0
                         && ::stat(Platform::nativePath(newParent).constData(), &into) == 0
                         && from.st_dev == into.st_dev;
    if (m_ignoreList && renamed) {
        m_ignoreList->addBusyPaths(oldPath, newPath);
        m_moveMarks.append(qMakePair(oldPath, newPath));
    } else {
        markBusy(oldPath, BusyLocalRemove);
        markBusy(newPath, BusyLocalWrite);
    }
    // Never over an existing file: a file already at the new path keeps its
    // place, and this one stays at the old path.
    const Platform::OsResult result = Platform::renameBeneath(m_root, oldPath, newPath);
    if (result.ok()) {
        // A bare lstat: a QFileInfo per file costs a tenth of a move.
        struct stat moved;
        if (::lstat(Platform::nativePath(newPath).constData(), &moved) == 0)
            m_result.bytesMoved += moved.st_size;
        MLOG_TRACE(folderMoverLog, QStringLiteral("Moved file %1 %2").arg(oldPath, newPath));
    } else {
        MLOG_ERROR(folderMoverLog,
                   QStringLiteral("Unable to move file %1 >> %2: %3")
                       .arg(oldPath, newPath, result.text()));
        ++m_result.failedFiles;
    }
    fixSpecialFile(newPath);
}

void FolderMover::fixSpecialFile(const QString &newPath)
{
    if (is_desktop_ini(newPath)) {
        const QString folder = newPath.left(newPath.lastIndexOf(QLatin1Char('/')));
        if (!reset_folder_icon(folder))
            MLOG_ERROR(folderMoverLog,
                       QStringLiteral("Unable to reset shared folder icon %1").arg(newPath));
    } else if (is_share_dotfile(newPath)) {
        set_hidden(newPath);
        MLOG_TRACE(folderMoverLog, QStringLiteral("Hid %1").arg(lastSection(newPath)));
    }
}

void FolderMover::removeEmptiedFolders(const QStringList &folders)
{
    // Listed parents first: backwards, every folder comes before its parent.
    QStringList deepestFirst = folders;
    std::reverse(deepestFirst.begin(), deepestFirst.end());
    deepestFirst.append(m_result.source);
    for (const QString &folder : qAsConst(deepestFirst)) {
        // Removes a folder only when it is empty; one that holds what could
        // not be moved stays with it.
        const QFileInfo info(folder);
        if (info.isDir() && !info.isSymLink())
            Platform::removeBeneath(m_root, folder);
    }
}

} // namespace MSync
