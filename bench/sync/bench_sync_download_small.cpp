// 10,000 files of 4 KiB (100 folders of 100) downloaded through one sync
// download event and the download manager (rows, requests, verified
// downloads, files put in place) from the loopback test service in this
// process, beside curl fetching the same files over one kept-alive
// connection (one curl process, its requests read from a config file made
// untimed). The figure is files per second. SYNC_DOWNLOAD_SMALL_FILES
// changes the number of files.
#include "download/downloadmanager.h"
#include "foundation/log/logger.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "support/benchmain.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/eventrun.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

struct Bench
{
    ServiceFixture service;
    std::unique_ptr<SyncTest::EventRun> run;
    MSync::MSyncManager manager;
    std::unique_ptr<Downloadmanager> downloads;
    QList<SyncManagerMessage::SyncFile> files;
    QStringList relatives;
    QTemporaryDir work;
};

Bench *g_bench = nullptr;

int fileCount()
{
    const int count = qEnvironmentVariableIntValue("SYNC_DOWNLOAD_SMALL_FILES");
    return count > 0 ? count : 10000;
}

bool storeFiles(Bench &bench)
{
    for (int i = 0; i < fileCount(); ++i) {
        const QString relative =
            QStringLiteral("d%1/f%2.bin").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i);
        QByteArray bytes(4096, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                              bytes.size() / 4);
        if (!bench.service.service.putFile(QStringLiteral("u/Mivra/Sync/") + relative, bytes))
            return false;
        SyncManagerMessage::SyncFile file;
        file.remotepath = SyncTest::EventRun::remoteRoot() + '/' + relative;
        file.localpath = bench.run->local('/' + relative);
        file.md5 =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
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
        state.ResumeTiming();
        auto *event = new MSync::MDownloadEvent();
        for (const SyncManagerMessage::SyncFile &file : qAsConst(bench.files))
            event->addFile(file);
        queue.addEvent(event);
        loop.exec();
        if (!ok) {
            state.SkipWithError("the download event failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * bench.files.size());
}

// The curl config of one GET per file, each written below the work folder.
bool writeCurlConfig(const Bench &bench, const QString &file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray headers = "cacert = \"" + bench.service.service.authorityFile().toUtf8()
                               + "\"\n"
                                 "header = \"Authorization: Bearer token-1\"\n"
                                 "header = \"User-Agent: Desktop_Test 1.0\"\n"
                                 "create-dirs\n";
    for (int i = 0; i < bench.relatives.size(); ++i) {
        out.write("url = \"" + bench.service.base().toUtf8() + "/u/Mivra/Sync/"
                  + bench.relatives.at(i).toUtf8() + "\"\n" + headers + "output = \""
                  + bench.work.filePath(QStringLiteral("curl/") + bench.relatives.at(i)).toUtf8()
                  + "\"\n");
        if (i + 1 < bench.relatives.size())
            out.write("next\n");
    }
    return out.flush();
}

void BM_Curl(benchmark::State &state)
{
    Bench &bench = *g_bench;
    const QString config = bench.work.filePath(QStringLiteral("curl.conf"));
    for (auto _ : state) {
        state.PauseTiming();
        if (!writeCurlConfig(bench, config)) {
            state.SkipWithError("no curl config");
            break;
        }
        state.ResumeTiming();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"),
                    QStringLiteral("-f"),
                    QStringLiteral("--config"),
                    config});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            std::fprintf(stderr,
                         "curl: exit %d: %s\n",
                         curl.exitCode(),
                         curl.readAllStandardError().constData());
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * bench.relatives.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    Bench bench;
    g_bench = &bench;
    if (!bench.service.start() || !bench.work.isValid()) {
        std::printf("sync_download_small: ours=none reference=none ratio=none (no service)\n");
        return 1;
    }
    Mftp::start_worker();
    bench.run = std::make_unique<SyncTest::EventRun>(bench.work.filePath(QStringLiteral("run")));
    if (!bench.run->isValid() || !MSync::BlockIndex::init(bench.run->context)
        || !storeFiles(bench)) {
        std::printf("sync_download_small: ours=none reference=none ratio=none (no sync folder)\n");
        return 1;
    }
    bench.run->context->manager = &bench.manager;
    bench.downloads =
        std::make_unique<Downloadmanager>(4, 0, bench.work.path(), Downloadmanager::Credentials());
    QObject::connect(&bench.manager,
                     &MSync::MSyncManager::download_please,
                     bench.downloads.get(),
                     &Downloadmanager::download_please);
    QObject::connect(bench.downloads.get(),
                     &Downloadmanager::download_completed,
                     &bench.manager,
                     &MSync::MSyncManager::download_completed);

    benchmark::RegisterBenchmark("sync_download_small/ours", BM_DownloadEvent)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sync_download_small/curl", BM_Curl)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_download_small";
    summary.ours = "sync_download_small/ours/iterations:1/real_time";
    summary.reference = "sync_download_small/curl/iterations:1/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "files";
    const int result = MivraBench::run(argc, argv, summary);
    MSync::BlockIndex::clear();
    bench.downloads.reset();
    bench.run.reset();
    return result;
}
