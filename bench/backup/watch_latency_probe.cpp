// The whole of bench/watch-latency.sh:
//   watch_latency_probe DIR [WAIT_MS]
// Makes 10,000 files in 100 folders under DIR, has the scanner load and
// scan them (its delay stage at WAIT_MS, 1000 by default), then changes
// 200 files 100 ms apart. Ours: the time from a change to the scanner's
// hand-off of that file to the upload engine. Reference: `inotifywait -m -r`
// on the same tree seeing the same change, plus the wait and 50 ms. Prints
// both p95 figures and the line "watch-latency: ours=.. reference=..
// ratio=.." (ratio = reference / ours).
#include "backup/scan/scanmanagerworker.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const int kFolders = 100;
const int kFiles = 100;
const int kChanges = 200;
const int kSpacingMs = 100;

// Delivers what is queued, then sleeps a little: the probe's own thread
// must not spin beside the scanner it measures.
void pump()
{
    QCoreApplication::processEvents();
    QThread::msleep(2);
}

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The scanner; the test's view of its stub.
class Scanner : public ScanManagerWorker
{
public:
    using ScanManagerWorker::ScanManagerWorker;
    ~Scanner() override { stop(true); }
    using ScanManagerWorker::uploadStub;
};

// Times by path, written from any thread.
struct Times
{
    QMutex mutex;
    QHash<QString, qint64> first;

    void note(const QString &path, qint64 at)
    {
        QMutexLocker locker(&mutex);
        if (!first.contains(path))
            first.insert(path, at);
    }
    int size()
    {
        QMutexLocker locker(&mutex);
        return int(first.size());
    }
    void clear()
    {
        QMutexLocker locker(&mutex);
        first.clear();
    }
    qint64 at(const QString &path)
    {
        QMutexLocker locker(&mutex);
        return first.value(path, -1);
    }
};

// Nanoseconds the process's threads ran and waited to run so far
// (/proc schedstat), to tell slow work from a starved thread.
std::pair<qint64, qint64> schedTimes()
{
    qint64 ran = 0;
    qint64 waited = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        if (fields.size() >= 2) {
            ran += fields.at(0).toLongLong();
            waited += fields.at(1).toLongLong();
        }
    }
    return {ran, waited};
}

double p95(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int index = std::min(int(values.size()) - 1, int(values.size() * 95 / 100));
    return double(values.at(index));
}

