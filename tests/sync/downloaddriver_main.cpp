// A client of the sync download event for the test that kills it: downloads
// the files listed in FOLDER/manifest ("<relative path> <md5> <size>" a
// line) in one download event, through the download manager, from a test
// service that runs in the test's process, into FOLDER/Sync with its sync
// database at FOLDER/dlsq.db. With FOLDER/restore present instead, restores
// the remote folder it names (one line) through one restore event.
//   sync-download-driver BASE CA_FILE TOKEN FOLDER
// Prints "started <files>" once the event is queued and "done <files>" when
// it completed; exits 0 then.
#include "driverdownloads.h"
#include "driverevent.h"
#include "eventrun.h"
#include "mftp/stub.h"
#include "support/testtoken.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mrestoreevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: sync-download-driver BASE CA_FILE TOKEN FOLDER\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    Mftp::start_worker();

    SyncTest::EventRun run(args[4]);
    if (!run.isValid() || !MSync::BlockIndex::init(run.context))
        return 2;
    MSync::MSyncManager manager;
    run.context->manager = &manager;
    const auto downloads = SyncTest::connectDownloads(manager, args[4]);

    MSync::MSyncEventQueue queue(run.context);
    QFile restore(args[4] + QStringLiteral("/restore"));
    if (restore.open(QIODevice::ReadOnly)) {
        const QString folder = QString::fromUtf8(restore.readAll()).trimmed();
        return SyncTest::runDriverEvent(app, queue, new MSync::MRestoreEvent(folder, MUuid()), 0);
    }

    QFile manifest(args[4] + QStringLiteral("/manifest"));
    if (!manifest.open(QIODevice::ReadOnly))
        return 2;
    auto *event = new MSync::MDownloadEvent();
    while (!manifest.atEnd()) {
        const QStringList fields = QString::fromUtf8(manifest.readLine()).trimmed().split(' ');
        if (fields.size() != 3)
            continue;
        SyncManagerMessage::SyncFile file;
        file.remotepath = SyncTest::EventRun::remoteRoot() + '/' + fields[0];
        file.localpath = run.root() + '/' + fields[0];
        file.md5 = fields[1];
        file.size = fields[2].toLongLong();
        file.modified = 1600000000;
        event->addFile(file);
    }
    const int count = event->fileCount();
    const int result = SyncTest::runDriverEvent(app, queue, event, count);
    return result;
}
