// The scanner side of bench/scan-cold.sh, bench/scan-rescan.sh and
// bench/scan-memory.sh:
//   scan_probe DIR DATABASE [at-once]
// loads DIR as a backup folder into a scanner worker on an empty DATABASE
// and scans it in full three times on this thread, as the worker's work step
// would: the first scan into the empty database (timed); every upload it
// started then ends well; a second scan finds the folders settled (their
// rows Persisted with their digests); the third, of the unchanged tree, is
// timed again. The upload stub is a fake: no engine runs, the stub's
// results are held back and handed to the worker as successes after the
// first scan, or with "at-once" as soon as the stub reports them (an engine
// that uploads in no time; the first scan then also records every upload).
// Before the third scan the probe asks the kernel about the path
// "DIR/.rescan-begins" so that a system-call trace can tell the scans
// apart. Prints
//   cold <files> <ms>
//   rescan <files> <ms>
//   heap in use: empty worker <bytes>, after the scans <bytes>
//   memory <files> <resident bytes of the empty worker> <after the first scan>
//          <after the third scan>
// Resident bytes are taken after malloc_trim, so that heap pages freed by
// the probe itself do not count; the heap's own count of the bytes in use
// is printed beside them.
#include "backup/scan/scanmanagerworker.h"
#include "foundation/log/logger.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The worker's steps called on this thread, its database opened here.
class Probe : public ScanManagerWorker
{
public:
    explicit Probe(const QString &database)
        : ScanManagerWorker(false, database)
    {
        init();
        // The worker lowers its thread to the lowest priority, which on a
        // busy machine measures the other processes rather than the scan:
        // the probe runs at the normal priority, as the reference does.
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 0);
        const int bestEffortNormal = (2 << 13) | 4;
        ::syscall(SYS_ioprio_set, 1, int(::syscall(SYS_gettid)), bestEffortNormal);
    }
    ~Probe() override { cleanup(); }

    using ScanManagerWorker::scanCounts;
    using ScanManagerWorker::scanTree;
    using ScanManagerWorker::uploadStub;
};

// Resident bytes of this process, after the heap gave back what is free
// (the fake stub's requests, held by the probe, are freed before).
qint64 residentBytes()
{
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool atOnce = argc == 4 && qstrcmp(argv[3], "at-once") == 0;
    if (argc != 3 && !atOnce) {
        std::fprintf(stderr, "usage: %s DIR DATABASE [at-once]\n", argv[0]);
        return 2;
    }
    Log::setRootLevel(int(Log::Level::Warn));
    const QString root = QFile::decodeName(argv[1]);
    constexpr int id = 1;

    Probe probe(QFile::decodeName(argv[2]));
    Mountpoint mountpoint;
    mountpoint.id = id;
    mountpoint.name = QStringLiteral("Tree");
    mountpoint.device = QStringLiteral("bench");
    mountpoint.path = root;
    probe.loadMountpoint(mountpoint);

    // The fake stub: its results wait here until the probe ends them.
    std::vector<std::shared_ptr<mupl::uploadrequest>> started;
    size_t uploads = 0;
    const auto stub = probe.uploadStub();
    QObject::disconnect(stub.get(),
                        &mupl::uploadstub::finished,
                        &probe,
                        &ScanManagerWorker::finished_upload);
    QObject::connect(stub.get(),
                     &mupl::uploadstub::finished,
                     &app,
                     [&](std::shared_ptr<mupl::uploadrequest> req, Error) {
                         ++uploads;
                         if (atOnce)
                             probe.finished_upload(req, Error());
                         else
                             started.push_back(std::move(req));
                     });
    QCoreApplication::sendPostedEvents();
    const qint64 empty = residentBytes();
    const size_t emptyHeap = ::mallinfo2().uordblks + ::mallinfo2().hblkhd;

    QElapsedTimer timer;
    timer.start();
    probe.scanTree(id, Scan::Full, root, false);
    const qint64 coldMs = timer.elapsed();
    const qint64 files = probe.scanCounts().counts(id).files;

    QCoreApplication::sendPostedEvents();
    for (const auto &req : started)
        probe.finished_upload(req, Error());
    const size_t coldUploads = uploads;
    std::vector<std::shared_ptr<mupl::uploadrequest>>().swap(started);
    const qint64 afterCold = residentBytes();

    probe.scanTree(id, Scan::Full, root, false);
    (void)::access(QFile::encodeName(root + QStringLiteral("/.rescan-begins")).constData(), F_OK);
    timer.restart();
    probe.scanTree(id, Scan::Full, root, false);
    const qint64 rescanMs = timer.elapsed();
    QCoreApplication::sendPostedEvents();
    const qint64 afterRescan = residentBytes();

    if (coldUploads != size_t(files) || uploads != coldUploads) {
        std::fprintf(stderr,
                     "%zu uploads for %lld files, %zu more after the first scan\n",
                     coldUploads,
                     static_cast<long long>(files),
                     uploads - coldUploads);
        return 1;
    }
    std::printf("cold %lld %lld\n", static_cast<long long>(files), static_cast<long long>(coldMs));
    std::printf("rescan %lld %lld\n",
                static_cast<long long>(probe.scanCounts().counts(id).files),
                static_cast<long long>(rescanMs));
    const struct mallinfo2 heap = ::mallinfo2();
    std::printf("heap in use: empty worker %zu bytes, after the scans %zu bytes\n",
                emptyHeap,
                heap.uordblks + heap.hblkhd);
    std::printf("memory %lld %lld %lld %lld\n",
                static_cast<long long>(files),
                static_cast<long long>(empty),
                static_cast<long long>(afterCold),
                static_cast<long long>(afterRescan));
    return 0;
}
