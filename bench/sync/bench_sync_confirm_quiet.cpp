// A full confirmation of a sync folder where nothing changed: 100,000
// files in 10,000 folders, the same on the loopback test service (share
// list and streamed listing in this process), in the sync database and on
// disk. Timed: the whole confirmation (listing read as it streams, database
// read, walk, comparison, the quiet end). Beside it the standard tools
// doing the reading parts: find(1) printing size, time and path of every
// entry, then xmllint --stream over the same listing reply (fetched once,
// untimed, into a file). The figure is files per second; peak memory is the
// growth of this process's resident set during the run against the largest
// of the two tools (run under time(1), which adds little). The service
// answers in this process, so its work on the listing counts as ours.
// SYNC_CONFIRM_QUIET_FILES changes the number of files (ten per folder);
// SYNC_CONFIRM_QUIET_TRACE writes the engine's log at TRACE, whose times
// show each stage.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "support/benchmain.h"
#include "support/procstatus.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/transforms/transform.h"
#include "sync/eventrun.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/sharedfoldermanager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPerFolder = 10;
constexpr qint64 kModified = 1600000000;

struct Bench
{
    ServiceFixture service;
    QTemporaryDir work{FileBench::diskFolder() + QStringLiteral("/mivra-bench-confirm-XXXXXX")};
    std::unique_ptr<SyncTest::EventRun> run;
    MSync::MSyncManager manager;
    QString listingFile;
};

Bench *g_bench = nullptr;

int fileCount()
{
    const int count = qEnvironmentVariableIntValue("SYNC_CONFIRM_QUIET_FILES");
    return count > 0 ? count : 100000;
}

QString relativePath(int i)
{
    return QStringLiteral("/folder %1/report %2.txt")
        .arg(i / kPerFolder, 5, 10, QLatin1Char('0'))
        .arg(i);
}

// An empty file (no data blocks: the disk stays free) with its time set.
bool writeEmpty(const QString &path, qint64 modified)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    const bool ok = ::futimens(fd, times) == 0;
    return ::close(fd) == 0 && ok;
}

// The same tree on the service, in the database and on disk.
bool makeTree(Bench &bench)
{
    const QByteArray emptyMd5 = QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex();
    MSync::msynccontext &context = *bench.run->context;
    MDao::MSyncDatabase &db = *context.database;
    TestSupport::RemoteTree &tree = bench.service.service.tree();
    tree.addMountpoint(SyncTest::EventRun::remoteRoot());
    const int files = fileCount();
    for (int first = 0; first < files; first += kPerFolder) {
        const QString folder = relativePath(first).section(QLatin1Char('/'), 0, 1);
        tree.addFolder(SyncTest::EventRun::remoteRoot() + folder);
        const qint64 folderId = context.folderCache->ensureFolderId(bench.run->local(folder));
        if (folderId < 0 || !db.beginTransaction())
            return false;
        for (int i = first; i < qMin(files, first + kPerFolder); ++i) {
            const QString relative = relativePath(i);
            TestSupport::RemoteTree::File remote;
            remote.md5 = emptyMd5;
            remote.size = 0;
            remote.created = kModified;
            remote.modified = kModified;
            tree.addFile(SyncTest::EventRun::remoteRoot() + relative, remote);
            if (!writeEmpty(bench.run->local(relative), kModified))
                return false;
            SyncManagerMessage::SyncFile request;
            request.localpath = bench.run->local(relative);
            request.remotepath = SyncTest::EventRun::remoteRoot() + relative;
            request.md5 = QString::fromLatin1(emptyMd5);
            request.modified = kModified;
            request.created = kModified;
            request.revision = 1;
            request.folderid = qint32(folderId);
            MSync::MSyncFile row(request);
            row.setState(MSync::UpdatedFileState);
            if (!db.insertFile(row))
                return false;
        }
        if (!db.endTransaction(true))
            return false;
    }
    return true;
}

// The listing reply as the confirmation gets it, for xmllint.
bool saveListing(Bench &bench)
{
    bench.listingFile = bench.work.filePath(QStringLiteral("liststream.xml"));
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"),
                QStringLiteral("-f"),
                QStringLiteral("--cacert"),
                bench.service.service.authorityFile(),
                QStringLiteral("-o"),
                bench.listingFile,
                bench.service.base() + QStringLiteral("/mfs/u/Mivra/Sync?mode=liststream")});
    return curl.waitForFinished(-1) && curl.exitCode() == 0;
}

