#pragma once

#include "mftp/tasks/accountrequest.h"
#include "mftp/tasks/confirmfilestore.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

namespace Mftp {

// The maintenance host's base address (the "tasks" server root) without a
// trailing "/"; empty when no "http://" or "https://" host is set.
QString maintenance_host();

// The base of the requests to the service's maintenance host (the "tasks"
// server root): a GET with the bearer token and "Accept: application/xml" to
// a full address outside the file-system API. The path's first %1 is the
// signed-in user name; every part is percent-encoded, so that no name can
// change the path. Lives on the thread that launched it.
class MaintenanceRequest : public AccountRequest
{
    Q_OBJECT

public:
    MaintenanceRequest(MNetworkAccessManager *manager, QObject *parent = nullptr);

protected:
    // Sends GET <maintenance host>/<parts joined by "/">, with the user name
    // in place of every empty part; fails when no maintenance host is set.
    Error sendMaintenanceGet(const QStringList &parts);
};

// The server's file list of one backup folder ("/opin/devicecheck/<user>/
// getMountPointFileList/<device>/<mountpoint>"), read into a store that keeps
// short lists in memory and moves long ones into a temporary database. The
// store is complete (its last partial batch written) once the task ends;
// after a failure (a reply that does not end its document included) it holds
// what was read.
class GetBackupConfirmInfoTask : public MaintenanceRequest
{
    Q_OBJECT

public:
    // Entries above this count go to the database file.
    static constexpr qint32 MemoryLimit = 100;

    // An empty databasePath lets the store pick its own file; a null
    // predicate switches above MemoryLimit entries.
    GetBackupConfirmInfoTask(std::shared_ptr<BackupConfirmData> data,
                             MNetworkAccessManager *manager,
                             const QString &databasePath = QString(),
                             ConfirmfileStore::Predicate predicate = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    std::shared_ptr<ConfirmfileStore> result() const { return m_store; }

private:
    std::shared_ptr<BackupConfirmData> m_data;
    QStringList m_elements;
    QXmlStreamReader m_reader;
    std::shared_ptr<ConfirmFile> m_current;
    std::shared_ptr<ConfirmfileStore> m_store;
};

// The maintenance tasks pending for the user ("/opin/tasks/<user>/getTasks"):
// the known "clientTask" texts, in document order. A reply that does not end
// its document fails with Error::XmlError and lists nothing.
class GetMaintananceTaskTask : public MaintenanceRequest
{
    Q_OBJECT

public:
    enum Task { UploadChecksums = 0, DeviceCheck = 1 };

    explicit GetMaintananceTaskTask(MNetworkAccessManager *manager);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    // "UPLOAD_CHECKSUMS" and "DEVICE_CHECK", as found.
    std::vector<QString> result() const;

private:
    std::vector<qint32> m_tasks;
    QXmlStreamReader m_reader;
};

// The checksums of the files the service wants uploaded again
// ("/opin/tasks/<user>/UPLOAD_CHECKSUMS/getInfo"), in document order. A reply
// that does not end its document fails with Error::XmlError and lists
// nothing.
class GetReuploadListTask : public MaintenanceRequest
{
    Q_OBJECT

public:
    // The most checksums one list may hold, and the most bytes of its reply
    // (a checksum element is some 50 bytes): a longer list fails.
    static constexpr qint32 MaxChecksums = 100000;
    static constexpr qint64 ReplyBytes = 8 * 1024 * 1024;

    explicit GetReuploadListTask(MNetworkAccessManager *manager);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    std::vector<QString> result() const { return m_checksums; }

private:
    std::vector<QString> m_checksums;
    QXmlStreamReader m_reader;
};

} // namespace Mftp
