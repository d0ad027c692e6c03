// The program behind bench/upload-small.sh: every file below a folder carried
// to a running test service through the upload engine, as a component does
// it: one stub, one `start` per file, the engine checksumming, allocating
// and uploading with PARALLEL transfers at once.
//   upload_many BASE CA_FILE TOKEN FOLDER REMOTE_FOLDER PARALLEL
// The engine runs with its 1000 ms timer held off, so a file that needed it
// would stall the run (exit 1 after 10 s without a step). Prints
// "<files> <seconds> <longest pause in ms>": the pause is the longest time in
// which no request made any step (observer report or result). Exits 1 when a
// file failed or stalled.
#include "auth/mauth.h"
#include "mftp/upload/ratecontroller.h"
#include "support/testtoken.h"
#include "upload/mupl.h"
#include "upload/uploader.h"
#include "upload/uploadobserver.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr,
                     "usage: upload_many BASE CA_FILE TOKEN FOLDER REMOTE_FOLDER PARALLEL\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    RateController::create(std::max(1, args[6].toInt()), 0);
    // The engine's timer held off: a file that waited for it would never end,
    // and the watchdog below would say so.
    mupl::uploader::LoopMs = 60 * 60 * 1000;
    if (mupl::initialize(args[1] + QStringLiteral("/files/v1/allocate")).type() != 0)
        return 2;
    mupl::update_config({QStringLiteral("Bench Device"), QStringLiteral("Desktop_Bench 1.0")});

    QStringList files;
    QDirIterator it(args[4], QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    auto root = mupl::make_root(args[4], args[5]);

    QElapsedTimer timer;
    qint64 last = 0;
    qint64 longestPause = 0;
    const auto step = [&] {
        const qint64 now = timer.elapsed();
        longestPause = std::max(longestPause, now - last);
        last = now;
    };
    auto observer = mupl::make_observer();
    observer->on_added = [&](int, QString, mupl::Action, qint64) {
        step();
    };
    observer->on_updated = [&](int, mupl::Action, qint64, qint64) {
        step();
    };
    observer->on_removed = [&](int) {
        step();
    };
    observer->on_counts = [](Count, Count) {
    };
    observer->on_tags = [](int, Count, Count) {
    };

    int left = files.size();
    int failed = 0;
    auto stub = mupl::make_stub();
    QObject::connect(stub.get(),
                     &mupl::uploadstub::finished,
                     &app,
                     [&](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                         step();
                         if (err.type() != Error::NoError) {
                             ++failed;
                             std::fprintf(stderr,
                                          "%s: %s\n",
                                          qPrintable(req->data->local),
                                          qPrintable(err.toString()));
                         }
                         if (--left == 0)
                             app.quit();
                     });
    timer.start();
    for (const QString &file : qAsConst(files))
        stub->start(mupl::make_uploaddata(root, file));
    // Pauses count from here: every report reaches this thread in its event loop.
    last = timer.elapsed();
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&] {
        if (timer.elapsed() - last < 10000)
            return;
        std::fprintf(stderr, "no request made a step for 10 s; %d files left\n", left);
        app.exit(3);
    });
    watchdog.start(1000);
    if (left > 0)
        app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (left > 0)
        return 1;
    mupl::shutdown();
    mauth::shutdown();
    std::printf("%d %.3f %lld\n", int(files.size()), seconds, static_cast<long long>(longestPause));
    return failed == 0 ? 0 : 1;
}
