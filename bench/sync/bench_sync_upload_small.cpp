// 5,000 files of 4 KiB (50 folders of 100) uploaded through one sync upload
// event (rows, checksums, allocations and uploads through the upload
// engine) to the loopback test service in this process, beside curl
// sending the same allocation and upload per file over one kept-alive
// connection (one curl process, its requests read from a config file made
// untimed, the checksums known beforehand). The service's store is emptied
// between the two, so both upload every file. The figure is files per
// second. SYNC_UPLOAD_SMALL_FILES changes the number of files.
#include "foundation/log/logger.h"
#include "mftp/servicefixture.h"
#include "mftp/upload/ratecontroller.h"
#include "support/benchmain.h"
#include "support/uploadstore.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/eventrun.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"
#include "upload/mupl.h"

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
    TestSupport::UploadStore store;
    std::unique_ptr<SyncTest::EventRun> run;
    QStringList relatives;
    QStringList md5s;
    QTemporaryDir work;
};

Bench *g_bench = nullptr;

int fileCount()
{
    const int count = qEnvironmentVariableIntValue("SYNC_UPLOAD_SMALL_FILES");
    return count > 0 ? count : 5000;
}

bool makeFiles(Bench &bench)
{
    for (int i = 0; i < fileCount(); ++i) {
        const QString relative =
            QStringLiteral("d%1/f%2.bin").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i);
        const QString path = bench.run->local(QLatin1Char('/') + relative);
        QByteArray bytes(4096, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                              bytes.size() / 4);
        QFile out(path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !out.open(QIODevice::WriteOnly)
            || out.write(bytes) != bytes.size())
            return false;
        bench.relatives.append(relative);
        bench.md5s.append(
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    return true;
}

void BM_UploadEvent(benchmark::State &state)
{
    Bench &bench = *g_bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.store.clear();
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
        // Forced: the rows of an earlier iteration say the files are uploaded.
        auto *event =
            new MSync::MUploadEvent(bench.run->local('/' + bench.relatives.first()), true);
        for (const QString &relative : qAsConst(bench.relatives))
            event->addFile(bench.run->local('/' + relative));
        queue.addEvent(event);
        loop.exec();
        if (!ok || bench.store.completedUploads().size() != bench.relatives.size()) {
            state.SkipWithError("the upload event failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * bench.relatives.size());
}

// The curl config of one allocation and one upload per file; the upload
// numbers the service will give start at first.
bool writeCurlConfig(const Bench &bench, const QString &file, int first)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QString base = bench.service.base();
    // "next" starts each request afresh: every option is given again.
    const QByteArray headers = "cacert = \"" + bench.service.service.authorityFile().toUtf8()
                               + "\"\n"
                                 "header = \"Accept: application/json\"\n"
                                 "header = \"X-ID: 100000000001\"\n"
                                 "header = \"Authorization: Bearer bench\"\n"
                                 "header = \"User-Agent: Desktop_Test 1.0\"\n"
                                 "header = \"X-Mfs-DeviceName-Base64: QmVuY2g=\"\n"
                                 "output = \"/dev/null\"\n"
                                 "request = \"POST\"\n";
    for (int i = 0; i < bench.relatives.size(); ++i) {
        const QString allocation = bench.work.filePath(QStringLiteral("a%1.json").arg(i));
        QFile json(allocation);
        const QByteArray body =
            QStringLiteral("{\"bytes\":4096,\"created\":\"2024-05-01T12:00:00+00:00\","
                           "\"md5\":\"%1\",\"modified\":\"2024-05-01T12:00:00+00:00\","
                           "\"path\":\"Sync/%2\"}")
                .arg(bench.md5s.at(i), bench.relatives.at(i))
                .toUtf8();
        if (!json.open(QIODevice::WriteOnly) || json.write(body) != body.size())
            return false;
        out.write("url = \"" + base.toUtf8() + "/files/v1/allocate\"\n" + headers
                  + "header = \"Content-Type: application/json\"\n" + "data-binary = \"@"
                  + allocation.toUtf8() + "\"\nnext\n");
        out.write("url = \"" + base.toUtf8() + "/files/v1/upload/" + QByteArray::number(first + i)
                  + "\"\n" + headers + "header = \"Content-Type: application/octet-stream\"\n"
                  + "data-binary = \"@" + bench.run->local('/' + bench.relatives.at(i)).toUtf8()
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
        bench.store.clear();
        const int first = bench.store.nextUploadPath().section('/', -1).toInt();
        if (!writeCurlConfig(bench, config, first)) {
            state.SkipWithError("no curl config");
            break;
        }
        state.ResumeTiming();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("--config"), config});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0
            || bench.store.completedUploads().size() != bench.relatives.size()) {
            std::fprintf(stderr,
                         "curl: exit %d, %d stored: %s\n",
                         curl.exitCode(),
                         int(bench.store.completedUploads().size()),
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
        std::printf("sync_upload_small: ours=none reference=none ratio=none (no service)\n");
        return 1;
    }
    bench.store.install(bench.service.service);
    RateController::create(4, 0);
    if (mupl::initialize(bench.service.base() + QStringLiteral("/files/v1/allocate")).type() != 0)
        return 1;
    mupl::update_config({QStringLiteral("Bench"), QStringLiteral("Desktop_Test 1.0")});
    bench.run = std::make_unique<SyncTest::EventRun>(bench.work.filePath(QStringLiteral("run")));
    if (!bench.run->isValid() || !MSync::BlockIndex::init(bench.run->context)
        || !makeFiles(bench)) {
        std::printf("sync_upload_small: ours=none reference=none ratio=none (no sync folder)\n");
        return 1;
    }

    benchmark::RegisterBenchmark("sync_upload_small/ours", BM_UploadEvent)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sync_upload_small/curl", BM_Curl)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "sync_upload_small";
    summary.ours = "sync_upload_small/ours/iterations:1/real_time";
    summary.reference = "sync_upload_small/curl/iterations:1/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "files";
    const int result = MivraBench::run(argc, argv, summary);
    MSync::BlockIndex::clear();
    bench.run.reset();
    return result;
}
