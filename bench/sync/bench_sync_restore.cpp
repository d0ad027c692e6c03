// A restore of a remote folder of 10,000 files of 4 KiB (100 folders of
// 100) through one sync restore event: its listing streamed with "mode" =
// "list" and read as it arrives, the folders made, the files downloaded by
// the inner download event and the download manager (rows, requests,
// verified downloads, files put in place) from the loopback test service in
// this process; beside curl fetching the same listing and the same files
// over one kept-alive connection (one curl process, its requests read from a
// config file made untimed). The figure is files per second.
// SYNC_RESTORE_FILES changes the number of files.
#include "foundation/log/logger.h"
#include "smallfilesbench.h"
#include "support/benchmain.h"
#include "sync/events/mrestoreevent.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

// The folder restored, below the sync folder.
const QString kFolder = QStringLiteral("R");

struct Bench
{
    SmallFilesBench::Fixture fixture{"sync_restore"};
    SmallFilesBench::ServiceDownloads downloads;
    QStringList relatives; // below the restored folder
    QStringList md5s;
};

Bench *g_bench = nullptr;

QString restoredPath()
{
    return SyncTest::EventRun::remoteRoot() + '/' + kFolder;
}

QString remotePath(const QString &relative)
{
    return restoredPath() + '/' + relative;
}

// The files in the service's remote tree, which answers the listing and
// each file's bytes.
bool storeTree(Bench &bench)
{
    TestSupport::RemoteTree &tree = bench.fixture.service.service.tree();
    const TestSupport::RemoteTree::Actor actor{QStringLiteral("u"), QStringLiteral("Bench")};
    const int count = SmallFilesBench::fileCount("SYNC_RESTORE_FILES", 10000);
    for (int i = 0; i < count; ++i) {
        const QString relative = SmallFilesBench::relativePath(i);
        const QByteArray bytes = SmallFilesBench::randomBytes();
        if (!tree.storeContent(remotePath(relative), bytes, 1600000000, actor))
            return false;
        bench.relatives.append(relative);
        bench.md5s.append(SmallFilesBench::md5Of(bytes));
    }
    return true;
}

// Whether every file below root holds its bytes.
bool restoredWhole(const Bench &bench, const QString &root)
{
    for (int i = 0; i < bench.relatives.size(); ++i) {
        QFile file(root + '/' + bench.relatives.at(i));
        if (!file.open(QIODevice::ReadOnly)
            || SmallFilesBench::md5Of(file.readAll()) != bench.md5s.at(i)) {
            std::fprintf(stderr, "%s: missing or wrong\n", qPrintable(file.fileName()));
            return false;
        }
    }
    return true;
}

void BM_RestoreEvent(benchmark::State &state)
{
    Bench &bench = *g_bench;
    bench.fixture.eventLoop(
        state,
        bench.relatives.size(),
        "the restore event failed",
        [] { return new MSync::MRestoreEvent(restoredPath(), QUuid::createUuid()); },
        [&] { return restoredWhole(bench, bench.fixture.run->local('/' + kFolder)); });
}

// The curl config: the listing, then one GET per file as the download
// manager asks for it, each written below the work folder.
bool writeCurlConfig(const Bench &bench, const QString &file)
{
    SmallFilesBench::CurlConfig config(file);
    if (!config.open())
        return false;
    const SmallFilesBench::Fixture &fixture = bench.fixture;
    const QByteArray base = fixture.service.base().toUtf8() + "/mfs";
    config.add(base + restoredPath().toUtf8() + "?mode=list",
               fixture.curlGet(QStringLiteral("curl/listing.xml")));
    for (const QString &relative : bench.relatives)
        config.add(base + remotePath(relative).toUtf8() + "?mode=bin&revision=1",
                   fixture.curlGet(QStringLiteral("curl/") + kFolder + '/' + relative));
    return config.finish();
}

void BM_Curl(benchmark::State &state)
{
    Bench &bench = *g_bench;
    bench.fixture.curlLoop(
        state,
        bench.relatives.size(),
        {QStringLiteral("-s"), QStringLiteral("-f")},
        [&](const QString &config) { return writeCurlConfig(bench, config); },
        [&] {
            return restoredWhole(bench,
                                 bench.fixture.work.filePath(QStringLiteral("curl/") + kFolder));
        });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    Bench bench;
    g_bench = &bench;
    return bench.downloads.compare(
        bench.fixture,
        argc,
        argv,
        [&] { return storeTree(bench); },
        BM_RestoreEvent,
        BM_Curl);
}
