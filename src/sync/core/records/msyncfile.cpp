#include "sync/core/records/msyncfile.h"

#include "foundation/uuid.h"
#include "sync/core/records/filestate.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlRecord>
#include <QVariant>

namespace MSync {

namespace {

// The last "/" section of a path.
QString lastSection(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

MSyncFile::MSyncFile(const QFileInfo &info)
    : m_localPath(info.absoluteFilePath())
    , m_valid(true)
{}

MSyncFile::MSyncFile(const SyncManagerMessage::SyncFile &file)
    : m_remotePath(file.remotepath)
    , m_localPath(file.localpath)
    , m_remoteSize(file.size)
    , m_localSize(file.size)
    , m_checksum(file.md5)
    , m_created(file.created)
    , m_modified(file.modified)
    , m_id(file.id)
    , m_folderId(file.folderid)
    , m_uuid(uuid_from_string(file.uuid))
    , m_revision(file.revision)
    , m_valid(true)
    , m_state(DiscoveredFileState)
{}

MSyncFile MSyncFile::fromRecord(const QSqlRecord &row)
{
    MSyncFile file;
    file.m_valid = true;
    // Each column only when the row has it: callers may select a subset.
    const auto column = [&row](const char *name, auto apply) {
        const int index = row.indexOf(QLatin1String(name));
        if (index >= 0)
            apply(row.value(index));
    };
    column("mwc_id", [&](const QVariant &v) { file.m_id = v.toLongLong(); });
    column("mwc_remotepath", [&](const QVariant &v) { file.m_remotePath = v.toString(); });
    column("mwc_remotesize", [&](const QVariant &v) { file.m_remoteSize = v.toLongLong(); });
    column("mwc_localpath", [&](const QVariant &v) { file.m_localPath = v.toString(); });
    column("mwc_localsize", [&](const QVariant &v) { file.m_localSize = v.toLongLong(); });
    column("mwc_created", [&](const QVariant &v) { file.m_created = v.toLongLong(); });
    column("mwc_modified", [&](const QVariant &v) { file.m_modified = v.toLongLong(); });
    column("mwc_checksum", [&](const QVariant &v) { file.m_checksum = v.toString(); });
    column("mwc_state", [&](const QVariant &v) { file.m_state = fileStateFromName(v.toString()); });
    column("mwc_revision", [&](const QVariant &v) { file.m_revision = v.toInt(); });
    column("mwc_uuid", [&](const QVariant &v) { file.m_uuid = uuid_from_string(v.toString()); });
    column("mwc_folderid", [&](const QVariant &v) { file.m_folderId = v.toLongLong(); });
    column("mwc_newpath", [&](const QVariant &v) { file.m_newPath = v.toString(); });
    return file;
}

QString MSyncFile::fileName() const
{
    return lastSection(m_localPath);
}

QString MSyncFile::localParentPath() const
{
    return m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')));
}

void MSyncFile::moveTo(const QString &localFolder, const QString &remoteFolder)
{
    const QString name = fileName();
    m_localPath = localFolder + QLatin1Char('/') + name;
    m_remotePath = remoteFolder + QLatin1Char('/') + name;
}

void MSyncFile::beginMove(const QFileInfo &target)
{
    m_newPath = target.absoluteFilePath();
    m_state = MovingFileState;
}

bool MSyncFile::completeMove(const QString &remotePath)
{
    m_localPath = m_newPath;
    m_remotePath = remotePath;
    m_newPath.clear();
    m_state = UpdatedFileState;
    return true;
}

bool MSyncFile::isChangedOnDisk(const QFileInfo &info) const
{
    return m_modified != info.lastModified().toSecsSinceEpoch() || m_localSize != info.size();
}

} // namespace MSync
