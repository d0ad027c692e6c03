// The client process of the scanner's restart test: a scanner worker on its
// "sm.db" and the upload engine against a test service that runs in the
// test, with one backup folder loaded (id 2, device "box", name "Tree").
//   scan-e2e-driver BASE CA_FILE TOKEN DATABASE ROOT
// Prints "finished <remote path> <error type>" for every upload of the worker
// that ends, "done <result>" for every scan that ends and "failure <code>"
// when the worker fails. Ends cleanly (exit 0) when its standard input
// closes; the test kills it at other times.
#include "auth/mauth.h"
#include "e2eworker.h"
#include "foundation/log/logger.h"
#include "mftp/upload/ratecontroller.h"
#include "support/testtoken.h"
#include "upload/mupl.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: scan-e2e-driver BASE CA_FILE TOKEN DATABASE ROOT\n");
        return 2;
    }
    // The scanner's progress lines would drown the test's output.
    Log::setRootLevel(int(Log::Level::Warn));
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;
    RateController::create(4, 0);
    if (mupl::initialize(args[1] + QStringLiteral("/files/v1/allocate")).type() != 0)
        return 2;
    mupl::update_config({QStringLiteral("box"), QStringLiteral("Desktop_Test 1.0")});

    int code = 0;
    {
        E2eWorker worker(args[4], false);
        QObject::connect(&worker,
                         &AbstractManagerWorker::workerFailure,
                         &app,
                         [&app, &code](AbstractManagerWorker::WorkerErrors failure) {
                             say(QStringLiteral("failure %1").arg(int(failure)));
                             code = 1;
                             app.quit();
                         });
        QObject::connect(&worker,
                         &ScanManagerWorker::done,
                         &app,
                         [](int, ScanManagerWorker::ScanResults result, Scan::ScanType) {
                             say(QStringLiteral("done %1").arg(int(result)));
                         });
        worker.start();
        // The stub is made on the worker's thread as it starts.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            const auto stub = worker.uploadStub();
            if (!stub)
                return;
            poll.stop();
            QObject::connect(stub.get(),
                             &mupl::uploadstub::finished,
                             &app,
                             [](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                                 say(QStringLiteral("finished %1 %2")
                                         .arg(req->data->remote)
                                         .arg(err.type()));
                             });
            worker.loadMountpoint(E2eWorker::tree(args[5]));
        });
        poll.start(10);

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input.setEnabled(false);
                app.quit();
            }
        });
        // Bounded: the test waits less than this.
        QTimer::singleShot(10 * 60 * 1000, &app, [&app, &code] {
            code = 3;
            app.quit();
        });
        app.exec();
        if (!worker.stop(true))
            code = 1;
    }
    mupl::shutdown();
    mauth::shutdown();
    return code;
}
