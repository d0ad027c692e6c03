// 5,000 files of 4 KiB (50 folders of 100) uploaded through one sync upload
// event (rows, checksums, allocations and uploads through the upload
// engine) to the loopback test service in this process, beside curl
// sending the same allocation and upload per file over one kept-alive
// connection (one curl process, its requests read from a config file made
// untimed, the checksums known beforehand). The service's store is emptied
// between the two, so both upload every file. The figure is files per
// second. SYNC_UPLOAD_SMALL_FILES changes the number of files.
#include "foundation/log/logger.h"
#include "mftp/upload/ratecontroller.h"
#include "smallfilesbench.h"
#include "support/benchmain.h"
#include "support/uploadstore.h"
#include "sync/events/muploadevent.h"
#include "upload/mupl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

struct Bench
{
    SmallFilesBench::Fixture fixture{"sync_upload_small"};
    TestSupport::UploadStore store;
    QStringList relatives;
    QStringList md5s;
};

Bench *g_bench = nullptr;

bool makeFiles(Bench &bench)
{
    const int count = SmallFilesBench::fileCount("SYNC_UPLOAD_SMALL_FILES", 5000);
    for (int i = 0; i < count; ++i) {
        const QString relative = SmallFilesBench::relativePath(i);
        const QString path = bench.fixture.run->local(QLatin1Char('/') + relative);
        const QByteArray bytes = SmallFilesBench::randomBytes();
        QFile out(path);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !out.open(QIODevice::WriteOnly)
            || out.write(bytes) != bytes.size())
            return false;
        bench.relatives.append(relative);
        bench.md5s.append(SmallFilesBench::md5Of(bytes));
    }
    return true;
}

// Whether the store holds every file, each uploaded once; empties it for
// the next run.
bool allStored(Bench &bench)
{
    const int stored = bench.store.completedUploads().size();
    bench.store.clear();
    if (stored == bench.relatives.size())
        return true;
    std::fprintf(stderr, "%d of %d stored\n", stored, int(bench.relatives.size()));
    return false;
}

void BM_UploadEvent(benchmark::State &state)
{
    Bench &bench = *g_bench;
    const SyncTest::EventRun &run = *bench.fixture.run;
    bench.fixture.eventLoop(
        state,
        bench.relatives.size(),
        "the upload event failed",
        [&] {
            // Forced: the rows of an earlier iteration say the files are uploaded.
            auto *event = new MSync::MUploadEvent(run.local('/' + bench.relatives.first()), true);
            for (const QString &relative : qAsConst(bench.relatives))
                event->addFile(run.local('/' + relative));
            return event;
        },
        [&] { return allStored(bench); });
}

// The curl config of one allocation and one upload per file; the upload
// numbers the service will give start at first.
bool writeCurlConfig(const Bench &bench, const QString &file, int first)
{
    SmallFilesBench::CurlConfig config(file);
    if (!config.open())
        return false;
    const SmallFilesBench::Fixture &fixture = bench.fixture;
    const QByteArray base = fixture.service.base().toUtf8();
    // The headers our requests carry, Qt's own "Accept-Encoding" among them: the service in this
    // process compresses each reply of a client that accepts it, on the cores both sides share.
    const QByteArray headers = fixture.curlAuthority()
                               + "header = \"Accept: application/json\"\n"
                                 "header = \"Accept-Encoding: gzip, deflate\"\n"
                                 "header = \"X-ID: 100000000001\"\n"
                                 "header = \"Authorization: Bearer bench\"\n"
                                 "header = \"User-Agent: Desktop_Test 1.0\"\n"
                                 "header = \"X-Mfs-DeviceName-Base64: QmVuY2g=\"\n"
                                 "output = \"/dev/null\"\n"
                                 "request = \"POST\"\n";
    for (int i = 0; i < bench.relatives.size(); ++i) {
        const QString allocation = fixture.work.filePath(QStringLiteral("a%1.json").arg(i));
        QFile json(allocation);
        const QByteArray body =
            QStringLiteral("{\"bytes\":4096,\"created\":\"2024-05-01T12:00:00+00:00\","
                           "\"md5\":\"%1\",\"modified\":\"2024-05-01T12:00:00+00:00\","
                           "\"path\":\"Sync/%2\"}")
                .arg(bench.md5s.at(i), bench.relatives.at(i))
                .toUtf8();
        if (!json.open(QIODevice::WriteOnly) || json.write(body) != body.size())
            return false;
        config.add(base + "/files/v1/allocate",
                   headers + "header = \"Content-Type: application/json\"\n" + "data-binary = \"@"
                       + allocation.toUtf8() + "\"\n");
        config.add(base + "/files/v1/upload/" + QByteArray::number(first + i),
                   headers + "header = \"Content-Type: application/octet-stream\"\n"
                       + "data-binary = \"@"
                       + fixture.run->local('/' + bench.relatives.at(i)).toUtf8() + "\"\n");
    }
    return config.finish();
}

void BM_Curl(benchmark::State &state)
{
    Bench &bench = *g_bench;
    bench.fixture.curlLoop(
        state,
        bench.relatives.size(),
        {QStringLiteral("-s")},
        [&](const QString &config) {
            const int first = bench.store.nextUploadPath().section('/', -1).toInt();
            return writeCurlConfig(bench, config, first);
        },
        [&] { return allStored(bench); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    Bench bench;
    g_bench = &bench;
    if (!bench.fixture.startService())
        return bench.fixture.fail("no service");
    bench.store.install(bench.fixture.service.service);
    RateController::create(4, 0);
    if (mupl::initialize(bench.fixture.service.base() + QStringLiteral("/files/v1/allocate")).type()
        != 0)
        return 1;
    mupl::update_config({QStringLiteral("Bench"), QStringLiteral("Desktop_Test 1.0")});
    if (!bench.fixture.openRun() || !makeFiles(bench))
        return bench.fixture.fail("no sync folder");

    const int result = bench.fixture.compare(argc, argv, BM_UploadEvent, BM_Curl);
    bench.fixture.closeRun();
    return result;
}
