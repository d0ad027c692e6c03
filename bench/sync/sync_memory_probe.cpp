// The probe of bench/sync_memory.sh: a sync database of the given number of
// file rows (100 to a folder) under a sync folder, then the process with the
// sync front object and its thread up but the engine not started (empty),
// then the engine started on that database and left idle. Prints
//   memory <rows> <empty bytes> <running bytes>
//   cpu <idle seconds> <cpu seconds used meanwhile>
// Nothing here is timed against a tool: the script turns the figures into
// bytes per tracked file and the idle CPU share.
#include "foundation/log/logger.h"
#include "support/procstatus.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/syncfolderrecord.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/sync.h"
#include "sync/core/syncsetup.h"
#include "sync/events/synceventfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int kPerFolder = 100;
constexpr int kPerTransaction = 1000;
constexpr int kIdleMs = 10000;

// The process's CPU time (user and system) in seconds.
double cpuSeconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

bool fill(const std::shared_ptr<MSync::syncdata> &state, int rows)
{
    MDao::MSyncDatabase db(state->databasepath, state);
    if (!db.load())
        return false;
    MSync::SyncFolderRecord root(QFileInfo(state->local), state, state->remote);
    root.setState(MSync::SyncFolderRecord::Updated);
    root.setParent(-1);
    if (!db.insertFolder(root))
        return false;
    qint64 folderId = root.id();
    for (int row = 0; row < rows; row += kPerTransaction) {
        if (!db.beginTransaction())
            return false;
        for (int i = row; i < qMin(rows, row + kPerTransaction); ++i) {
            const QString folder = state->local + QStringLiteral("/folder%1").arg(i / kPerFolder);
            if (i % kPerFolder == 0) {
                MSync::SyncFolderRecord record(QFileInfo(folder),
                                               state,
                                               state->toRemotePath(folder));
                record.setState(MSync::SyncFolderRecord::Updated);
                record.setParent(root.id());
                if (!db.insertFolder(record))
                    return false;
                folderId = record.id();
            }
            SyncManagerMessage::SyncFile request;
            request.localpath = folder + QStringLiteral("/file-%1.txt").arg(i);
            request.remotepath = state->toRemotePath(request.localpath);
            request.size = 1000 + qint64(i) * 7;
            request.modified = 1700000000 + i;
            request.created = 1600000000 + i;
            request.revision = 1;
            request.folderid = folderId;
            request.md5 = QStringLiteral("%1").arg(uint(i) * 2654435761u, 32, 16, QLatin1Char('0'));
            MSync::MSyncFile record(request);
            record.setState(MSync::UpdatedFileState);
            if (!db.insertFile(record))
                return false;
        }
        if (!db.endTransaction(true))
            return false;
    }
    db.unload();
    return true;
}

qint64 settledRss()
{
    malloc_trim(0);
    return MivraBench::statusBytes("VmRSS");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    const int rows = argc > 2 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (rows <= 0 || work.isEmpty()) {
        std::fprintf(stderr, "usage: sync-memory-probe ROWS WORKDIR\n");
        return 2;
    }
    const QString root = work + QStringLiteral("/Sync");
    auto state = std::make_shared<MSync::syncdata>(QStringLiteral("/user/Mivra/Sync"),
                                                   root,
                                                   QStringLiteral("user"),
                                                   work,
                                                   work + QStringLiteral("/dlsq.db"));
    if (!QDir().mkpath(root) || !fill(state, rows)
        || !state->save(MSync::syncStateFilePath(root))) {
        std::fprintf(stderr, "could not make the sync database\n");
        return 1;
    }
    MSync::EventFactory::install(std::make_shared<MSync::SyncEventFactory>());
    MSync::Sync sync(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    if (!sync.loadSyncData(root))
        return 1;
    const qint64 empty = settledRss();
    Error result(Error::InvalidState, QStringLiteral("no answer"));
    bool answered = false;
    sync.start([&](Error error) {
        result = error;
        answered = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (result.type() != Error::NoError) {
        std::fprintf(stderr, "the engine did not start: %s\n", qPrintable(result.toString()));
        return 1;
    }
    const qint64 running = settledRss();
    std::printf("memory %d %lld %lld\n", rows, empty, running);
    const double before = cpuSeconds();
    QTimer::singleShot(kIdleMs, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("cpu %.1f %.3f\n", kIdleMs / 1000.0, cpuSeconds() - before);
    bool stopped = false;
    sync.stop([&stopped](Error) { stopped = true; });
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::fflush(stdout);
    return 0;
}
