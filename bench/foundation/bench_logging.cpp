// Logging throughput: DEBUG lines to the rolling log file (10 MiB, 5 backups,
// every line flushed) through our named loggers, side by side with spdlog's
// own rotating logger writing the same message text with the closest layout
// its built-in pattern flags give.

#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"
#include "support/benchmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace {

constexpr int MaxFileSize = 10485760;
constexpr int MaxBackups = 5;
const char Message[] = "Scan of /home/user/Documents/projects finished: 1234 files, 56 folders";

QString s_folder; // the benchmark's scratch folder

const Log::LoggerRef s_bench("BENCH");

void BM_OurLogger(benchmark::State &state)
{
    const QString path = s_folder + QStringLiteral("/ours/log/mivra.log");
    if (!setup_log4qt(MaxBackups, MaxFileSize, path, int(Log::Level::Debug), LogToFile)) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    const QString message = QString::fromLatin1(Message);
    for (auto _ : state)
        MLOG_DEBUG(s_bench, message);
    state.SetItemsProcessed(state.iterations());
}

void BM_SpdlogRotating(benchmark::State &state)
{
    const std::string path = (s_folder + QStringLiteral("/spdlog/mivra.log")).toStdString();
    auto logger = spdlog::rotating_logger_mt("BENCH", path, MaxFileSize, MaxBackups);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %-5l %n - %v");
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    const std::string message = Message;
    for (auto _ : state)
        logger->debug(message);
    state.SetItemsProcessed(state.iterations());
    spdlog::drop("BENCH");
}

// A DEBUG line when the level is INFO: the level test alone.
void BM_OurLoggerDisabledLevel(benchmark::State &state)
{
    const QString path = s_folder + QStringLiteral("/ours/log/mivra.log");
    setup_log4qt(MaxBackups, MaxFileSize, path, int(Log::Level::Info), LogToFile);
    const QString message = QString::fromLatin1(Message);
    for (auto _ : state)
        MLOG_DEBUG(s_bench, message);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_OurLogger);
BENCHMARK(BM_SpdlogRotating);
BENCHMARK(BM_OurLoggerDisabledLevel);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    s_folder = folder.path();
    MivraBench::Summary summary;
    summary.name = "logging";
    summary.ours = "BM_OurLogger";
    summary.reference = "BM_SpdlogRotating";
    summary.figure = MivraBench::Figure::Rate;
    summary.itemUnit = "lines";
    return MivraBench::run(argc, argv, summary);
}
