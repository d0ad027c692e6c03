// A client of the sync upload event for the test that kills it: uploads
// every file of FOLDER/Sync in one upload event through the event queue to
// a test service that runs in the test's process, with its sync database at
// FOLDER/dlsq.db.
//   sync-upload-driver BASE CA_FILE TOKEN FOLDER BYTES_PER_SECOND
// Prints "started <files>" once the event runs and "done <files>" when it
// completed; exits 0 then.
// With FOLDER/confirm present, runs one full confirmation of FOLDER/Sync
// instead, with uploads through the upload engine and downloads through the
// download manager ("started 0", "done 0"; exit 1 when it failed); when
// that file reads "local", one local confirmation (exit 1: a difference).
// With a sixth argument, the address of a push server (which trusts the
// same authority), runs the sync engine itself until standard input ends
// (driverengine.h).
#include "auth/mauth.h"
#include "driverdownloads.h"
#include "driverengine.h"
#include "driverevent.h"
#include "eventrun.h"
#include "mftp/stub.h"
#include "mftp/upload/ratecontroller.h"
#include "support/testtoken.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msyncmanager.h"
#include "sync/events/mconfirmlocalstateevent.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "syncfiles.h"
#include "upload/mupl.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6 && args.size() != 7) {
        std::fprintf(stderr, "usage: sync-upload-driver BASE CA_FILE TOKEN FOLDER RATE [PUSH]\n");
        return 2;
    }
    // The account's user is the one the sync folder's service paths name.
    TestSupport::setUserName(QStringLiteral("u"));
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    RateController::create(2, args[5].toLongLong());
    if (mupl::initialize(args[1] + QStringLiteral("/files/v1/allocate")).type() != 0)
        return 2;
    mupl::update_config({QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0")});
    if (args.size() == 7) {
        Mftp::start_worker();
        const int result = SyncTest::runLiveEngine(app, args[1], args[4], args[6]);
        mupl::shutdown();
        mauth::shutdown();
        return result;
    }

    // A confirmation's own requests go through the request worker, which
    // the run's request stub finds when it is made.
    const bool confirmMode = QFile::exists(args[4] + QStringLiteral("/confirm"));
    const bool localOnly =
        confirmMode && SyncTest::readAll(args[4] + QStringLiteral("/confirm")).trimmed() == "local";
    if (confirmMode)
        Mftp::start_worker();
    SyncTest::EventRun run(args[4]);
    if (!run.isValid() || !MSync::BlockIndex::init(run.context))
        return 2;
    MSync::MSyncEventQueue queue(run.context);
    if (confirmMode) {
        run.context->address = args[1];
        run.context->blackList = std::make_shared<MSync::MPathBlackList>();
        run.context->sharedFolders = std::make_shared<MSync::SharedFolderManager>(run.context);
        MSync::MSyncManager manager;
        run.context->manager = &manager;
        const auto downloads = SyncTest::connectDownloads(manager, args[4]);
        const int result =
            SyncTest::runDriverEvent(app,
                                     queue,
                                     localOnly ? static_cast<MSync::MAbstractEvent *>(
                                         new MSync::MConfirmLocalStateEvent(QUuid::createUuid()))
                                               : new MSync::MConfirmStateEvent(QUuid::createUuid()),
                                     0);
        run.context->manager = nullptr;
        mupl::shutdown();
        mauth::shutdown();
        return result;
    }
    MSync::MUploadEvent *event = nullptr;
    QDirIterator files(run.root(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!event)
            event = new MSync::MUploadEvent(path, false);
        else
            event->addFile(path);
    }
    if (!event)
        return 2;
    const int count = event->queuedFileCount();
    const int result = SyncTest::runDriverEvent(app, queue, event, count);
    mupl::shutdown();
    mauth::shutdown();
    return result;
}
