// A client of the sync upload event for the test that kills it: uploads
// every file of FOLDER/Sync in one upload event through the event queue to
// a test service that runs in the test's process, with its sync database at
// FOLDER/dlsq.db.
//   sync-upload-driver BASE CA_FILE TOKEN FOLDER BYTES_PER_SECOND
// Prints "started <files>" once the event runs and "done <files>" when it
// completed; exits 0 then.
#include "auth/mauth.h"
#include "driverevent.h"
#include "eventrun.h"
#include "mftp/upload/ratecontroller.h"
#include "support/testtoken.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"
#include "upload/mupl.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: sync-upload-driver BASE CA_FILE TOKEN FOLDER RATE\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    RateController::create(2, args[5].toLongLong());
    if (mupl::initialize(args[1] + QStringLiteral("/files/v1/allocate")).type() != 0)
        return 2;
    mupl::update_config({QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0")});

    SyncTest::EventRun run(args[4]);
    if (!run.isValid() || !MSync::BlockIndex::init(run.context))
        return 2;
    MSync::MSyncEventQueue queue(run.context);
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
