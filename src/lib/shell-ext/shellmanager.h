#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/abstractmanager.h"

#include <QString>

// The shell manager: the backup side's end of the file-manager extension's
// link. It answers the extension's path queries, passes on its commands over
// the bus (message type 10) and asks the window to open or to share a path.
// So far it keeps the sync folder it was told and drops path answers; the
// extension's link comes with the shell-extension bridge.
class ShellManager : public AbstractManager
{
    Q_OBJECT

public:
    ShellManager(const QString &deviceName, const QString &userName, QObject *parent = nullptr);

    QString deviceName() const { return m_deviceName; }
    QString userName() const { return m_userName; }
    QString syncMountpoint() const { return m_syncMountpoint; }

public slots:
    void set_sync_mountpoint(QString path);
    void path_queried(QString path, shellext::net::PathState state);

signals:
    void share_file_path(QString path);
    void path_query(QString path);
    void openAppRequested();

protected:
    void processInbox() override;

private:
    QString m_deviceName;
    QString m_userName;
    QString m_syncMountpoint;
};
