// 1,000 sequential small authorised GETs through the request core against the
// loopback test service, side by side with curl fetching the same 1,000
// addresses over one kept-alive connection (curl --cacert ... -K list). Both
// send the bearer token; the figure is requests per second. A third run, bare
// QNetworkAccessManager GETs, shows how much of the gap is Qt's own: the
// request_layer line. Bare Qt sends the headers our layer sends (the service
// reads every header byte, which is the protocol's cost, not the layer's); a
// fourth run sends only the token, as a plain Qt client would, for context.
// Our layer and bare Qt run seven rounds of 1,000 requests each, in shuffled
// order so that a busy machine slows each alike, and each round sends 100
// untimed requests first; the figures are the rounds' medians. Each client
// keeps one manager, and so one connection, for the whole run.
#include "auth/mauth.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/networkrequest.h"
#include "mftp/request/requestcore.h"
#include "support/benchmain.h"
#include "support/testservice.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRequests = 1000;
const QString kToken = QStringLiteral("bench-token");

TestSupport::TestService *g_service = nullptr;
MNetworkAccessManager *g_manager = nullptr;
// Bare Qt's managers: with the token only, with our layer's headers.
QNetworkAccessManager *g_plain[2] = {nullptr, nullptr};
QString g_curlConfig;

// One small authorised GET of a stored file, as the generic GET task does it.
class SmallGet : public Mftp::NetworkRequest
{
public:
    SmallGet(int n, MNetworkAccessManager *manager)
        : NetworkRequest(ServerPath(), manager)
        , m_n(n)
    {}
    QString describe() const override { return QStringLiteral("GET small"); }
    Error start() override
    {
        return sendAuthorizedGet(makeRequest(QStringLiteral("/bench/small.txt"),
                                             {{QStringLiteral("n"), QString::number(m_n)}},
                                             true));
    }
    void parseData(const QByteArray &data) override { body = data; }
    QByteArray body;

private:
    int m_n;
};

// The connections the service saw since `from`.
int connectionsSince(int from)
{
    QSet<int> ports;
    const QList<TestSupport::RecordedRequest> requests = g_service->requests();
    for (int i = from; i < requests.size(); ++i)
        ports.insert(requests.at(i).remotePort);
    return ports.size();
}

// One request through the request core; false, with the reason in `error`, if it failed.
bool oursOnce(int n, Error *error)
{
    SmallGet task(n, g_manager);
    QEventLoop loop;
    QObject::connect(&task, &Mftp::NetworkRequest::finished, &loop, &QEventLoop::quit);
    const Error started = task.start();
    if (started.type() != Error::NoError)
        task.finish();
    loop.exec();
    *error = task.requestError();
    return error->type() == Error::NoError && !task.body.isEmpty();
}

// Requests sent before timing, by each client alike, so that neither pays for
// the first connection, the TLS handshake or a cold service.
constexpr int kWarmUp = 100;

