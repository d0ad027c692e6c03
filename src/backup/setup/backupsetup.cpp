#include "backup/setup/backupsetup.h"

#include <QMetaObject>

BackupSetup::BackupSetup(const QString &deviceName, const QString &databaseFolder, QObject *parent)
    : QObject(parent)
    , m_deviceName(deviceName)
    , m_databaseFolder(databaseFolder)
{}

void BackupSetup::start(const QList<DefaultFolder> &folders,
                        const QMultiHash<int, DefaultExclude> &)
{
    qDebug("BackupSetup: %d folders for %s", folders.size(), qUtf8Printable(m_deviceName));
    QMetaObject::invokeMethod(
        this,
        [this] { emit completed(Error()); },
        Qt::QueuedConnection);
}

void BackupSetup::start(const QList<DefaultFolder> &folders)
{
    start(folders, {});
}
