// 10,000 files of 4 KiB (100 folders of 100) downloaded through one sync
// download event and the download manager (rows, requests, verified
// downloads, files put in place) from the loopback test service in this
// process, beside curl fetching the same files over one kept-alive
// connection (one curl process, its requests read from a config file made
// untimed). The figure is files per second. SYNC_DOWNLOAD_SMALL_FILES
// changes the number of files.
#include "foundation/log/logger.h"
#include "smallfilesbench.h"
#include "support/benchmain.h"
#include "sync/events/mdownloadevent.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

struct Bench
{
    SmallFilesBench::Fixture fixture{"sync_download_small"};
    SmallFilesBench::ServiceDownloads downloads;
    QList<SyncManagerMessage::SyncFile> files;
    QStringList relatives;
};

Bench *g_bench = nullptr;

bool storeFiles(Bench &bench)
{
    const int count = SmallFilesBench::fileCount("SYNC_DOWNLOAD_SMALL_FILES", 10000);
    for (int i = 0; i < count; ++i) {
        const QString relative = SmallFilesBench::relativePath(i);
        const QByteArray bytes = SmallFilesBench::randomBytes();
        if (!bench.fixture.service.service.putFile(QStringLiteral("u/Mivra/Sync/") + relative,
                                                   bytes))
            return false;
        SyncManagerMessage::SyncFile file;
        file.remotepath = SyncTest::EventRun::remoteRoot() + '/' + relative;
        file.localpath = bench.fixture.run->local('/' + relative);
        file.md5 = SmallFilesBench::md5Of(bytes);
        file.size = bytes.size();
        file.modified = 1600000000;
        bench.files.append(file);
        bench.relatives.append(relative);
    }
    return true;
}

void BM_DownloadEvent(benchmark::State &state)
{
    Bench &bench = *g_bench;
    bench.fixture.eventLoop(
        state,
        bench.files.size(),
        "the download event failed",
        [&] {
            auto *event = new MSync::MDownloadEvent();
            for (const SyncManagerMessage::SyncFile &file : qAsConst(bench.files))
                event->addFile(file);
            return event;
        },
        [] { return true; });
}

// The curl config of one GET per file, each written below the work folder.
bool writeCurlConfig(const Bench &bench, const QString &file)
{
    SmallFilesBench::CurlConfig config(file);
    if (!config.open())
        return false;
    const SmallFilesBench::Fixture &fixture = bench.fixture;
    for (const QString &relative : bench.relatives)
        config.add(fixture.service.base().toUtf8() + "/u/Mivra/Sync/" + relative.toUtf8(),
                   fixture.curlGet(QStringLiteral("curl/") + relative));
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
        [] { return true; });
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
        [&] { return storeFiles(bench); },
        BM_DownloadEvent,
        BM_Curl);
}
