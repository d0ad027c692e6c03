#pragma once

#include "backup/watcher/event.h"
#include "sync/core/records/sharedfolder.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace MSync {

// The sync manager's view of the run's shared-folder manager: the registry
// of shares inside the sync folder, their dotfiles and the deletes that wait
// before they count. The manager lives in the library above the engine
// core; the installed EventFactory hands the core this view of it. Sync
// thread only, like the manager it is.
class ShareRegistry
{
public:
    virtual ~ShareRegistry();

    // Registry operations; false when refused or not stored.
    virtual bool addShare(const SharedFolder &share) = 0;
    virtual bool updateShare(const SharedFolder &share) = 0;
    virtual bool clearShare(const SharedFolder &share) = 0;
    virtual bool removeShare(const QString &path) = 0;
    // Moves the share whose dotfile lies in newFolder; oldLocalPath gets the
    // path the dotfile records.
    virtual bool moveDotfile(const QString &newFolder, QString &oldLocalPath) = 0;

    // Queries, without side effects.
    virtual bool isSharedFolder(const QString &path) const = 0;
    virtual SharedFolder sharedFolder(const QString &path) const = 0;
    // (local path, name) of the share at the path, and of the share that
    // contains a remote path; empty when none.
    virtual QPair<QString, QString> shareInfo(const QString &path) const = 0;
    virtual QPair<QString, QString> shareContaining(const QString &remotePath) const = 0;
    virtual bool sharesUnder(const QString &path, QStringList &paths) const = 0;
    virtual bool findRelatedShare(const QString &path, QString &sharePath) const = 0;
    virtual bool matchesDeletedShare(const QString &path) const = 0;
    virtual SharedFolder readDotfile(const QString &folder) const = 0;
    // (true, recorded local path) for a dotfile whose share the registry
    // holds with that path; (false, empty) for any other.
    virtual QPair<bool, QString> dotfileLocalPath(const QString &folder) const = 0;
    virtual bool findDotfile(const QString &path, QString &folder) const = 0;

    // Deletes and events held back for a while.
    virtual void sharedFolderDeleted(std::shared_ptr<Event> event) = 0;
    virtual void parentOfSharesDeleted(std::shared_ptr<Event> event,
                                       const QStringList &sharePaths) = 0;
    virtual void childOfShareDeleted(const QString &path) = 0;
    virtual bool queueParentDelete(const QString &path, QString &parentPath) const = 0;
    virtual void clearDelayedDelete(const QString &path) = 0;
    virtual bool childMoveBlocksUpload(const QString &path) const = 0;
    virtual bool moveBlocksUpload(const QString &path) const = 0;
    virtual void queueDelayedEvent(std::shared_ptr<Event> event) = 0;
    // Removes the folder's dotfile and icon, retrying what fails.
    virtual void checkDotfile(const QString &folder) = 0;
    virtual bool shouldDelayEvents() const = 0;
    virtual void restartClock() = 0;
};

} // namespace MSync
