#pragma once

#include "auth/wizard/setupsteps.h"
#include "foundation/error.h"

#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>

// Prepares the backup side of a fresh installation in one pass: old
// databases, the backup-folder database with its exclusions and the first
// backup folders. Lives on the thread that created it; the caller connects
// completed() before start() and deletes the object afterwards.
//
// So far the least form: it records what it was given and reports success
// (later in the event loop); the database and server work come with the
// backup subsystem.
class BackupSetup : public QObject
{
    Q_OBJECT

public:
    BackupSetup(const QString &deviceName,
                const QString &databaseFolder,
                QObject *parent = nullptr);

    const QString &deviceName() const { return m_deviceName; }
    const QString &databaseFolder() const { return m_databaseFolder; }

public slots:
    void start(const QList<DefaultFolder> &folders,
               const QMultiHash<int, DefaultExclude> &defaulexcludes);
    void start(const QList<DefaultFolder> &folders);

signals:
    // Once per start; NoError on success.
    void completed(Error err);

private:
    QString m_deviceName;
    QString m_databaseFolder;
};
