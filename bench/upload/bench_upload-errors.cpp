// 100,000 failed backup uploads delivered to the upload-error manager on its
// backup thread as the engine's stub delivers them, until a recording
// upload-error model on the main thread has every row: the time it takes and
// the resident memory it adds per recorded error. The reference is a fixed
// budget of 5 s; the memory budget is 1 KiB per error.
#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"
#include "support/procstatus.h"
#include "upload/uploaddata.h"
#include "upload/uploaderrormanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int Errors = 100000;
constexpr int Batch = 1000;
constexpr double ReferenceSecs = 5.0;
constexpr qint64 BytesPerErrorLimit = 1024;

// What the engine hands the stub for one failed upload of the scanner.
std::shared_ptr<mupl::uploadrequest> failedUpload(int id)
{
    auto data = std::make_shared<mupl::uploaddata>();
    data->local =
        QStringLiteral("/home/user/Documents/projects/folder%1/report-%2.ods").arg(id / 50).arg(id);
    data->remote = QStringLiteral("/mfs/Default Device/Documents") + data->local.mid(19);
    data->meta.insert(QStringLiteral("id"), id);
    data->meta.insert(QStringLiteral("parent"), id / 50);
    data->tag = 1 + id % 8;
    data->size = 4096 + id;
    return std::make_shared<mupl::uploadrequest>(data);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    // The program's logging: DEBUG to a rolling file (the manager warns of every failure).
    if (!scratch.isValid()
        || !setup_log4qt(5,
                         10485760,
                         scratch.filePath(QStringLiteral("log/bench.log")),
                         static_cast<int>(Log::Level::Debug),
                         LogToFile)) {
        std::printf("upload-errors: ours=none reference=5 s ratio=none (no log folder)\n");
        return 1;
    }

    QThread backup;
    backup.setObjectName(QStringLiteral("Backup"));
    backup.start();
    auto *manager = new UploadErrorManager;
    manager->moveToThread(&backup);
    QMetaObject::invokeMethod(
        manager,
        [manager] { manager->start(); },
        Qt::BlockingQueuedConnection);

    // The recording model.
    QObject model;
    QHash<int, UploadErrorManager::UploadError> rows;
    rows.reserve(Errors);
    QEventLoop loop;
    QObject::connect(manager,
                     &UploadErrorManager::addedError,
                     &model,
                     [&](UploadErrorManager::UploadError error) {
                         rows.insert(error.id, error);
                         if (rows.size() == Errors)
                             loop.quit();
                     });

    const qint64 baseline = MivraBench::statusBytes("VmRSS");
    QElapsedTimer clock;
    clock.start();
    for (int first = 0; first < Errors; first += Batch) {
        QMetaObject::invokeMethod(
            manager,
            [manager, first] {
                for (int id = first; id < first + Batch; ++id)
                    manager->upload_finished(failedUpload(id + 1),
                                             Error(Error::UnkownError,
                                                   QStringLiteral("code:0 xid:%1 message:")
                                                       .arg(id + 1)));
            },
            Qt::QueuedConnection);
    }
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double secs = clock.nsecsElapsed() / 1e9;
    const qint64 peak = MivraBench::statusBytes("VmHWM");
    const int recorded = rows.size();

    QMetaObject::invokeMethod(
        manager,
        [manager] {
            manager->stop(true);
            delete manager;
        },
        Qt::BlockingQueuedConnection);
    backup.quit();
    backup.wait();

    if (recorded != Errors) {
        std::printf("upload-errors: ours=none reference=5 s ratio=none (%d of %d rows)\n",
                    recorded,
                    Errors);
        return 1;
    }
    const qint64 perError = (peak - baseline) / Errors;
    std::printf("upload-errors memory: peak=%.1f MiB baseline=%.1f MiB per-error=%lld B "
                "limit=%lld B %s\n",
                peak / 1048576.0,
                baseline / 1048576.0,
                static_cast<long long>(perError),
                static_cast<long long>(BytesPerErrorLimit),
                perError <= BytesPerErrorLimit ? "ok" : "OVER");
    std::printf("upload-errors: ours=%.3f s reference=%.0f s ratio=%.2f\n",
                secs,
                ReferenceSecs,
                ReferenceSecs / secs);
    return 0;
}
