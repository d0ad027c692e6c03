#pragma once

#include "sync/events/filestates.h"
#include "sync/events/localtree.h"
#include "sync/events/mabstractevent.h"

#include <QSet>
#include <QString>

namespace MSync {

// The cheap check of the local side (type 13): whether the sync folder on
// disk holds exactly the folders of the folder cache and the files the sync
// database records as synchronised ("UpdatedFileState"), by size, modified
// second and path. It asks the server nothing and changes nothing; a
// difference ends it unsuccessful, which the manager answers with a full
// confirmation. The comparison is exact: letter case, a second of time, a
// row still uploading or moving and an uncached folder all count; below a
// recorded mount folder that is away (MountFolders) the recorded rows
// stand for the drive's files.
//
// Built and run on the sync thread; the whole comparison runs in one call of
// startComparing. Log tag "MCONFLCL".
class MConfirmLocalStateEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MConfirmLocalStateEvent(const MUuid &uuid, QObject *parent = nullptr);

    bool start() override;
    // Sets the aborted mark; a comparison already queued still runs and the
    // event still completes.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ConfirmLocalStateEventType; }
    bool isLocal() const override { return true; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return m_inSync; }

public slots:
    void startComparing();
    // The disk walked here and now (startComparing walks it on a pool
    // thread while the database is read).
    void loadFilesystemData();
    void loadDatabaseData();

private:
    // The recorded mount folders into m_mountFolders; false when the read
    // failed.
    bool readMountFolders();
    // The walk's findings, with the database's rows standing in below a
    // recorded mount folder it did not enter (the database read first).
    void takeDiskPicture(LocalTree tree);

    bool m_inSync = false;
    bool m_databaseRead = false;
    MUuid m_uuid;
    QSet<QString> m_diskFolders;
    QSet<QString> m_databaseFolders;
    LocalStateSet m_databaseFiles;
    LocalStateSet m_diskFiles;
    MountFolders m_mountFolders;
};

} // namespace MSync
