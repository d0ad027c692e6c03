// The exclusions editor's folder tree opening a folder of 50,000 entries
// until every row exists, beside `find DIR -maxdepth 1 | wc -l` listing the
// same folder. The tree reads on the GUI thread, so this is what the user
// waits for. Both read from the page cache, warmed by an untimed listing;
// the figure is entries per second.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "gui/models/mfilesystemmodel.h"
#include "gui/models/mountpointmodel.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 50000;

QString g_folder;

bool makeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int entry = 0; entry < kEntries; ++entry) {
        QFile out(folder + QStringLiteral("/report %1.txt").arg(entry));
        if (!out.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

void BM_OpenPath(benchmark::State &state)
{
    MountpointModel folders;
    for (auto _ : state) {
        MFileSystemModel model(g_folder, &folders);
        const QModelIndex opened = model.openPath(g_folder);
        if (model.rowCount(opened) != kEntries) {
            state.SkipWithError("the folder did not show every entry");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_Find(benchmark::State &state)
{
    FileBench::toolLoop(state,
                        "find failed",
                        QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("find \"$1\" -maxdepth 1 | wc -l"),
                         QStringLiteral("sh"),
                         g_folder},
                        kEntries);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-tree-XXXXXX"));
    g_folder = folder.filePath(QStringLiteral("Big"));
    if (!folder.isValid() || !makeFolder(g_folder)) {
        std::printf("folder_tree: ours=none reference=none ratio=none (no folder in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    QDir(g_folder).count(); // into the page cache
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "folder_tree",
                                   "ours",
                                   BM_OpenPath,
                                   "find",
                                   BM_Find,
                                   "entries");
}
