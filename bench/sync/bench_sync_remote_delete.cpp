// A remote delete of a folder of 10,000 files: the folder goes to the trash
// and its rows and cached folder leave the sync database, beside gio(1)
// moving the same tree to the trash on the same disk. Each iteration makes
// its tree (and rows) untimed; the figure is files per second. The trash is
// the bench's own ($XDG_DATA_HOME in its folder), emptied between runs.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "support/benchmain.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/syncfolderrecord.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/mdeletepathevent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFiles = 10000;
const QString kRemoteRoot = QStringLiteral("/user/Mivra/Sync");

QString g_base;
std::shared_ptr<MSync::msynccontext> g_context;
int g_round = 0;

QString syncRoot()
{
    return g_base + QStringLiteral("/Sync");
}

// A new folder of kFiles small files below the sync root; with rows, when
// the database is to know it. Empty on failure.
QString makeTree(bool withRows)
{
    const QString folder = syncRoot() + QStringLiteral("/tree%1").arg(++g_round);
    qint64 folderId = 0;
    if (withRows) {
        folderId = g_context->folderCache->ensureFolder(folder);
        if (folderId <= 0 || !g_context->database->beginTransaction())
            return QString();
    } else if (!QDir().mkpath(folder)) {
        return QString();
    }
    for (int i = 0; i < kFiles; ++i) {
        const QString path = folder + QStringLiteral("/report %1.txt").arg(i);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write("report\n") != 7)
            return QString();
        out.close();
        if (!withRows)
            continue;
        // Synced as it is on disk: the delete's check of the local version
        // finds nothing of the user's to keep.
        const QFileInfo info(path);
        MSync::MSyncFile row{info};
        row.setRemotePath(g_context->toRemotePath(path));
        row.setFolderId(folderId);
        row.setLocalSize(info.size());
        row.setRemoteSize(info.size());
        row.setModified(info.lastModified().toSecsSinceEpoch());
        row.setState(MSync::UpdatedFileState);
        if (!g_context->database->insertFile(row))
            return QString();
    }
    if (withRows && !g_context->database->endTransaction(true))
        return QString();
    return folder;
}

void emptyTrash()
{
    QDir(g_base + QStringLiteral("/data/Trash")).removeRecursively();
}

void BM_RemoteDelete(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = makeTree(true);
        state.ResumeTiming();
        bool deleted = false;
        if (!folder.isEmpty()) {
            MSync::MDeletePathEvent event(g_context->data->toRemotePath(folder), MUuid());
            deleted = event.validate();
            if (deleted) {
                event.runDeletePath();
                deleted = event.succeeded() && !event.notices().isEmpty();
            }
        }
        state.PauseTiming();
        deleted =
            deleted && !QFileInfo::exists(folder) && !g_context->folderCache->hasFolder(folder);
        emptyTrash();
        state.ResumeTiming();
        if (!deleted) {
            state.SkipWithError("the folder was not deleted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_GioTrash(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = makeTree(false);
        state.ResumeTiming();
        QProcess gio;
        gio.start(QStringLiteral("gio"), {QStringLiteral("trash"), folder});
        const bool ran = !folder.isEmpty() && gio.waitForFinished(-1)
                         && gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
        state.PauseTiming();
        const bool deleted = ran && !QFileInfo::exists(folder);
        emptyTrash();
        state.ResumeTiming();
        if (!deleted) {
            state.SkipWithError("gio trash failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

bool open()
{
    auto data = std::make_shared<MSync::syncdata>(kRemoteRoot,
                                                  syncRoot(),
                                                  QStringLiteral("user"),
                                                  g_base,
                                                  g_base + QStringLiteral("/dlsq.db"));
    g_context = std::make_shared<MSync::msynccontext>(data);
    g_context->database = std::make_shared<MDao::MSyncDatabase>(data->databasepath, data);
    g_context->ignoreList = std::make_shared<MSync::MIgnoreList>();
    g_context->folderCache = std::make_shared<MSync::MSyncFolderCache>(g_context);
    if (!QDir().mkpath(syncRoot()) || !g_context->database->load()
        || !g_context->folderCache->init()
        || !g_context->folderCache->initRoot(
            MSync::SyncFolderRecord(QFileInfo(syncRoot()), data, data->remote)))
        return false;
    MSync::context_instance::install(g_context);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-rdel-XXXXXX"));
    g_base = folder.path();
    // Both trash into the bench's own trash, on the same disk as the tree.
    qputenv("XDG_DATA_HOME", (g_base + QStringLiteral("/data")).toLocal8Bit());
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    if (!folder.isValid() || !open()) {
        std::printf("sync_remote_delete: ours=none reference=none ratio=none (no sync folder in "
                    "%s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    const int result = MivraBench::runRatePair(argc,
                                               argv,
                                               "sync_remote_delete",
                                               "ours",
                                               BM_RemoteDelete,
                                               "gio",
                                               BM_GioTrash,
                                               "files");
    g_context->reset();
    g_context.reset();
    return result;
}