// Peak memory above the resident set at the start, in MB.
struct PeakGrowth
{
    PeakGrowth()
    {
        // "5" resets the peak to the current resident set (Linux 4.0 on).
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        start = MivraBench::statusBytes("VmRSS");
    }
    double megabytes() const
    {
        return double(MivraBench::statusBytes("VmHWM") - start) / (1024.0 * 1024.0);
    }
    qint64 start = 0;
};

void BM_Confirm(benchmark::State &state)
{
    Bench &bench = *g_bench;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MSync::MSyncEventQueue queue(bench.run->context);
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&queue,
                         &MSync::MSyncEventQueue::eventFinished,
                         &loop,
                         [&](MSync::MAbstractEvent *event) {
                             ok = event->succeeded();
                             delete event;
                             loop.quit();
                         });
        const PeakGrowth growth;
        state.ResumeTiming();
        queue.addEvent(new MSync::MConfirmStateEvent(MUuid()));
        loop.exec();
        state.PauseTiming();
        peak = qMax(peak, growth.megabytes());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the confirmation failed");
            break;
        }
    }
    state.counters["peak_MB"] = peak;
    state.SetItemsProcessed(state.iterations() * fileCount());
}

// Runs the tool under time(1), which reports the tool's own peak: a child
// of this process would inherit this process's peak as its own.
bool runTool(const QString &program, const QStringList &arguments, double *peakMegabytes)
{
    const QString report = g_bench->work.filePath(QStringLiteral("time.out"));
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(QStringLiteral("/usr/bin/time"),
               QStringList{QStringLiteral("-f"),
                           QStringLiteral("%M"),
                           QStringLiteral("-o"),
                           report,
                           program}
                   + arguments);
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return false;
    QFile out(report);
    if (!out.open(QIODevice::ReadOnly))
        return false;
    *peakMegabytes = qMax(*peakMegabytes, out.readAll().trimmed().toDouble() / 1024.0); // KiB
    return true;
}

void BM_FindXmllint(benchmark::State &state)
{
    Bench &bench = *g_bench;
    double peak = 0;
    for (auto _ : state) {
        if (!runTool(QStringLiteral("find"),
                     {bench.run->root(), QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\n")},
                     &peak)
            || !runTool(QStringLiteral("xmllint"),
                        {QStringLiteral("--stream"), QStringLiteral("--noout"), bench.listingFile},
                        &peak)) {
            state.SkipWithError("find or xmllint failed");
            break;
        }
    }
    state.counters["peak_MB"] = peak;
    state.SetItemsProcessed(state.iterations() * fileCount());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(qEnvironmentVariableIsSet("SYNC_CONFIRM_QUIET_TRACE")
                                           ? Log::Level::Trace
                                           : Log::Level::Warn));
    Bench bench;
    g_bench = &bench;
    if (!bench.service.start() || !bench.work.isValid()) {
        std::printf("sync_confirm_quiet: ours=none reference=none ratio=none (no service)\n");
        return 1;
    }
    Mftp::start_worker();
    bench.run = std::make_unique<SyncTest::EventRun>(bench.work.filePath(QStringLiteral("run")));
    if (!bench.run->isValid()) {
        std::printf("sync_confirm_quiet: ours=none reference=none ratio=none (no sync folder)\n");
        return 1;
    }
    bench.run->context->address = bench.service.base();
    bench.run->context->blackList = std::make_shared<MSync::MPathBlackList>();
    bench.run->context->sharedFolders =
        std::make_shared<MSync::SharedFolderManager>(bench.run->context);
    bench.run->context->manager = &bench.manager;
    transforms::set_root(bench.run->root());
    if (!makeTree(bench) || !saveListing(bench)) {
        std::printf("sync_confirm_quiet: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }

    benchmark::RegisterBenchmark("sync_confirm_quiet/ours", BM_Confirm)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sync_confirm_quiet/find+xmllint", BM_FindXmllint)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_confirm_quiet";
    summary.ours = "sync_confirm_quiet/ours/iterations:3/real_time";
    summary.reference = "sync_confirm_quiet/find+xmllint/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "files";
    summary.alsoCompare.push_back({"peak_MB", "peak memory", "MB"});
    const int result = MivraBench::run(argc, argv, summary);
    bench.run.reset();
    Mftp::stop_worker();
    return result;
}
