#pragma once

#include <QString>

#include <memory>

namespace Mftp {
class stub;
}
namespace MDao {
class MSyncDatabase;
}
namespace Platform {
class MountTable;
}

namespace MSync {

struct syncdata;
class MIgnoreList;
class MPathBlackList;
class MSyncFolderCache;
class MSyncManager;
class MSyncPathWatcher;
class SharedFolderManager;

// The one record through which the parts of a running sync engine reach the
// shared pieces of that run: the state record, the request stub, the sync
// database, the path watcher, the black and ignore lists, the folder cache,
// the shared-folder manager, the mount table and the sync manager. The sync
// manager's start makes and fills one per run and installs it as the current
// context (context_instance); the set-up makes a short-lived one of its own.
// Events and components hold it by shared pointer; it lives on the sync
// thread and takes no locks.
class msynccontext
{
public:
    // Every field empty (the block index's stand-in when no sync runs).
    msynccontext();
    // The state record and a new request stub on the calling thread; every
    // other field empty.
    explicit msynccontext(std::shared_ptr<syncdata> state);
    ~msynccontext();

    msynccontext(const msynccontext &) = delete;
    msynccontext &operator=(const msynccontext &) = delete;

    // The state record's path mappings; empty without a state record. Names
    // are matched by their composed form (Unicode form C): the service
    // holds every name the engine sends in that form, while the disk keeps
    // the user's own. So the remote form has its names below the root in
    // form C, and the local form names each item as the disk spells it where
    // an entry of the same composed form exists (a name of another form is
    // never made beside it); where the user has both spellings, the one that
    // holds the item (casepairs.h), the other being kept on this computer.
    QString toLocalPath(const QString &remotePath) const;
    QString toRemotePath(const QString &localPath) const;
    // The local sync root, below which every write of the engine is made
    // (Platform::FolderBeneath); empty without a state record.
    QString localRoot() const;

    // Ends a run: unloads the database, lets go of the database, path
    // watcher, lists, folder cache and shared-folder manager, forgets the
    // manager and, when this is the current context, releases it. The state
    // record and the stub stay on purpose, so that whoever still holds the
    // context can finish its path conversions and cancel its requests.
    void reset();

    std::shared_ptr<syncdata> data;
    std::shared_ptr<Mftp::stub> stub;
    std::shared_ptr<MDao::MSyncDatabase> database;
    std::shared_ptr<MSyncPathWatcher> pathWatcher;
    std::shared_ptr<MPathBlackList> blackList;
    std::shared_ptr<MIgnoreList> ignoreList;
    std::shared_ptr<MSyncFolderCache> folderCache;
    std::shared_ptr<SharedFolderManager> sharedFolders;
    // The mount table the run watches (MountFolders reads it); the
    // manager's, which follows its changes.
    std::shared_ptr<Platform::MountTable> mountTable;
    MSyncManager *manager = nullptr; // not owned
    // The file-system API base the manager was started with.
    QString address;
    // Nothing sets these yet.
    QString text1;
    QString text2;
};

// The process-wide holder of the current context, so that an event built
// anywhere on the sync thread finds the context of the running sync.
// Replaced by the sync manager's start, released by the context's reset;
// used on the sync thread only, without locks.
class context_instance
{
public:
    ~context_instance();

    // The current context; null when none is installed.
    static std::shared_ptr<msynccontext> current();
    // Makes context the current one, replacing the holder.
    static void install(std::shared_ptr<msynccontext> context);
    // Releases the holder (the context lives on where it is held).
    static void release();

private:
    explicit context_instance(std::shared_ptr<msynccontext> context);

    std::shared_ptr<msynccontext> m_context;
};

} // namespace MSync
