// One 1 GiB log through Crashreporter::Reporter, from upload() to finished():
// its MD5 on the checksum thread, then its body streamed over HTTPS to the
// loopback test service (with the few hundred bytes of session data first),
// side by side with md5sum and then curl of the same file to the same route
// with the same headers. curl sends it as a streamed POST body (-X POST -T):
// its --data-binary @file refuses a file of 1 GiB ("out of memory", the cap
// on what it reads into memory), and below that cap it reads the whole file
// into memory before sending, which is only slower. The log is a rotated one
// ("app.log.1"), which is sent in place: a current log would be copied to
// the private temporary folder first, work md5sum and curl do not do. The
// service spools the bodies to disk. The file is read once before the runs,
// so both read from the page cache; the figure is bytes per second.
//
// A third run shows Qt's own share: the same file posted once through a
// bare network access manager, no checksum (the digest is the one md5sum
// gave), with the same headers to the same route. Qt hands a body device's
// bytes from the caller's thread to its HTTP thread 16 KiB at a time, each
// piece a queued call there and back; its line compares that post alone
// with md5sum and curl.
//
// Beside it, the longest stall of the reporter's own thread (the GUI thread
// of the program) while the file is hashed: a 1 ms timer on that thread
// records the longest gap between its ticks from upload() until the upload
// of the file starts, and stops there.
#include "errors/crashreporter.h"
#include "foundation/filebench.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/tlsconfig.h"
#include "support/benchmain.h"
#include "support/testservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <benchmark/benchmark.h>

namespace {

constexpr int kIterations = 3;
const QString kUser = QStringLiteral("bench");
const QString kRoute = QStringLiteral("/diagnostics/upload/bench/logfile/app.log.1");

TestSupport::TestService *g_service = nullptr;
MNetworkAccessManager *g_manager = nullptr;
QString g_dataDir;
QString g_file;
QByteArray g_md5;

// Drops what the service recorded and spooled; true when the one upload of
// the log arrived whole with the log's checksum.
bool logArrived()
{
    bool whole = false;
    for (const TestSupport::RecordedRequest &upload : g_service->maintenance().uploads()) {
        if (upload.path == kRoute.toUtf8()) {
            whole = upload.bodySize == FileBench::sizeOf(g_file)
                    && upload.header("x-mivra-crashlogger-checksum") == g_md5;
        }
        if (!upload.bodyFile.isEmpty())
            QFile::remove(upload.bodyFile);
    }
    g_service->maintenance().clear();
    g_service->clearRequests();
    return whole;
}

void BM_Reporter(benchmark::State &state)
{
    qint64 longestStallMs = 0;
    for (auto _ : state) {
        // A report found again within the same second is known in c.db: each
        // run starts without one.
        QFile::remove(g_dataDir + QStringLiteral("/c.db"));
        Crashreporter::Reporter reporter(g_manager, kUser, g_dataDir, "Desktop_Bench 1.0");
        reporter.setTarget(443, kUser, g_service->hostAndPort());
        const Crashreporter::FullReport report = reporter.findReports(2);
        if (report.files.size() != 1) {
            state.SkipWithError("the log was not found");
            return;
        }
        QEventLoop loop;
        Error result(Error::UnkownError, QStringLiteral("no result"));
        QObject::connect(&reporter, &Crashreporter::Reporter::finished, &loop, [&](Error err) {
            result = err;
            loop.quit();
        });
        // The reporter's thread's ticks while the log is hashed.
        QElapsedTimer clock;
        qint64 lastTick = 0;
        bool hashing = true;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
            const qint64 now = clock.elapsed();
            if (hashing)
                longestStallMs = std::max(longestStallMs, now - lastTick);
            lastTick = now;
        });
        QObject::connect(&reporter,
                         &Crashreporter::Reporter::started,
                         &loop,
                         [&](int, qint64, const QString &path) {
                             // Its ticks end with the hashing: they would
                             // only slow the thread that hands Qt the body.
                             if (path == g_file) {
                                 hashing = false;
                                 ticker.stop();
                             }
                         });
        clock.start();
        ticker.start();
        reporter.upload(report);
        loop.exec();
        ticker.stop();
        if (result.type() != Error::NoError || !logArrived()) {
            state.SkipWithError(
                qPrintable(QStringLiteral("the upload failed: %1").arg(result.toString())));
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
    state.counters["stall_ms"] = double(longestStallMs);
    std::printf("crashupload stall: the reporter's thread stalled at most %lld ms while hashing\n",
                static_cast<long long>(longestStallMs));
}

void BM_BarePost(benchmark::State &state)
{
    const QString url = QStringLiteral("https://") + g_service->hostAndPort() + kRoute;
    for (auto _ : state) {
        QFile body(g_file);
        if (!body.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the log could not be opened");
            return;
        }
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("x-mivra-crashlogger-apikey", "bench-key");
        request.setRawHeader("x-mivra-crashlogger-session-key", "2026-01-01T00:00:00");
        request.setRawHeader("x-mivra-crashlogger-checksum", g_md5);
        request.setRawHeader("x-mivra-crashlogger-size", QByteArray::number(body.size()));
        request.setRawHeader("Content-Type", "application/octet-stream");
        request.setRawHeader("User-agent", "Desktop_Bench 1.0");
        QNetworkReply *reply = g_manager->post(request, &body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const bool ok = reply->error() == QNetworkReply::NoError
                        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        delete reply;
        if (!ok || !logArrived()) {
            state.SkipWithError("the bare post failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
}

void BM_Md5sumCurl(benchmark::State &state)
{
    const QString url = QStringLiteral("https://") + g_service->hostAndPort() + kRoute;
    for (auto _ : state) {
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), {QStringLiteral("--"), g_file});
        if (!md5sum.waitForFinished(-1) || md5sum.exitCode() != 0) {
            state.SkipWithError("md5sum failed");
            return;
        }
        const QByteArray digest = md5sum.readAllStandardOutput().left(32);
        QProcess curl;
        curl.setStandardOutputFile(QProcess::nullDevice());
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"),
                    QStringLiteral("--fail"),
                    QStringLiteral("--cacert"),
                    g_service->authorityFile(),
                    QStringLiteral("-H"),
                    QStringLiteral("x-mivra-crashlogger-apikey: bench-key"),
                    QStringLiteral("-H"),
                    QStringLiteral("x-mivra-crashlogger-session-key: 2026-01-01T00:00:00"),
                    QStringLiteral("-H"),
                    QStringLiteral("x-mivra-crashlogger-checksum: ") + QString::fromLatin1(digest),
                    QStringLiteral("-H"),
                    QStringLiteral("x-mivra-crashlogger-size: %1").arg(FileBench::sizeOf(g_file)),
                    QStringLiteral("-H"),
                    QStringLiteral("Content-Type: application/octet-stream"),
                    QStringLiteral("-A"),
                    QStringLiteral("Desktop_Bench 1.0"),
                    QStringLiteral("-X"),
                    QStringLiteral("POST"),
                    QStringLiteral("-T"),
                    g_file,
                    url});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0 || !logArrived()) {
            state.SkipWithError(
                qPrintable(QStringLiteral("curl failed: ")
                           + QString::fromLocal8Bit(curl.readAllStandardError().trimmed())));
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * FileBench::sizeOf(g_file));
}

} // namespace

