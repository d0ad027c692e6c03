// One 2 GiB file in the page cache through the upload engine, from a stub's
// `start` to the observer's `Checksummed`, side by side with md5sum on the
// same file. The file is read once before the runs, so both read from
// memory; the figure is bytes per second. Each request is aborted once its
// checksum is in (untimed), so nothing is uploaded.
#include "foundation/filebench.h"
#include "mftp/checksumbench.h"
#include "mftp/upload/ratecontroller.h"
#include "support/benchmain.h"
#include "support/testtoken.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 3;
constexpr qint64 kBytes = 2048LL * 1024 * 1024;

QString g_file;

void BM_Engine(benchmark::State &state)
{
    auto stub = mupl::make_stub();
    auto observer = mupl::make_observer();
    auto root = mupl::make_root(QFileInfo(g_file).absolutePath(),
                                QStringLiteral("/mfs/Bench Device/bench"));
    QEventLoop loop;
    bool checksummed = false;
    bool ended = false;
    observer->on_added = [](int, QString, mupl::Action, qint64) {
    };
    observer->on_removed = [](int) {
    };
    observer->on_counts = [](Count, Count) {
    };
    observer->on_tags = [](int, Count, Count) {
    };
    observer->on_updated = [&](int, mupl::Action action, qint64, qint64) {
        if (action == mupl::Checksummed && !checksummed) {
            checksummed = true;
            loop.quit();
        }
    };
    QObject::connect(stub.get(),
                     &mupl::uploadstub::finished,
                     &loop,
                     [&](std::shared_ptr<mupl::uploadrequest>, Error) {
                         ended = true;
                         loop.quit();
                     });
    for (auto _ : state) {
        checksummed = ended = false;
        const auto id = stub->start(mupl::make_uploaddata(root, g_file));
        loop.exec();
        state.PauseTiming();
        if (!checksummed) {
            state.SkipWithError("ended before its checksum");
            break;
        }
        stub->abort(id);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (!ended)
            loop.exec();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBytes);
}

void BM_Md5sum(benchmark::State &state)
{
    ChecksumBench::md5sumLoop(state, g_file, kBytes);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-upload-XXXXXX"));
    g_file = folder.filePath(QStringLiteral("large.bin"));
    if (!folder.isValid() || !FileBench::makeFile(g_file, kBytes)) {
        std::printf(
            "upload-checksum: ours=none reference=none ratio=none (no scratch file in %s)\n",
            qPrintable(FileBench::diskFolder()));
        return 1;
    }
    // Into the page cache, untimed.
    ChecksumBench::md5sum(folder.path(), {QStringLiteral("large.bin")});

    // The engine as the program starts it; its transfers never get further
    // than their allocation, which no service answers.
    TestSupport::startTokenManager();
    TestSupport::giveToken(QStringLiteral("bench-token"));
    RateController::create(2, 0);
    if (mupl::initialize(QStringLiteral("https://127.0.0.1:9/files/v1/allocate")).type() != 0)
        return 1;
    mupl::update_config({QStringLiteral("Bench Device"), QStringLiteral("Desktop_Bench 1.0")});

    benchmark::RegisterBenchmark("upload-checksum/engine", BM_Engine)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("upload-checksum/md5sum", BM_Md5sum)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "upload-checksum";
    summary.ours = "upload-checksum/engine/iterations:3/real_time";
    summary.reference = "upload-checksum/md5sum/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "B";
    return MivraBench::run(argc, argv, summary);
}
