// A client of the move events for the test that kills it, with its sync
// folder at FOLDER/Sync and its database at FOLDER/dlsq.db:
//   sync-move-driver remote FOLDER FROM TO
//     carries out the service's move of the folder FROM to TO (paths below
//     the sync folder) on disk;
//   sync-move-driver local FOLDER FROM TO BASE CA_FILE TOKEN
//     renames the folder FROM to TO on disk, as the user would, and sends
//     the rename to the test service that runs in the test's process.
// The folders below the sync folder are put into the folder cache first.
// Prints "started 1" once the event is queued and "done 1" when it
// completed; exits 0 when it succeeded.
#include "auth/mauth.h"
#include "driverevent.h"
#include "eventrun.h"
#include "mftp/stub.h"
#include "support/testtoken.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"

#include <QCoreApplication>
#include <QDirIterator>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool local = args.value(1) == QLatin1String("local");
    if (args.size() != (local ? 8 : 5)) {
        std::fprintf(stderr,
                     "usage: sync-move-driver remote|local FOLDER FROM TO [BASE CA TOKEN]\n");
        return 2;
    }
    if (local && !TestSupport::useRunningService(args[5], args[6], args[7]))
        return 2;
    Mftp::start_worker();

    SyncTest::EventRun run(args[2]);
    if (!run.isValid())
        return 2;
    QDirIterator folders(run.root(),
                         QDir::Dirs | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (folders.hasNext())
        run.context->folderCache->ensureFolderId(folders.next());
    const QString from = SyncTest::EventRun::remoteRoot() + QLatin1Char('/') + args[3];
    const QString to = SyncTest::EventRun::remoteRoot() + QLatin1Char('/') + args[4];

    MSync::MSyncEventQueue queue(run.context);
    MSync::MAbstractEvent *event = nullptr;
    if (local) {
        const QString oldPath = run.local(QLatin1Char('/') + args[3]);
        const QString newPath = run.local(QLatin1Char('/') + args[4]);
        if (!QDir().rename(oldPath, newPath)) {
            std::fprintf(stderr, "cannot rename %s\n", qPrintable(oldPath));
            return 2;
        }
        event = new MSync::MLocalMoveEvent(oldPath, newPath, true);
    } else {
        event = new MSync::MMoveEvent(from, to);
    }
    const int result = SyncTest::runDriverEvent(app, queue, event, 1);
    Mftp::stop_worker();
    if (local)
        mauth::shutdown();
    return result;
}
