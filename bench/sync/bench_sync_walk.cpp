// The full confirmation's walk-transform over a tree of 100,000 entries
// (1,000 folders of 99 files, two levels) without a name to repair, beside
// find(1) listing the same tree. Both read from the page cache, warmed by an
// untimed walk; the figure is entries per second.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/transforms/walker.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTop = 10;
constexpr int kPerTop = 99;
constexpr int kFilesPerFolder = 99;
// The sum is 10 x 100 = 1,000 folders plus 10 x 99 x 99 = 98,010 files, so 99,010 entries. The
// root itself is not in it, and the top folders hold no files of their own.
constexpr qint64 kEntries = qint64(kTop) * (1 + kPerTop) + qint64(kTop) * kPerTop * kFilesPerFolder;

QString g_root;

bool makeTree(const QString &root)
{
    for (int top = 0; top < kTop; ++top) {
        const QString first = root + QStringLiteral("/folder %1").arg(top);
        for (int sub = 0; sub < kPerTop; ++sub) {
            const QString folder = first + QStringLiteral("/sub folder %1").arg(sub);
            // mkpath() also makes the missing parents, so the first sub folder brings its top
            // folder with it.
            if (!QDir().mkpath(folder))
                return false;
            for (int file = 0; file < kFilesPerFolder; ++file) {
                // The file stays empty, and the destructor closes it on each pass, so no
                // descriptors pile up.
                QFile out(folder + QStringLiteral("/report %1.txt").arg(file));
                if (!out.open(QIODevice::WriteOnly))
                    return false;
            }
        }
    }
    return true;
}

// Returns the entries visited, or -1 when a transform failed or a folder went unlisted. As -1
// can't equal kEntries, BM_Walk needs one check for both a short walk and a failed one.
qint64 walkOnce()
{
    qint64 visited = 0;
    transforms::filesystem::walker walker(g_root, std::make_shared<transforms::index>());
    const QList<transforms::transform_ptr> failed =
        walker.walk([&visited](const QFileInfo &) { ++visited; });
    return failed.isEmpty() && walker.unlisted().isEmpty() ? visited : -1;
}

void BM_Walk(benchmark::State &state)
{
    for (auto _ : state) {
        if (walkOnce() != kEntries) {
            state.SkipWithError("the walk did not visit every entry");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_Find(benchmark::State &state)
{
    FileBench::toolLoop(state, "find failed", QStringLiteral("find"), {g_root}, kEntries);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-walk-XXXXXX"));
    g_root = folder.filePath(QStringLiteral("Sync"));
    // isValid() has to come first: for a folder that wasn't created filePath() is empty, and
    // makeTree() would then build from "/folder 0".
    if (!folder.isValid() || !makeTree(g_root)) {
        std::printf("sync_walk: ours=none reference=none ratio=none (no tree in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    transforms::set_root(g_root);
    // The result can go unused, since BM_Walk checks the count of every walk it times.
    walkOnce(); // into the page cache
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "sync_walk",
                                   "ours",
                                   BM_Walk,
                                   "find",
                                   BM_Find,
                                   "entries");
}
