#pragma once

#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "backup/scan/scanmanager.h"
#include "managers/message.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/networkmanager.h"
#include "managers/publishsubscribe.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "mftp/upload/ratecontroller.h"
#include "support/uploadstore.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"

#include <QDir>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <memory>

// The backup side end to end against the loopback test service: the
// backup-folder manager, the scanner, the network manager and the upload
// engine, for the tests that follow a folder from its files to the service.
namespace E2eBackup {

// What the scanner tells the bus about one backup folder (any folder for
// id -1), in order: "1" scan started, "2" scan ended, "5" taken up, "6" let
// go, and "removed <path>" for each removal it found.
class ScanRecorder : public PublishSubscribe
{
public:
    explicit ScanRecorder(int folderId)
        : m_folderId(folderId)
    {}
    QStringList seen;

    int count(const QString &text) const { return seen.count(text); }
    QStringList removals() const { return seen.filter(QStringLiteral("removed ")); }

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            const auto *content = message->contentAs<ScanManagerMessage>();
            if (!content || (m_folderId != -1 && content->mountpointId() != m_folderId))
                continue;
            switch (content->kind()) {
            case ScanManagerMessage::Scanning:
            case ScanManagerMessage::Done:
            case ScanManagerMessage::Available:
            case ScanManagerMessage::Unavailable:
                seen << QString::number(content->kind());
                break;
            case ScanManagerMessage::Found:
                for (const auto &finding : *content->findings()) {
                    if (finding && finding->action == ScanManagerMessage::Removed)
                        seen << QStringLiteral("removed ") + finding->path;
                }
                break;
            default:
                break;
            }
        }
    }

private:
    int m_folderId;
};

// The backup's managers as the program runs them, on the thread that
// builds them (the backup thread, or the test's standing for it), each
// worker on its own; built afresh for each run, as by a start of the
// program. The user's device is "PC".
struct Backup
{
    std::unique_ptr<ScanManager> scanner;
    std::unique_ptr<NetworkManager> network;
    std::unique_ptr<MountpointManager> folders;
    std::unique_ptr<ScanRecorder> scans;

    Backup(const QString &dbPath,
           const QString &scanDbPath,
           int folderId,
           const QString &user = QStringLiteral("testuser"))
    {
        scanner = std::make_unique<ScanManager>(new ScanManagerWorker(false, scanDbPath));
        Mftp::Device device;
        device.name = QStringLiteral("PC");
        device.type = QStringLiteral("pc");
        device.sid = QStringLiteral("cid-1");
        network = std::make_unique<NetworkManager>(user, QString(), device);
        folders =
            std::make_unique<MountpointManager>(dbPath, device.name, user, new MountpointWorker());
        scans = std::make_unique<ScanRecorder>(folderId);
        folders->addSubscriber(scanner.get());
        folders->addSubscriber(network.get());
        scanner->addSubscriber(folders.get());
        scanner->addSubscriber(network.get());
        scanner->addSubscriber(scans.get());
        network->addSubscriber(folders.get());
        network->addSubscriber(scanner.get());
        // The scanner first, the backup folders last.
        scanner->start();
        network->start();
        folders->start();
    }
    // The orchestrator's stop: the folders first, then every manager.
    ~Backup()
    {
        stopFolders();
        scanner->stop(true);
        network->stop(true);
    }
    void stopFolders()
    {
        QSignalSpy stopped(folders.get(), &MountpointManager::stoppedManagers);
        folders->stopManagers(true);
        if (!folders->hasStoppedFolders())
            stopped.wait(30000);
        folders->stop(true);
    }
    // No start or stop of a folder waits for the other managers' reports.
    bool settled() { return !folders->tracker().hasPending(); }
};

// A backup folder as a run of the program finds it: started (AllGood) in the
// backup-folder database at dbPath and present on the service under
// "/<user>/<device>/<name>". Its id, -1 when the database refused it.
inline int seedFolder(const QString &dbPath,
                      TestSupport::TestService &service,
                      const QString &user,
                      const QString &device,
                      const QString &name,
                      const QString &root)
{
    MountpointDatabase db(dbPath, QStringLiteral("seed"));
    if (db.open().type() != Error::NoError)
        return -1;
    Mountpoint folder(name, root, Mountpoint::Ordinary);
    folder.status = Mountpoint::AllGood;
    folder.device = device;
    const bool inserted = db.insert(folder).type() == Error::NoError;
    db.close();
    service.tree().addMountpoint(QStringLiteral("/%1/%2/%3").arg(user, device, name));
    return inserted ? folder.id : -1;
}

// Starts the test service for uploads, keeping what it stores below
// storeDir, and the upload engine that sends to it for the device.
inline bool startUploads(ServiceFixture &service,
                         TestSupport::UploadStore &store,
                         const QString &storeDir,
                         const QString &device = QStringLiteral("PC"))
{
    mupl::register_types();
    if (!service.startForUploads() || !QDir().mkpath(storeDir))
        return false;
    store.setDirectory(storeDir, false);
    store.install(service.service);
    store.setRequiredToken("token-1");
    RateController::create(4, 0);
    if (mupl::initialize(service.base() + QStringLiteral("/files/v1/allocate")).type() != 0)
        return false;
    mupl::update_config({device, QStringLiteral("Desktop_Test 1.0")});
    return true;
}

// As startUploads, for tests that add backup folders as the main window
// does: the backup's records registered for queued calls, the request
// worker started, and the device on the service without backup folders.
inline bool startForNewFolders(ServiceFixture &service,
                               TestSupport::UploadStore &store,
                               const QString &storeDir)
{
    Mountpoint::registerMetaTypes();
    MExcluder::registerMetaTypes();
    MScheduler::registerMetaTypes();
    if (!startUploads(service, store, storeDir))
        return false;
    Mftp::start_worker();
    service.service.setHandler("GET",
                               QStringLiteral("/mfs/testuser/PC"),
                               [](const TestSupport::RecordedRequest &) {
                                   return TestSupport::Reply::ok(
                                       "<device><name>PC</name><type>WORKSTATION</type>"
                                       "</device>");
                               });
    return true;
}

} // namespace E2eBackup
