#pragma once

#include "sync/core/records/syncfolderrecord.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>

namespace MSync {

class msynccontext;
class MSyncFile;

// Every row of the sync database's folder table (mwt_folders) in memory for
// the running sync: folder ids by local path, the children of a folder,
// folders created on disk, in the table and here in one call, subtree
// renames and removals kept in step with the table, and each folder's state
// ("Updated" or "NotUpdated") following the transfers beneath it. A change
// of a folder's state asks the file manager to show its overlay again
// (shell_notify_path_changed). Paths are compared exactly (letter case and
// Unicode form included).
//
// One cache per sync run, held by the sync context, whose state record,
// database and ignore list it uses; on the sync thread only, without locks.
// Log tag "MSFC".
class MSyncFolderCache : public QObject
{
    Q_OBJECT

public:
    explicit MSyncFolderCache(std::shared_ptr<msynccontext> context, QObject *parent = nullptr);
    ~MSyncFolderCache() override;

    // Loads every folder row once, putting right the parent ids of folders
    // and the folder ids of files where a cached folder tells better; a
    // second call only warns. True.
    bool init();
    // Inserts the sync root's row when the sync folder is set up; false when
    // the insert fails.
    bool initRoot(SyncFolderRecord root);

    // The id of the folder, created on disk (a file in its way goes to the
    // trash), in the table and here as needed: 0 for the local sync root,
    // -1 for a path ending in "/", a path outside the sync folder, or when
    // the folder cannot be made.
    qint64 ensureFolder(const QString &path);
    qint64 ensureFolderId(const QString &path) { return ensureFolder(path); }
    // 0 for the local sync root itself, else ensureFolder of its folder.
    qint64 ensureParentFolderId(const QString &filePath);

    bool hasFolder(const QString &path) const;
    // Whether the cache holds a folder directly below the folder at path.
    bool hasSubfolders(const QString &path) const;
    // Makes a known folder that is gone from disk again (the service still
    // has it); false when it is unknown or cannot be made.
    bool remakeOnDisk(const QString &path);
    bool hasFolders() const { return !m_byPath.isEmpty(); }
    // A copy of the cached record, or an invalid record.
    SyncFolderRecord folderByPath(const QString &path) const;
    // The id of the cached folder holding the path; 0 when none.
    qint64 parentFolderId(const QString &path) const;
    bool isFolderUpdated(const QString &path) const;
    // The local path of the cached folder with that remote path, as the disk
    // spelled it when it was known; empty when none is.
    QString localPathOf(const QString &remotePath) const;
    // The local and the remote paths of every cached folder.
    QStringList folderPaths() const;
    QStringList secondKeyList() const;

    // A transfer of the file starts or ends: the first transfer beneath a
    // folder makes it and each folder above it "NotUpdated"; when the last
    // ends, they are "Updated" again. Each change is stored and announced.
    void addWorkingFile(const QString &filePath);
    void clearWorkingFile(const QString &filePath);
    // Sets the folder's state; false when it is not cached or not stored.
    bool setFolderUpdated(const QString &path, int state);
    // Marks every folder "Updated"; false at the first row not stored.
    bool saveFolderState();

    // Renames the folder and its subtree in the table and here, and files it
    // under its new parent; the folder's new remote path is newRemotePath,
    // or the state record's mapping of newPath when that is empty. Paths are
    // compared exactly. False when the folder is not cached, the new path
    // maps to no remote path or the table refuses.
    bool renameFolder(const QString &oldPath,
                      const QString &newPath,
                      const QString &newRemotePath = QString());
    // Removes the folder, its descendant folders and their file rows from the
    // table, in one transaction, and from here. False when it is not cached
    // or its own row cannot be deleted.
    bool removeFolder(const QString &path);

public slots:
    // The database deleted this folder's row: forget it.
    void databaseInvalidatedFolder(qint64 folderid);

private:
    struct Entry
    {
        int working = 0;
        SyncFolderRecord record;
    };
    enum class Work { Add, Clear };

    Entry *entryByPath(const QString &path) const { return m_byPath.value(path); }
    // Puts right the parent id (storing the row), then files the entry in
    // the four indexes.
    void index(Entry *entry);
    void unindex(Entry *entry);
    Entry *adopt(const SyncFolderRecord &record);
    void destroy(Entry *entry);
    void repairFileFolderIds();
    // Something not a folder where a folder is to be: the synced version
    // goes to the trash, anything else of the user's is kept aside.
    bool replaceFileByFolder(const QString &path);
    // The file at the path is the row's (a regular file of its size and
    // modified second); false without a row.
    static bool isSyncedVersion(const QString &path, const MSyncFile &row);
    bool keepAside(const QString &path);
    bool makeFolder(const QString &path);
    void changeWork(const QString &filePath, Work work);
    // Sets the state, announces it and stores the row.
    bool storeState(Entry *entry, int state);
    bool renameInCache(Entry *entry,
                       const QString &newPath,
                       const QString &newRemotePath,
                       QSet<const Entry *> *renamed);
    void reparent(Entry *entry);
    bool removeChildren(Entry *entry);
    const QString &localRoot() const;

    std::shared_ptr<msynccontext> m_context;
    bool m_initialised = false;
    std::unordered_map<Entry *, std::unique_ptr<Entry>> m_entries;
    QHash<qint64, Entry *> m_byId;
    QMultiHash<qint64, Entry *> m_children;
    QHash<QString, Entry *> m_byPath;
    QHash<QString, Entry *> m_byRemotePath;
};

} // namespace MSync
