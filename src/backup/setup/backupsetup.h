#pragma once

#include "auth/wizard/setupsteps.h"
#include "foundation/error.h"
#include "managers/messages/mountpoint.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class MNetworkAccessManager;
class MountpointDatabase;

namespace Mftp {
class NetworkRequest;
}

// Prepares the backup side of a fresh installation in one pass: deletes the
// databases an earlier installation left, creates the backup-folder database
// with the exclusions (all under -1, every folder), inserts the first backup
// folders and creates them on the service (restoring, once, one the service
// holds as deleted).
//
// Lives on the thread that created it, whose event loop carries its requests
// (through its own network access manager). The caller connects completed()
// before start(): it may come from within start(). start() is called once;
// the caller deletes the object after completed().
class BackupSetup : public QObject
{
    Q_OBJECT

public:
    BackupSetup(const QString &deviceName,
                const QString &databaseFolder,
                QObject *parent = nullptr);
    ~BackupSetup() override;

    const QString &deviceName() const { return m_deviceName; }
    const QString &databaseFolder() const { return m_databaseFolder; }

public slots:
    void start(const QList<DefaultFolder> &folders,
               const QMultiHash<int, DefaultExclude> &defaulexcludes);
    void start(const QList<DefaultFolder> &folders);
    void create_finished(int id);

signals:
    // Once per start. Only the old databases, the database itself and the
    // exclusions can fail it; a folder's problems are logged and leave it
    // NoError (a folder the service did not take stays Added).
    void completed(Error err);

private:
    struct PendingFolder
    {
        Mountpoint mountpoint;
        Mftp::NetworkRequest *request = nullptr;
        DefaultFolder folder;
        bool restoring = false; // a restore was asked for already
    };

    void finish(const Error &err);
    void closeDatabase();
    void track(PendingFolder *pending);
    void restore(PendingFolder *pending);

    QString m_databaseFolder;
    QString m_mountpointDatabasePath;
    QStringList m_databasesToClear;
    QString m_deviceName;
    std::shared_ptr<MNetworkAccessManager> m_manager;
    MountpointDatabase *m_database = nullptr;
    QHash<int, PendingFolder *> m_pending;
    bool m_completed = false;
};
