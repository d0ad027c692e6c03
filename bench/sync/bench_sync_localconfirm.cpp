// The local confirmation over a synchronised tree of 100,000 files in 10,000
// folders (a row and a folder row each, nothing changed), beside
// find S -printf '%s %T@ %p\n' reading the same sizes, times and paths.
// Both read from the page cache, warmed by an untimed run; the figure is
// files per second.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/eventrun.h"
#include "sync/events/mconfirmlocalstateevent.h"
#include "sync/syncedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

// Times one full local confirmation event against a find process walking the same tree. main()
// builds the tree once through makeTree(), which fills g_run, runs one confirmation untimed, and
// then hands both benchmark functions to runRatePair(). Neither side changes the files, so all
// iterations share that one tree. makeTree() must have succeeded before either function runs, and
// g_run has to stay set until both are done.
constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 10;
constexpr qint64 kFiles = qint64(kFolders) * kFilesPerFolder;

std::unique_ptr<SyncTest::EventRun> g_run;

// Ten top folders of 999 folders each (and the ten themselves: 10,000).
QString folderOf(int index)
{
    // The last digit picks the top folder and the rest the subfolder: 1234 gives "/top 4/folder
    // 123", and 7 gives "/top 7" itself. Indexes 0 to 9 come first, so each top folder is made
    // before its subfolders.
    const int top = index % 10;
    const int sub = index / 10;
    return sub == 0 ? QStringLiteral("/top %1").arg(top)
                    : QStringLiteral("/top %1/folder %2").arg(top).arg(sub);
}

bool makeTree(const QString &base)
{
    g_run = std::make_unique<SyncTest::EventRun>(base);
    if (!g_run->isValid())
        return false;
    g_run->context->blackList = std::make_shared<MSync::MPathBlackList>();
    auto &database = *g_run->context->database;
    auto &cache = *g_run->context->folderCache;
    const QByteArray bytes(100, 'c');
    // One transaction spans the whole loop, so the rows are not committed file by file.
    if (!database.beginTransaction())
        return false;
    for (int index = 0; index < kFolders; ++index) {
        const QString folder = g_run->local(folderOf(index));
        if (!QDir().mkpath(folder) || cache.ensureFolderId(folder) <= 0)
            return false;
        for (int n = 0; n < kFilesPerFolder; ++n) {
            const QString path = folder + QStringLiteral("/report %1.txt").arg(n);
            if (!SyncBench::writeSyncedFile(*g_run, path, bytes))
                return false;
        }
    }
    return database.endTransaction(true);
}

bool confirmOnce()
{
    MSync::MConfirmLocalStateEvent event{QUuid::createUuid()};
    QEventLoop loop;
    // Connected before start(), so the completion cannot be missed. It has to arrive while exec()
    // runs: a quit() before exec() has no effect, and the loop would then wait for good.
    QObject::connect(&event, &MSync::MAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
    if (!event.start())
        return false;
    loop.exec();
    return event.succeeded();
}

void BM_LocalConfirm(benchmark::State &state)
{
    for (auto _ : state) {
        if (!confirmOnce()) {
            state.SkipWithError("the local confirmation found a difference");
            break;
        }
    }
    // Each iteration covers the whole tree, so 3 iterations count as 300,000 files.
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Find(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess find;
        // The 100,000 output lines are dropped by the system and never pass through a pipe into
        // this process, which would add to find's time.
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"),
                   {g_run->root(), QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
        // -1 lifts QProcess's default limit of 30 seconds. A find that cannot be started also ends
        // up here, as waitForFinished() then returns false.
        if (!find.waitForFinished(-1) || find.exitStatus() != QProcess::NormalExit
            || find.exitCode() != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-lconf-XXXXXX"));
    if (!folder.isValid() || !makeTree(folder.path())) {
        std::printf("sync_localconfirm: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    // The result is not needed here, since BM_LocalConfirm checks each of its own runs.
    confirmOnce(); // into the page cache
    const int result = MivraBench::runRatePair(argc,
                                               argv,
                                               "sync_localconfirm",
                                               "ours",
                                               BM_LocalConfirm,
                                               "find",
                                               BM_Find,
                                               "files");
    // Ended here, while the application and the temporary folder still exist; as a global it would
    // otherwise outlive both.
    g_run.reset();
    return result;
}