void BM_Ours(benchmark::State &state)
{
    Error error;
    for (int n = 0; n < kWarmUp; ++n)
        oursOnce(n, &error);
    for (auto _ : state) {
        const int before = g_service->requestCount();
        for (int n = 0; n < kRequests; ++n) {
            if (!oursOnce(n, &error)) {
                state.SkipWithError(
                    qPrintable(QStringLiteral("request failed: %1").arg(error.toString())));
                return;
            }
        }
        if (g_service->requestCount() - before != kRequests) {
            state.SkipWithError("the service did not see every request");
            return;
        }
        state.counters["connections"] = connectionsSince(before);
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

// Bare QNetworkAccessManager GETs of the same addresses, the ceiling of any
// request layer on Qt's HTTP stack: with the headers our layer sends (same
// names, values of the same length, same order), or with the token only.
void qtOnce(QNetworkAccessManager &plain, int n, bool sameHeaders)
{
    QNetworkRequest request(g_service->url(QStringLiteral("/mfs/bench/small.txt?n=%1").arg(n)));
    if (sameHeaders) {
        request.setRawHeader("User-Agent", Mftp::user_agent_bytes());
        request.setRawHeader("x-mftp-version", "2.4");
        request.setRawHeader("X-Mfs-DeviceName-Base64", Mftp::default_device_name_base64());
        request.setRawHeader("X-ID", QByteArray::number(100000000000LL + n));
    }
    request.setRawHeader("Authorization", "Bearer " + kToken.toLatin1());
    QNetworkReply *reply = plain.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
}

void BM_Qt(benchmark::State &state, bool sameHeaders)
{
    // One manager (and connection) per client for the whole run, as ours.
    QNetworkAccessManager &plain = *g_plain[sameHeaders ? 1 : 0];
    for (int n = 0; n < kWarmUp; ++n)
        qtOnce(plain, n, sameHeaders);
    for (auto _ : state) {
        for (int n = 0; n < kRequests; ++n)
            qtOnce(plain, n, sameHeaders);
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_Curl(benchmark::State &state)
{
    for (auto _ : state) {
        const int before = g_service->requestCount();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-K"), g_curlConfig});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        if (g_service->requestCount() - before != kRequests) {
            state.SkipWithError("the service did not see every request");
            return;
        }
        state.counters["connections"] = connectionsSince(before);
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

} // namespace

// Rounds of our layer and of bare Qt each; their medians are compared.
constexpr int kRounds = 7;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("request: ours=none reference=none ratio=none (curl is missing)\n");
        return 1;
    }
    TestSupport::TestService service;
    service.setRequiredToken(kToken.toLatin1());
    if (!service.start() || !service.putFile(QStringLiteral("bench/small.txt"), "small reply\n")) {
        std::printf("request: ours=none reference=none ratio=none (no test service)\n");
        return 1;
    }
    g_service = &service;
    TLSConfig(service.authority().certificatePem()).isValid();
    Mftp::ServerRoots roots;
    roots[QStringLiteral("default")][QStringLiteral("default")] =
        QStringLiteral("https://") + service.hostAndPort();
    Mftp::set_server_roots(roots);
    Mftp::set_user_agent("Desktop_Bench 1.0");
    TestSupport::startTokenManager();
    TestSupport::giveToken(kToken);
    MNetworkAccessManager manager;
    g_manager = &manager;
    QNetworkAccessManager plainTokenOnly;
    QNetworkAccessManager plainSameHeaders;
    g_plain[0] = &plainTokenOnly;
    g_plain[1] = &plainSameHeaders;

    // curl's list: the same 1,000 addresses with the same token.
    QTemporaryDir work;
    g_curlConfig = work.filePath(QStringLiteral("curl.conf"));
    QFile config(g_curlConfig);
    if (!config.open(QIODevice::WriteOnly)) {
        std::printf("request: ours=none reference=none ratio=none (no scratch folder)\n");
        return 1;
    }
    config.write("cacert = \"" + service.authorityFile().toUtf8() + "\"\n");
    config.write("header = \"Authorization: Bearer " + kToken.toUtf8() + "\"\n");
    config.write("header = \"User-Agent: Desktop_Bench 1.0\"\n");
    for (int n = 0; n < kRequests; ++n) {
        config.write("url = \""
                     + service.url(QStringLiteral("/mfs/bench/small.txt?n=%1").arg(n)).toEncoded()
                     + "\"\n");
        config.write("output = \"/dev/null\"\n");
    }
    config.close();

    benchmark::RegisterBenchmark("request/ours", BM_Ours)
        ->Iterations(1)
        ->Repetitions(kRounds)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("request/bare-qt", BM_Qt, true)
        ->Iterations(1)
        ->Repetitions(kRounds)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("request/bare-qt-token-only", BM_Qt, false)
        ->Iterations(1)
        ->Repetitions(kRounds)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("request/curl", BM_Curl)
        ->Iterations(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    // The layer's own cost against bare Qt, then the whole against curl.
    MivraBench::Summary layer;
    layer.name = "request_layer";
    layer.ours = "request/ours/iterations:1/repeats:7/real_time";
    layer.reference = "request/bare-qt/iterations:1/repeats:7/real_time";
    layer.figure = MivraBench::Figure::Rate;
    layer.itemUnit = "requests";
    MivraBench::Summary tokenOnly = layer;
    tokenOnly.name = "request_layer_token_only";
    tokenOnly.reference = "request/bare-qt-token-only/iterations:1/repeats:7/real_time";
    MivraBench::Summary summary = layer;
    summary.name = "request";
    summary.reference = "request/curl/iterations:5/real_time";
    // The rounds of all runs in shuffled order (a flag given on the command
    // line still wins: it comes later).
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    const int result = MivraBench::run(count, arguments.data(), {layer, tokenOnly, summary});
    mauth::shutdown();
    return result;
}
