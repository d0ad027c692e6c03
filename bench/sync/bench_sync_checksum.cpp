// One 1 GiB file through the sync checksum event (one 64 KiB block per turn
// of the event loop, the MD5 compared with the expected one), beside md5sum
// on the same file. The file is read once before the runs, so both read
// from the page cache; the figure is bytes per second.
#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "mftp/checksumbench.h"
#include "support/benchmain.h"
#include "sync/events/mchecksumevent.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

QString g_file;
QString g_checksum;

void BM_ChecksumEvent(benchmark::State &state)
{
    for (auto _ : state) {
        MSync::MChecksumEvent event(QFileInfo(g_file), g_checksum);
        QEventLoop loop;
        QObject::connect(&event, &MSync::MAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
        event.start();
        loop.exec();
        if (!event.succeeded()) {
            state.SkipWithError("the checksum event failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
}

void BM_Md5sum(benchmark::State &state)
{
    ChecksumBench::md5sumLoop(state, g_file, FileBench::sizeOf(g_file));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    QTemporaryDir folder(FileBench::diskFolder() + QStringLiteral("/mivra-bench-checksum-XXXXXX"));
    g_file = folder.filePath(QStringLiteral("large.bin"));
    QFile file(g_file);
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Made, then read once untimed: into the page cache, and its checksum.
    if (!folder.isValid() || !FileBench::makeFile(g_file, FileBench::fileBytes())
        || !file.open(QIODevice::ReadOnly) || !md5.addData(&file)) {
        std::printf("sync_checksum: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    g_checksum = QString::fromLatin1(md5.result().toHex());
    file.close();
    return MivraBench::runRatePair(argc,
                                   argv,
                                   "sync_checksum",
                                   "ours",
                                   BM_ChecksumEvent,
                                   "md5sum",
                                   BM_Md5sum,
                                   "B");
}
