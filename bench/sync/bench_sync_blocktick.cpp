// One tick of the block index over 10,000 blocks: 2,500 each of write locks,
// blocked uploads (their files on disk), downloads refused for want of space
// and downloads waiting for their root, each download with its record. The
// first two ticks send the upload and the download batch; the timed ticks
// then find both in flight, as a tick mostly does: one pass over the blocks
// with a look at each blocked upload's file, and the recount. No standard
// tool does this work, so the line reads reference=none.
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kPerType = 2500;

// Takes the batches and drops them: nothing reports back, so they stay in flight.
class DroppingFactory : public MSync::EventFactory
{
public:
    void retryUploads(const QStringList &) override { ++batches; }
    void retryDownloads(const QList<SyncManagerMessage::SyncFile> &) override { ++batches; }
    std::shared_ptr<MSync::SharedFolderManager> makeSharedFolderManager(
        std::shared_ptr<MSync::msynccontext>) override
    {
        return nullptr;
    }
    int batches = 0;
};

std::shared_ptr<DroppingFactory> g_factory;

bool fill(const QString &root, const QString &remote)
{
    using MSync::Block;
    for (int i = 0; i < kPerType; ++i) {
        const QString name = QStringLiteral("file-%1.txt").arg(i);
        const QString local = root + QLatin1Char('/') + name;
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
        MSync::BlockIndex::add(
            Block(MSync::BlockWriteLock, root + QStringLiteral("/lock-") + name));
        MSync::BlockIndex::add(Block(MSync::BlockedUploadFile, local));
        for (int type : {int(MSync::BlockNoSpaceOnDevice), int(MSync::BlockMissingDRoot)}) {
            auto record = std::make_shared<SyncManagerMessage::SyncFile>();
            const bool download = type == MSync::BlockNoSpaceOnDevice;
            record->remotepath = remote + QStringLiteral("/%1-").arg(type) + name;
            record->localpath = root + QStringLiteral("/%1-").arg(type) + name;
            MSync::BlockIndex::add(
                Block(type, download ? record->remotepath : record->localpath, record));
        }
    }
    return MSync::BlockIndex::instance()->blocks().size() == 4 * kPerType;
}

void BM_Tick(benchmark::State &state)
{
    MSync::BlockIndex *index = MSync::BlockIndex::instance();
    for (auto _ : state)
        index->tick();
    if (index->blocks().size() != 4 * kPerType || g_factory->batches != 2)
        state.SkipWithError("the tick changed the blocks or sent a batch");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Each add's routine lines would interleave with the table.
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("Sync"));
    const QString remote = QStringLiteral("/user/Mivra/Sync");
    auto data = std::make_shared<MSync::syncdata>(remote,
                                                  root,
                                                  QStringLiteral("user"),
                                                  folder.path(),
                                                  folder.filePath(QStringLiteral("dlsq.db")));
    auto context = std::make_shared<MSync::msynccontext>(data);
    context->database = std::make_shared<MDao::MSyncDatabase>(data->databasepath, data);
    g_factory = std::make_shared<DroppingFactory>();
    MSync::EventFactory::install(g_factory);
    const bool ready = folder.isValid() && QDir().mkpath(root) && context->database->load()
                       && MSync::BlockIndex::init(context) && fill(root, remote);
    if (!ready) {
        std::printf("sync_blocktick: ours=none reference=none ratio=none (no blocks)\n");
        return 1;
    }
    // The uploads, then the downloads, go out and stay in flight.
    MSync::BlockIndex::instance()->tick();
    MSync::BlockIndex::instance()->tick();

    benchmark::RegisterBenchmark("sync_blocktick/tick", BM_Tick)
        ->Repetitions(5)
        ->Iterations(20)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    MivraBench::Summary summary;
    summary.name = "sync_blocktick";
    summary.ours = "sync_blocktick/tick/iterations:20/repeats:5/real_time";
    summary.figure = MivraBench::Figure::Time;
    const int result = MivraBench::run(argc, argv, summary);
    MSync::BlockIndex::clear();
    context->reset();
    MSync::BlockIndex::destroyInstance();
    MSync::EventFactory::install(nullptr);
    return result;
}
