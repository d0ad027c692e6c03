#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFileInfo;
class QSqlRecord;

namespace MSync {

struct syncdata;

// What the sync engine knows of one synchronised folder: one row of the
// sync database's mwt_folders. A plain value, copied freely, usable on any
// thread. Paths are kept exactly as given (no Unicode normalisation), "/"
// separated, the local path without a trailing "/". Comparisons of paths
// are case-sensitive.
class SyncFolderRecord
{
public:
    enum State : int {
        Updated = 0,
        NotUpdated = 1,
    };

    // The "not found" record: empty texts, id and parent -1, NotUpdated,
    // not valid.
    SyncFolderRecord() = default;
    // A valid record of a folder on disk below the sync state's local root.
    SyncFolderRecord(const QFileInfo &folder,
                     const std::shared_ptr<syncdata> &state,
                     const QString &remotePath);
    // The same with the base path given.
    SyncFolderRecord(const QFileInfo &folder, const QString &basePath, const QString &remotePath);
    // A valid record read from a row of mwt_folders; columns the row lacks
    // and NULL columns give empty texts and the defaults; mwc_state reads as
    // Updated only for the text "Updated" in any letter case.
    static SyncFolderRecord fromRecord(const QSqlRecord &row);

    // "Updated" for Updated, "NotUpdated" for any other value.
    static QString stateText(int state);

    int state() const { return m_state; }
    const QString &basePath() const { return m_basePath; }
    const QString &remotePath() const { return m_remotePath; }
    const QString &newPath() const { return m_newPath; }
    const QString &localPath() const { return m_localPath; }
    qint64 id() const { return m_id; }
    qint64 parent() const { return m_parent; }
    bool isValid() const { return m_valid; }

    void setState(int state) { m_state = state; }
    void setId(qint64 id) { m_id = id; }
    void setParent(qint64 parent) { m_parent = parent; }
    void setLocalPath(const QString &path) { m_localPath = path; }
    // The folder's absolute path with one trailing "/" removed.
    void setLocalPath(const QFileInfo &folder);
    void setRemotePath(const QString &path) { m_remotePath = path; }

    // Takes the other record's id and parent.
    void copyIds(const SyncFolderRecord &other);
    // The base path is exactly `path`.
    bool hasBasePath(const QString &path) const;
    // The local path up to, not including, its last "/".
    QString localParentPath() const;
    // The folder lists no file and no folder (hidden ones count; links do not).
    bool isLocalFolderEmpty() const;
    // A local move begins: the target's absolute path becomes the new path.
    void setNewPath(const QFileInfo &target);
    // The move is done when `folder` is the new path: the local path becomes
    // the new path, the remote path the sync state's mapping of it (one
    // trailing "/" removed), the new path empty; true. Otherwise, and when
    // the new path lies outside the sync area, nothing changes and false.
    bool completeMove(const QFileInfo &folder, const std::shared_ptr<syncdata> &state);
    // An indented JSON object with "local", "remote", "id", "parent", "base"
    // and "updated", for log lines.
    QByteArray toJson() const;

private:
    int m_state = NotUpdated;
    QString m_basePath;
    QString m_remotePath;
    QString m_newPath;
    QString m_localPath;
    qint64 m_id = -1;
    qint64 m_parent = -1;
    bool m_valid = false;
};

} // namespace MSync
