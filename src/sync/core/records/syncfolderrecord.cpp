/*
 * Holds one synchronised folder's record: its paths, its ids and whether it is up to date. Local
 * paths taken from a QFileInfo lose one trailing slash, so the same folder gives the same text
 * with or without it; values from a database row are kept as stored. A move runs in two steps:
 * setNewPath notes the target, and completeMove checks it against the folder and only then changes
 * the paths.
 */
#include "sync/core/records/syncfolderrecord.h"

#include "foundation/filesystem.h"
#include "sync/core/records/rowcolumn.h"
#include "sync/core/syncsetup.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace MSync {

namespace {

// Takes one slash at most: "/s/a/" becomes "/s/a", "/s/a//" becomes "/s/a/", and the root "/" an
// empty text.
QString withoutOneTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// A null state gives an empty base path instead of a failure; the rest is left to the constructor
// that takes the base path as text.
SyncFolderRecord::SyncFolderRecord(const QFileInfo &folder,
                                   const std::shared_ptr<syncdata> &state,
                                   const QString &remotePath)
    : SyncFolderRecord(folder, state ? state->local : QString(), remotePath)
{}

SyncFolderRecord::SyncFolderRecord(const QFileInfo &folder,
                                   const QString &basePath,
                                   const QString &remotePath)
    : m_basePath(basePath)
    , m_remotePath(remotePath)
    , m_localPath(withoutOneTrailingSlash(folder.absoluteFilePath()))
    , m_valid(true)
{}

SyncFolderRecord SyncFolderRecord::fromRecord(const QSqlRecord &row)
{
    SyncFolderRecord folder;
    folder.m_valid = true;
    withColumn(row, "mwc_id", [&](const QVariant &v) { folder.m_id = v.toLongLong(); });
    withColumn(row, "mwc_remotepath", [&](const QVariant &v) {
        folder.m_remotePath = v.toString();
    });
    withColumn(row, "mwc_localpath", [&](const QVariant &v) { folder.m_localPath = v.toString(); });
    withColumn(row, "mwc_basepath", [&](const QVariant &v) { folder.m_basePath = v.toString(); });
    withColumn(row, "mwc_parent", [&](const QVariant &v) { folder.m_parent = v.toLongLong(); });
    withColumn(row, "mwc_newpath", [&](const QVariant &v) { folder.m_newPath = v.toString(); });
    // A text other than "Updated", in whatever letter case, counts as NotUpdated, a NULL included,
    // so an unknown state does not pass for in sync.
    withColumn(row, "mwc_state", [&](const QVariant &v) {
        folder.m_state = v.toString().compare(QLatin1String("Updated"), Qt::CaseInsensitive) == 0
                             ? Updated
                             : NotUpdated;
    });
    return folder;
}

QString SyncFolderRecord::stateText(int state)
{
    return state == Updated ? QStringLiteral("Updated") : QStringLiteral("NotUpdated");
}

void SyncFolderRecord::setLocalPath(const QFileInfo &folder)
{
    m_localPath = withoutOneTrailingSlash(folder.absoluteFilePath());
}

void SyncFolderRecord::copyIds(const SyncFolderRecord &other)
{
    m_id = other.m_id;
    m_parent = other.m_parent;
}

bool SyncFolderRecord::hasBasePath(const QString &path) const
{
    return m_basePath == path;
}

QString SyncFolderRecord::localParentPath() const
{
    return m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')));
}

bool SyncFolderRecord::isLocalFolderEmpty() const
{
    return is_empty_directory(m_localPath);
}

void SyncFolderRecord::setNewPath(const QFileInfo &target)
{
    // A trailing slash on the target stays in the field; completeMove takes it off before
    // comparing.
    m_newPath = target.absoluteFilePath();
}

bool SyncFolderRecord::completeMove(const QFileInfo &folder, const std::shared_ptr<syncdata> &state)
{
    const QString target = withoutOneTrailingSlash(m_newPath);
    // The checks run before the first assignment, so a false return leaves the record as it was,
    // new path included. With new path "/s/b/" and folder "/s/b" both sides read "/s/b" and match.
    if (m_newPath.isEmpty() || !state
        || withoutOneTrailingSlash(folder.absoluteFilePath()) != target)
        return false;
    // An empty remote path, which a lone "/" also turns into, ends the move here with the old
    // paths kept.
    const QString remote = withoutOneTrailingSlash(state->toRemotePath(target));
    if (remote.isEmpty())
        return false;
    m_remotePath = remote;
    // Takes target, not m_newPath, so the local path has the same form as one from setLocalPath.
    m_localPath = target;
    m_newPath.clear();
    return true;
}

QByteArray SyncFolderRecord::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("local"), m_localPath);
    object.insert(QStringLiteral("remote"), m_remotePath);
    // JSON numbers are doubles here, so ids are exact up to 2^53.
    object.insert(QStringLiteral("id"), double(m_id));
    object.insert(QStringLiteral("parent"), double(m_parent));
    object.insert(QStringLiteral("base"), m_basePath);
    object.insert(QStringLiteral("updated"), m_state == Updated);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace MSync
