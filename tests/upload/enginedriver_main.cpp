// A small client of the upload engine for the end-to-end test: uploads one
// file through a stub of the engine to a test service that runs elsewhere.
//   upload-engine-driver BASE CA_FILE TOKEN LOCAL_PATH
// The remote path is "/mfs/Default Device/backup/<file name>". Prints
// "sent <bytes>" as the body goes out (at most once per MiB) and
// "result <error type>" at the end; exits 0 when the upload succeeded.
#include "auth/mauth.h"
#include "mftp/upload/ratecontroller.h"
#include "support/testtoken.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: upload-engine-driver BASE CA_FILE TOKEN LOCAL_PATH\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    RateController::create(1, 0);
    if (mupl::initialize(args[1] + QStringLiteral("/files/v1/allocate")).type() != 0)
        return 2;
    mupl::update_config({QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0")});

    const QFileInfo local(args[4]);
    auto root = mupl::make_root(local.absolutePath(), QStringLiteral("/mfs/Default Device/backup"));
    auto data = mupl::make_uploaddata(root, local.absoluteFilePath());

    auto observer = mupl::make_observer();
    qint64 reported = -1;
    observer->on_added = [](int, QString, mupl::Action, qint64) {
    };
    observer->on_removed = [](int) {
    };
    observer->on_counts = [](Count, Count) {
    };
    observer->on_tags = [](int, Count, Count) {
    };
    observer->on_updated = [&reported](int, mupl::Action action, qint64 sent, qint64) {
        if (action != mupl::Uploading || (reported >= 0 && sent - reported < (1 << 20)))
            return;
        reported = sent;
        std::printf("sent %lld\n", static_cast<long long>(sent));
        std::fflush(stdout);
    };

    int result = -1;
    auto stub = mupl::make_stub();
    QObject::connect(stub.get(),
                     &mupl::uploadstub::finished,
                     &app,
                     [&](std::shared_ptr<mupl::uploadrequest>, Error err) {
                         result = err.type();
                         std::printf("result %d %s\n", result, qPrintable(err.toString()));
                         std::fflush(stdout);
                         app.quit();
                     });
    stub->start(data);
    // Bounded: the test waits less than this.
    QTimer::singleShot(10 * 60 * 1000, &app, [&app] { app.exit(3); });
    const int code = app.exec();
    mupl::shutdown();
    mauth::shutdown();
    return code != 0 ? code : (result == 0 ? 0 : 1);
}
