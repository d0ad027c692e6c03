#pragma once

// Tiny fixtures of the confirmation tests: files on disk (F) and the rows of
// the sync database that record them as synchronised (D), in an EventRun's
// sync folder.

#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/eventrun.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace SyncTest {

// Writes a file below the sync root with the bytes and the modified time
// (seconds since 1970; 0 keeps the time of the write); true on success.
inline bool putFile(const EventRun &run,
                    const QString &relative,
                    const QByteArray &bytes,
                    qint64 modified = 0)
{
    const QString path = run.local(relative);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (modified != 0
        && !file.setFileTime(QDateTime::fromSecsSinceEpoch(modified),
                             QFileDevice::FileModificationTime))
        return false;
    return true;
}

// Caches the folder below the sync root (and its parents), making its row.
inline bool recordFolder(const MSync::msynccontext &context,
                         const QString &root,
                         const QString &relative)
{
    return context.folderCache->ensureFolder(root + relative) > 0;
}

inline bool recordFolder(const EventRun &run, const QString &relative)
{
    return recordFolder(*run.context, run.root(), relative);
}

// The row of a synchronised file: size, modified second and MD5 of the file
// on disk at the relative path, in the given state.
inline MSync::MSyncFile rowOf(const MSync::msynccontext &context,
                              const QString &root,
                              const QString &relative,
                              int state = MSync::UpdatedFileState)
{
    const QString path = root + relative;
    const QFileInfo info(path);
    QFile file(path);
    QByteArray md5;
    if (file.open(QIODevice::ReadOnly))
        md5 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
    MSync::MSyncFile row(info);
    row.setRemotePath(EventRun::remoteRoot() + relative);
    row.setLocalSize(info.size());
    row.setRemoteSize(info.size());
    row.setModified(info.lastModified().toSecsSinceEpoch());
    row.setCreated(info.lastModified().toSecsSinceEpoch());
    row.setChecksum(QString::fromLatin1(md5));
    row.setRevision(1);
    row.setState(state);
    row.setFolderId(context.folderCache->parentFolderId(path));
    return row;
}

inline MSync::MSyncFile rowOf(const EventRun &run,
                              const QString &relative,
                              int state = MSync::UpdatedFileState)
{
    return rowOf(*run.context, run.root(), relative, state);
}

// Records the file on disk as synchronised (its folders too).
inline bool recordFile(const MSync::msynccontext &context,
                       const QString &root,
                       const QString &relative,
                       int state = MSync::UpdatedFileState)
{
    const QString parent = QFileInfo(relative).path();
    if (parent != QLatin1String("/") && !recordFolder(context, root, parent))
        return false;
    MSync::MSyncFile row = rowOf(context, root, relative, state);
    return context.database->insertFile(row);
}

inline bool recordFile(const EventRun &run,
                       const QString &relative,
                       int state = MSync::UpdatedFileState)
{
    return recordFile(*run.context, run.root(), relative, state);
}

} // namespace SyncTest
