// A client of the move events for the test that kills it, with its sync
// folder at FOLDER/Sync and its database at FOLDER/dlsq.db:
//   sync-move-driver remote FOLDER FROM TO
//     carries out the service's move of the folder FROM to TO (paths below
//     the sync folder) on disk;
//   sync-move-driver local FOLDER FROM TO BASE CA_FILE TOKEN
//     renames the folder FROM to TO on disk, as the user would, and sends
//     the rename to the test service that runs in the test's process.
// The folders below the sync folder are put into the folder cache first.
// Prints "started" once the event is queued and "done" when it completed;
// exits 0 when it succeeded.
#include "auth/mauth.h"
#include "eventrun.h"
#include "mftp/stub.h"
#include "support/testtoken.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTimer>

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
    int code = 1;
    QObject::connect(&queue,
                     &MSync::MSyncEventQueue::eventFinished,
                     &app,
                     [&](MSync::MAbstractEvent *done) {
                         code = done->succeeded() ? 0 : 1;
                         std::printf("done\n");
                         std::fflush(stdout);
                         delete done;
                         app.quit();
                     });
    if (local) {
        const QString oldPath = run.local(QLatin1Char('/') + args[3]);
        const QString newPath = run.local(QLatin1Char('/') + args[4]);
        if (!QDir().rename(oldPath, newPath)) {
            std::fprintf(stderr, "cannot rename %s\n", qPrintable(oldPath));
            return 2;
        }
        queue.addEvent(new MSync::MLocalMoveEvent(oldPath, newPath, true));
    } else
        queue.addEvent(new MSync::MMoveEvent(from, to));
    std::printf("started\n");
    std::fflush(stdout);
    // Bounded: the test waits less than this.
    QTimer::singleShot(10 * 60 * 1000, &app, [&app] { app.exit(3); });
    const int result = app.exec();
    Mftp::stop_worker();
    if (local)
        mauth::shutdown();
    return result != 0 ? result : code;
}
