#pragma once

#include "managers/messages/syncmanagermessage.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

class QFileInfo;
class QSqlQuery;
class QSqlRecord;
struct sqlite3_stmt;

namespace MSync {

// What the sync engine knows of one synchronised file: one row of the sync
// database's mwt_files. A plain value, copied freely, usable on any thread.
// Paths are kept exactly as given (no Unicode normalisation); "/" separates.
class MSyncFile
{
public:
    // The "not found" record: empty texts, numbers 0, null uuid, not valid.
    MSyncFile() = default;
    // A valid record of a file on disk: its absolute path, nothing else.
    explicit MSyncFile(const QFileInfo &info);
    // A valid record of a download or upload request, in DiscoveredFileState;
    // both sizes are the request's size.
    explicit MSyncFile(const SyncManagerMessage::SyncFile &file);
    // A valid record read from a row of mwt_files; columns the row lacks
    // and NULL columns give empty texts and zeros.
    static MSyncFile fromRecord(const QSqlRecord &row);
    // Every row of an executed query, front to back, read as fromRecord
    // reads one with the columns looked up once (long reads).
    static QList<MSyncFile> fromQuery(QSqlQuery &query);
    // The same rows handed over one at a time (none held meanwhile).
    static void fromQuery(QSqlQuery &query, const std::function<void(const MSyncFile &)> &each);
    // The rows of a prepared SQLite statement, stepped to its end, read as
    // fromQuery reads them (each value as Qt's SQLite driver gives it, text
    // of ASCII only taken without the UTF-16 conversion): without the
    // driver's row cache and a variant a column, for long reads. The step's
    // SQLite result that ended the rows: SQLITE_DONE, or an error.
    static int fromStatement(sqlite3_stmt *statement,
                             const std::function<void(const MSyncFile &)> &each);

    const QString &remotePath() const { return m_remotePath; }
    const QString &localPath() const { return m_localPath; }
    qint64 remoteSize() const { return m_remoteSize; }
    qint64 localSize() const { return m_localSize; }
    const QString &checksum() const { return m_checksum; }
    qint64 created() const { return m_created; }
    qint64 modified() const { return m_modified; }
    qint64 id() const { return m_id; }
    qint64 folderId() const { return m_folderId; }
    qint64 updated() const { return m_updated; }
    const QString &newPath() const { return m_newPath; }
    const QUuid &uuid() const { return m_uuid; }
    qint32 revision() const { return m_revision; }
    bool isValid() const { return m_valid; }
    int state() const { return m_state; }

    void setRemotePath(const QString &path) { m_remotePath = path; }
    void setLocalPath(const QString &path) { m_localPath = path; }
    void setLocalSize(qint64 size) { m_localSize = size; }
    void setRemoteSize(qint64 size) { m_remoteSize = size; }
    void setChecksum(const QString &checksum) { m_checksum = checksum; }
    void setCreated(qint64 seconds) { m_created = seconds; }
    void setModified(qint64 seconds) { m_modified = seconds; }
    void setId(qint32 id) { m_id = id; }
    void setFolderId(qint64 id) { m_folderId = id; }
    void setState(int state) { m_state = state; }
    void setRevision(qint32 revision) { m_revision = revision; }
    void setUuid(const QUuid &uuid) { m_uuid = uuid; }

    // The last "/" section of the local path.
    QString fileName() const;
    // The local path up to, not including, its last "/".
    QString localParentPath() const;
    // The same names inside other folders: localFolder + "/" + fileName, and
    // remoteFolder + "/" + the remote path's own last name (the service's
    // spelling, which may be another Unicode form than the disk's), or
    // fileName for a row without a remote path.
    void moveTo(const QString &localFolder, const QString &remoteFolder);
    // A local move begins: the target's absolute path becomes the new path,
    // the state MovingFileState.
    void beginMove(const QFileInfo &target);
    // The move is done: the new path becomes the local path, remotePath the
    // remote path, the state UpdatedFileState. Always true.
    bool completeMove(const QString &remotePath);
    void clearNewPath() { m_newPath.clear(); }
    // True when the file's modification time (whole seconds) or size differs
    // from what was recorded when it was last synchronised.
    bool isChangedOnDisk(const QFileInfo &info) const;
    // An indented JSON text of the record, for log lines.
    QByteArray toJson() const;

private:
    // with(name, apply): apply gets the named column's value when there is
    // one.
    template<typename With>
    static MSyncFile readColumns(With with);

    QString m_remotePath;
    QString m_localPath;
    qint64 m_remoteSize = 0;
    qint64 m_localSize = 0;
    QString m_checksum;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_id = 0;
    qint64 m_folderId = 0;
    qint64 m_updated = 0;
    QString m_newPath;
    QUuid m_uuid;
    qint32 m_revision = 0;
    bool m_valid = false;
    int m_state = 0;
};

} // namespace MSync
