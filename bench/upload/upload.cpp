// The program behind bench/upload-large.sh: one file carried to a running
// test service as the client does it: its MD5 by Mftp::Checksummer, then
// the allocation and the body through mupl::uploadinstance (bearer token,
// upload device, no rate limit).
//   upload_file BASE CA_FILE TOKEN LOCAL_PATH
// Prints the seconds the whole took; exits 1 when it failed.
#include "auth/mauth.h"
#include "auth/store.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/requestcore.h"
#include "mftp/upload/checksummer.h"
#include "support/testtoken.h"
#include "upload/uploaddata.h"
#include "upload/uploadinstance.h"
#include "upload/uploadobserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <memory>

// Chains two asynchronous steps on one event loop: the checksum callback builds and starts the
// transfer, and the transfer's callback ends the loop. A failure in either lands in result, which
// decides between exit codes 0 and 1 after the loop; bad arguments or a failed service setup
// return 2 before anything starts.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: upload_file BASE CA_FILE TOKEN LOCAL_PATH\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    Mftp::set_default_device_name("Bench Device");
    mupl::register_types();

    const QFileInfo local(args[4]);
    auto root = mupl::make_root(local.absolutePath(), QStringLiteral("/mfs/Bench Device/bench"));
    auto data = mupl::make_uploaddata(root, local.absoluteFilePath());
    auto observer = std::make_shared<mupl::uploadobserver>();
    auto network = std::make_shared<MNetworkAccessManager>();
    Error result;
    // Held outside the checksum callback that creates it, so the transfer outlives that callback;
    // it stays null when the checksum fails.
    std::shared_ptr<mupl::uploadinstance> transfer;

    // Started after the setup, so the figure covers checksum, allocation and body only.
    QElapsedTimer timer;
    timer.start();
    Mftp::Checksummer checksummer;
    checksummer.add(data->local, [&](Mftp::ChecksumResult sum) {
        if (sum.error.type() != Error::NoError) {
            result = sum.error;
            app.quit();
            return;
        }
        // Stored before the request is built on the same data, so the transfer starts with its
        // checksum in place.
        data->checksum = sum.checksum;
        observer->observe(data->local, mupl::Queued, data->size);
        transfer =
            std::make_shared<mupl::uploadinstance>(std::make_shared<mupl::uploadrequest>(data),
                                                   network,
                                                   observer,
                                                   mauth::get_store(),
                                                   mupl::make_decorator(
                                                       {QStringLiteral("Bench Device"),
                                                        QStringLiteral("Desktop_Bench 1.0")}),
                                                   args[1] + QStringLiteral("/files/v1/allocate"));
        transfer->start([&](std::shared_ptr<mupl::uploadrequest>, Error error) {
            result = error;
            // Queued, so the loop handles the quit only after this callback has returned, and main
            // does not destroy the transfer while it is still calling back.
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    });
    app.exec();
    // Taken before the teardown, which would otherwise count towards the time.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Released before the shutdown because the transfer was given the auth store.
    transfer.reset();
    mauth::shutdown();
    if (result.type() != Error::NoError) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.toString()));
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