QString fileAt(const QString &root, int folder, int file)
{
    return QStringLiteral("%1/d%2/f%3").arg(root).arg(folder).arg(file);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [WAIT_MS]\n", argv[0]);
        return 2;
    }
    const QString dir = QFile::decodeName(argv[1]);
    const int wait = argc > 2 ? std::atoi(argv[2]) : 1000;
    const QString root = dir + QStringLiteral("/tree");
    for (int d = 0; d < kFolders; ++d) {
        if (!QDir().mkpath(QStringLiteral("%1/d%2").arg(root).arg(d)))
            return 1;
        for (int f = 0; f < kFiles; ++f) {
            QFile file(fileAt(root, d, f));
            if (!file.open(QIODevice::WriteOnly) || file.write("v0") != 2)
                return 1;
        }
    }

    auto *scanner = new Scanner(false, dir + QStringLiteral("/sm.db"));
    scanner->setWatchDelay(wait);
    Times handedOff;
    bool loaded = false;
    QObject::connect(scanner,
                     &ScanManagerWorker::done,
                     &app,
                     [&loaded](int, ScanManagerWorker::ScanResults, Scan::ScanType type) {
                         if (type == Scan::Full)
                             loaded = true;
                     });
    scanner->start();
    while (!scanner->uploadStub())
        pump();
    // The engine is not running: each upload ends at once, refused; its end
    // follows the hand-off on the scanner's own thread.
    QObject::connect(
        scanner->uploadStub().get(),
        &mupl::uploadstub::finished,
        scanner->uploadStub().get(),
        [&handedOff](std::shared_ptr<mupl::uploadrequest> req, Error) {
            if (req && req->data)
                handedOff.note(req->data->local, nowMs());
        },
        Qt::DirectConnection);
    Mountpoint mountpoint;
    mountpoint.id = 1;
    mountpoint.name = QStringLiteral("tree");
    mountpoint.device = QStringLiteral("bench");
    mountpoint.path = root;
    scanner->loadMountpoint(mountpoint);
    const qint64 loadStarted = nowMs();
    while (!loaded && nowMs() - loadStarted < 600000)
        pump();
    if (!loaded) {
        std::fprintf(stderr, "the first scan did not end\n");
        return 1;
    }
    // The first scan's uploads end refused on the scanner's thread, each
    // recorded in its row: measuring starts once all of them are.
    const qint64 settle = nowMs();
    while (handedOff.size() < kFolders * kFiles && nowMs() - settle < 600000)
        pump();
    const qint64 quiet = nowMs();
    while (nowMs() - quiet < 1000)
        pump();

    handedOff.clear();
    Times seen;
    QProcess reference;
    QByteArray pending;
    QObject::connect(&reference, &QProcess::readyReadStandardOutput, &app, [&] {
        const qint64 at = nowMs();
        pending += reference.readAllStandardOutput();
        int end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            seen.note(QString::fromUtf8(pending.left(end)), at);
            pending.remove(0, end + 1);
        }
    });
    QByteArray errors;
    QObject::connect(&reference, &QProcess::readyReadStandardError, &app, [&] {
        errors += reference.readAllStandardError();
    });
    reference.start(QStringLiteral("inotifywait"),
                    {QStringLiteral("-m"),
                     QStringLiteral("-r"),
                     QStringLiteral("-e"),
                     QStringLiteral("close_write"),
                     QStringLiteral("--format"),
                     QStringLiteral("%w%f"),
                     root});
    if (!reference.waitForStarted(10000)) {
        std::fprintf(stderr, "inotifywait did not start (Debian package inotify-tools)\n");
        return 2;
    }
    const qint64 armStarted = nowMs();
    while (!errors.contains("Watches established") && nowMs() - armStarted < 120000)
        pump();

    const auto schedBefore = schedTimes();
    QHash<QString, qint64> changedAt;
    for (int i = 0; i < kChanges; ++i) {
        // Each change to a file of its own, spread over the folders.
        const QString path = fileAt(root, i % kFolders, 50 + i / kFolders);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("changed " + QByteArray::number(i)) <= 0)
            return 1;
        file.close();
        changedAt.insert(path, nowMs());
        const qint64 next = nowMs() + kSpacingMs;
        while (nowMs() < next)
            pump();
    }
    const qint64 last = nowMs();
    while (nowMs() - last < wait + 30000) {
        bool all = true;
        for (auto it = changedAt.constBegin(); it != changedAt.constEnd() && all; ++it)
            all = handedOff.at(it.key()) >= 0 && seen.at(it.key()) >= 0;
        if (all)
            break;
        pump();
    }

    const auto schedAfter = schedTimes();
    QList<qint64> ours;
    QList<qint64> theirs;
    int missing = 0;
    for (auto it = changedAt.constBegin(); it != changedAt.constEnd(); ++it) {
        const qint64 handed = handedOff.at(it.key());
        const qint64 noticed = seen.at(it.key());
        if (handed < 0 || noticed < 0) {
            std::fprintf(stderr,
                         "%s: %s%s\n",
                         qPrintable(it.key()),
                         handed < 0 ? "never handed over " : "",
                         noticed < 0 ? "never seen by inotifywait" : "");
            ++missing;
            continue;
        }
        ours << qMax<qint64>(1, handed - it.value());
        theirs << qMax<qint64>(0, noticed - it.value());
    }
    reference.kill();
    reference.waitForFinished(5000);
    delete scanner;
    if (missing > 0)
        std::fprintf(stderr, "%d changes were not seen by both\n", missing);
    const double ourP95 = p95(ours);
    const double theirP95 = p95(theirs);
    const double referenceMs = theirP95 + wait + 50;
    std::printf("changes: %d, %d ms apart; delay stage %d ms\n",
                int(ours.size()),
                kSpacingMs,
                wait);
    std::printf("p95 change to hand-off: ours=%.0fms; inotifywait saw it at p95=%.0fms\n",
                ourP95,
                theirP95);
    std::printf("while measuring, the probe's threads ran %lld ms and waited %lld ms to run\n",
                (schedAfter.first - schedBefore.first) / 1000000,
                (schedAfter.second - schedBefore.second) / 1000000);
    std::printf("watch-latency: ours=%.0fms reference=%.0fms ratio=%.2f\n",
                ourP95,
                referenceMs,
                ourP95 > 0 ? referenceMs / ourP95 : 0.0);
    return missing > 0 ? 1 : 0;
}
