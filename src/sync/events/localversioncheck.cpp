#include "sync/events/localversioncheck.h"

#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef logger("MLVC");

const QDir::Filters AllBelow =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

bool isFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

LocalVersionCheck::LocalVersionCheck(const msynccontext &context)
    : m_context(context)
{}

LocalVersionCheck::File LocalVersionCheck::fileAgainst(const QString &path, const MSyncFile &row)
{
    return statAgainst(path, row.isValid(), row.localSize(), row.modified());
}

LocalVersionCheck::File LocalVersionCheck::statAgainst(const QString &path,
                                                       bool known,
                                                       qint64 size,
                                                       qint64 modified)
{
    // One lstat for presence, kind, size and time (the time as seconds,
    // with no detour through a local date-time).
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0) {
        // Only a positive sign makes it absent; a path that cannot be
        // looked at is left alone.
        return errno == ENOENT || errno == ENOTDIR ? File::Absent : File::Changed;
    }
    // A link, a folder or a file that cannot be read is nothing the row
    // describes.
    if (!known || !S_ISREG(status.st_mode) || ::access(name.constData(), R_OK) != 0)
        return File::Changed;
    // As MSyncFile::isChangedOnDisk compares them.
    return size != status.st_size || modified != status.st_mtim.tv_sec ? File::Changed
                                                                       : File::AsRecorded;
}

LocalVersionCheck::File LocalVersionCheck::file(const QString &path) const
{
    if (!m_context.database)
        return fileAgainst(path, MSyncFile());
    return fileAgainst(path, m_context.database->getFileByLocalPath(path));
}

bool LocalVersionCheck::folderAsRecorded(const QString &folder) const
{
    const QDir dir(folder);
    // A name that is not valid UTF-8 is never on the service, and the
    // listing by text below leaves it out.
    if (!dir.isReadable() || !holds_no_non_text_name(folder))
        return false;
    const QFileInfoList entries = dir.entryInfoList(AllBelow, QDir::Unsorted);
    // The folder's rows in one read; a file without one there (or a read
    // that failed) is looked up by its path as before.
    QHash<QString, QPair<qint64, qint64>> rows;
    if (m_context.database && m_context.folderCache) {
        const qint64 id = m_context.folderCache->folderByPath(folder).id();
        if (id > 0
            && !m_context.database->readFolderFileFacts(
                id, [&rows](qint64 size, qint64 modified, const QString &path) {
                    rows.insert(path, qMakePair(size, modified));
                }))
            rows.clear();
    }
    // An unreadable folder lists as empty: its readability was checked.
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (isEnginesOwn(path))
            continue;
        if (isFolder(entry)) {
            if (!folderAsRecorded(path))
                return false;
            continue;
        }
        const auto row = rows.constFind(path);
        const File found = row != rows.cend()
                               ? statAgainst(path, true, row->first, row->second)
                               : file(path);
        if (found != File::AsRecorded) {
            MLOG_TRACE(logger, QStringLiteral("Not as recorded: %1").arg(path));
            return false;
        }
    }
    return true;
}

bool LocalVersionCheck::isEnginesOwn(const QString &path) const
{
    return m_context.blackList && m_context.blackList->isBlacklisted(path);
}

void LocalVersionCheck::keep(const QString &path) const
{
    const QFileInfo info(path);
    if (isFolder(info)) {
        const QDir dir(path);
        for (const QFileInfo &entry : dir.entryInfoList(AllBelow))
            keep(entry.absoluteFilePath());
        return;
    }
    if (!info.isFile() || info.isSymLink() || isEnginesOwn(path))
        return;
    MLOG_INFO(logger, QStringLiteral("Local change kept, to be uploaded: %1").arg(path));
    if (m_context.manager)
        emit m_context.manager->upload_please(path);
}

} // namespace MSync
