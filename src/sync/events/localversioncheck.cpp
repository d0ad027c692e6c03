#include "sync/events/localversioncheck.h"

#include "foundation/log/logger.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"

#include <QDir>
#include <QFileInfo>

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
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return File::Absent;
    // A link, a folder or a file that cannot be read is nothing the row
    // describes.
    if (!row.isValid() || info.isSymLink() || !info.isFile() || !info.isReadable())
        return File::Changed;
    return row.isChangedOnDisk(info) ? File::Changed : File::AsRecorded;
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
    if (!dir.isReadable())
        return false;
    const QFileInfoList entries = dir.entryInfoList(AllBelow);
    // An unreadable folder lists as empty: its readability was checked.
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (isEnginesOwn(path))
            continue;
        if (isFolder(entry)) {
            if (!folderAsRecorded(path))
                return false;
        } else if (file(path) != File::AsRecorded) {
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