int main(int argc, char **argv)
{
    // A home of its own: the reporter reads the settings store and makes
    // its private temporary folder there, never in the user's.
    QTemporaryDir home;
    for (const char *variable : {"HOME",
                                 "XDG_CONFIG_HOME",
                                 "XDG_DATA_HOME",
                                 "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR"})
        qputenv(variable, home.path().toUtf8());
    QCoreApplication application(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("crashupload: ours=none reference=none ratio=none (curl is missing)\n");
        return 1;
    }
    QTemporaryDir folder(FileBench::diskFolder()
                         + QStringLiteral("/mivra-bench-crashupload-XXXXXX"));
    g_dataDir = folder.filePath(QStringLiteral("data"));
    g_file = g_dataDir + QStringLiteral("/log/app.log.1");
    const QString spool = folder.filePath(QStringLiteral("spool"));
    if (!folder.isValid() || !QDir().mkpath(g_dataDir + QStringLiteral("/log"))
        || !QDir().mkpath(spool) || !FileBench::makeFile(g_file, FileBench::fileBytes())) {
        std::printf("crashupload: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    TestSupport::TestService service;
    service.setBodySpool("POST", QStringLiteral("/diagnostics/upload/.+"), spool);
    if (!service.start() || !TLSConfig(service.authority().certificatePem()).isValid()) {
        std::printf("crashupload: ours=none reference=none ratio=none (no test service)\n");
        return 1;
    }
    g_service = &service;
    MNetworkAccessManager manager;
    g_manager = &manager;

    // Into the page cache, untimed; the digest both must send.
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {QStringLiteral("--"), g_file});
    md5sum.waitForFinished(-1);
    g_md5 = md5sum.readAllStandardOutput().left(32);

    for (const auto &[label, function] : {std::make_pair("crashupload/reporter", BM_Reporter),
                                          std::make_pair("crashupload/qt-post", BM_BarePost),
                                          std::make_pair("crashupload/md5sum+curl", BM_Md5sumCurl)})
        benchmark::RegisterBenchmark(label, function)
            ->Iterations(kIterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    const auto summary = [](const std::string &name, const std::string &ours) {
        MivraBench::Summary s;
        s.name = name;
        s.ours = ours + "/iterations:3/real_time";
        s.reference = "crashupload/md5sum+curl/iterations:3/real_time";
        s.figure = MivraBench::Figure::Rate;
        s.itemUnit = "B";
        return s;
    };
    return MivraBench::run(argc,
                           argv,
                           {summary("crashupload Qt's bare post", "crashupload/qt-post"),
                            summary("crashupload", "crashupload/reporter")});
}
