#pragma once

// The move events' test bed: the upload event's (service, engine, sync run,
// queue) with the run's shared-folder manager, and helpers that make a file
// or folder synced: on disk, in the service's tree and in the database.

#include "postlines.h"
#include "support/remotetree.h"
#include "sync/core/records/filestate.h"
#include "sync/events/sharedfoldermanager.h"
#include "uploadrun.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace SyncTest {

class MoveRun : public UploadRun
{
public:
    bool open()
    {
        if (!UploadRun::open())
            return false;
        // The sync area starts empty; the service's account and devices stay.
        const auto left = tree().liveEntries(EventRun::remoteRoot());
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            tree().removePath(remote(it.key()), {});
        run->context->sharedFolders = std::make_shared<MSync::SharedFolderManager>(run->context);
        return true;
    }

    TestSupport::RemoteTree &tree() { return service.fixture.service.tree(); }
    static QString remote(const QString &relative)
    {
        return EventRun::remoteRoot() + QLatin1Char('/') + relative;
    }

    // A folder on disk, in the folder cache and in the tree.
    bool syncedFolder(const QString &relative)
    {
        const QString path = local(relative);
        if (!QDir().mkpath(path) || run->context->folderCache->ensureFolderId(path) <= 0)
            return false;
        tree().addFolder(remote(relative));
        return true;
    }

    // A file on disk, in the tree and with a row of the given state.
    bool synced(const QString &relative,
                const QByteArray &bytes,
                int state = MSync::UpdatedFileState)
    {
        const QString path = write(relative, bytes);
        if (path.isEmpty())
            return false;
        TestSupport::RemoteTree::File file;
        file.md5 = md5(bytes).toLatin1();
        file.size = bytes.size();
        tree().addFile(remote(relative), file);
        return addRow(relative, state);
    }

    // Only the database row, for the file at the path as it is on disk.
    // Filed under its folder's row (made as needed), or under folderId when
    // one is given.
    bool addRow(const QString &relative, int state = MSync::UpdatedFileState, qint64 folderId = -1)
    {
        const QString path = local(relative);
        const QFileInfo info(path);
        MSync::MSyncFile row(info);
        row.setRemotePath(remote(relative));
        row.setLocalSize(info.size());
        row.setRemoteSize(info.size());
        row.setModified(info.lastModified().toSecsSinceEpoch());
        row.setState(state);
        const qint64 folder =
            folderId >= 0 ? folderId : run->context->folderCache->ensureParentFolderId(path);
        row.setFolderId(folder);
        return folder >= 0 && run->context->database->insertFile(row);
    }

    // The POSTs of the file-system API: "<path> <name>=<value>".
    QStringList posts() const { return postLines(service.fixture.service); }

    template<typename Event>
    Event *runEvent(Event *event)
    {
        queue->addEvent(event);
        return waitFinished(event) ? event : nullptr;
    }
};

} // namespace SyncTest
