// A 1 GiB file that cannot be opened taken over by the shadow-copy handler
// and copied through the fake helper, from the NotOpen (29) to the upload
// handed back to the engine reading the copy (what follows, the checksum,
// allocation and body, is the same as for any file), side by side with cp
// of the same file. Both read from the page cache.
#include "../foundation/filebench.h"
#include "app/vsserrorhandler.h"
#include "support/benchmain.h"
#include "support/fakevsshelper.h"
#include "upload/vssprotocol.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

constexpr int kIterations = 3;

QString g_file;
QString g_folder;

void BM_ShadowCopy(benchmark::State &state)
{
    vss_error_handler handler(g_folder + QStringLiteral("/copies"));
    auto data = std::make_shared<mupl::uploaddata>();
    data->local = g_file;
    for (auto _ : state) {
        auto request = std::make_shared<mupl::uploadrequest>(data);
        handler.handle(request, Error(Error::NotOpen, QString()));
        // The copy's end arrives through this thread's event loop.
        std::vector<std::shared_ptr<mupl::handled_error>> back;
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            back = handler.take_handled();
            if (!back.empty())
                loop.quit();
        });
        check.start(2);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        if (back.empty() || !back.front()->ok
            || FileBench::sizeOf(request->source) != FileBench::sizeOf(g_file)) {
            state.SkipWithError("no copy came back");
            break;
        }
        state.PauseTiming();
        handler.ended(request, Error());
        // The next run starts without this one's writes still pending.
        ::sync();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
}

void BM_Cp(benchmark::State &state)
{
    const QString target = g_folder + QStringLiteral("/cp-copy.bin");
    for (auto _ : state) {
        if (!FileBench::runTool({QStringLiteral("cp"), g_file, target})) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(target);
        ::sync();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-shadow-XXXXXX"));
    g_folder = folder.path();
    g_file = folder.filePath(QStringLiteral("locked.pst"));
    if (!folder.isValid() || !FileBench::makeFile(g_file, FileBench::fileBytes())) {
        std::printf("shadow-copy: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    TestSupport::FakeVssHelper helper(MVss::Protocol::FirstPort);
    TestSupport::FakeVssHelper::Script script = TestSupport::FakeVssHelper::success();
    script.copy = TestSupport::FakeVssHelper::Script::File;
    helper.setScript(script);
    if (!helper.start()) {
        std::printf("shadow-copy: ours=none reference=none ratio=none (port %d taken)\n",
                    MVss::Protocol::FirstPort);
        return 1;
    }
    // Into the page cache, untimed, and nothing left to write back.
    FileBench::runTool({QStringLiteral("cat"), g_file, QStringLiteral("/dev/null")});
    ::sync();

    benchmark::RegisterBenchmark("shadow-copy/ours", BM_ShadowCopy)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("shadow-copy/cp", BM_Cp)
        ->Iterations(kIterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    MivraBench::Summary summary;
    summary.name = "shadow-copy";
    summary.ours = "shadow-copy/ours/iterations:3/real_time";
    summary.reference = "shadow-copy/cp/iterations:3/real_time";
    summary.figure = MivraBench::Figure::Time;
    return MivraBench::run(argc, argv, summary);
}
