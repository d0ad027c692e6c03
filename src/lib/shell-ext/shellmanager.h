#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/abstractmanager.h"
#include "managers/messages/mountpoint.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>

class MessageContent;
class ShellmanagerMessage;
class ShellmanagerWorker;

// The shell manager (bus type 10): the backup side's end of the file-manager
// extension's link. It knows the backup folders and the excluded paths from
// the backup-folder manager's messages and the sync folder from
// BackupManager; it answers the extension's path queries (through the sync
// engine, from the excluded paths, or through the scanner), turns its
// context-menu commands into bus messages or signals, and keeps the
// extension's list of roots up to date, 1500 ms after the last change.
//
// Lives on the backup thread; its worker (ShellmanagerWorker, owned) holds
// the link on a thread of its own. Logs to "SHEXTM".
class ShellManager : public AbstractManager
{
    Q_OBJECT

public:
    static constexpr int RootsDelayMs = 1500;

    ShellManager(const QString &deviceName, const QString &userName, QObject *parent = nullptr);

    QString deviceName() const { return m_deviceName; }
    QString userName() const { return m_userName; }
    QString syncMountpoint() const { return m_syncMountpoint; }

    // The base start, then the worker may connect.
    void start() override;

public slots:
    void set_sync_mountpoint(QString path);
    void path_queried(QString path, shellext::net::PathState state);
    void shellConnected();
    void command(QString cmd, QString path);
    void pathRequest(QString path, bool sync);
    void processMountpointMessages(const MessageContent *content);
    void processScanMessages(const MessageContent *content);
    void processSyncMessages(const MessageContent *content);
    void push_roots();
    // Publishes the message as bus type 10, taking it.
    void publishShellMessage(ShellmanagerMessage *m);

signals:
    void share_file_path(QString path);
    void path_query(QString path);
    void openAppRequested();

protected:
    void processInbox() override;

private:
    ShellmanagerWorker *shellWorker() const;
    void restartRootsTimer();
    // The item's path on the service: "/" + user + the path under its backup
    // folder or the sync folder; empty for a path in neither.
    QString servicePath(const QString &localPath) const;

    QString m_deviceName;
    QString m_userName;
    QString m_syncMountpoint;
    QMap<int, Mountpoint> m_folders; // backup folders by id
    QStringList m_excluded;          // in arrival order, repeats possible
    QTimer m_rootsTimer;
};
