// The program behind bench/download.sh: one file downloaded through
// Mftp::DownloadTask from a running test service, as the client does it
// (bearer token, rate controller without a limit, MD5 and size checks).
//   mftp_download BASE CA_FILE TOKEN REMOTE_PATH LOCAL_PATH SIZE MD5
// Prints the seconds the transfer took; exits 1 when it failed.
//   mftp_download --qt BASE CA_FILE TOKEN REMOTE_PATH
// For context: the same GET through a bare QNetworkAccessManager, the body
// read in 64 KiB steps and dropped: the ceiling of Qt's HTTP stack here.
#include "auth/mauth.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/download/downloadtask.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/request/requestcore.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>
#include <memory>

namespace {

int bareQt(QCoreApplication &app, const QStringList &args)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(args[3]));
    QSslConfiguration::setDefaultConfiguration(tls);
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(args[2] + QStringLiteral("/mfs") + args[5]));
    request.setRawHeader("Authorization", "Bearer " + args[4].toUtf8());
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(64 * 1024);
    qint64 bytes = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, &app, [&] {
        bytes += reply->readAll().size();
    });
    QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
        bytes += reply->readAll().size();
        app.quit();
    });
    app.exec();
    if (reply->error() != QNetworkReply::NoError || bytes == 0)
        return 1;
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--qt"))
        return bareQt(app, args);
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: mftp_download BASE CA_FILE TOKEN REMOTE LOCAL SIZE MD5\n");
        return 2;
    }
    if (!TestSupport::useRunningService(args[1], args[2], args[3]))
        return 2;

    Mftp::FileMetaData metadata;
    metadata.localPath = args[5];
    metadata.size = args[6].toLongLong();
    metadata.md5 = args[7];
    metadata.modified = 1600000000;
    MNetworkAccessManager manager;
    Mftp::DownloadRateController unlimited;

    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Mftp::DownloadTask> task(
        Mftp::launch<Mftp::DownloadTask>(args[4], metadata, &manager, &unlimited, 0));
    QObject::connect(task.get(), &Mftp::NetworkRequest::finished, &app, &QCoreApplication::quit);
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const Error result = task->requestError();
    task.reset();
    mauth::shutdown();
    if (result.type() != Error::NoError) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(result.toString()));
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
