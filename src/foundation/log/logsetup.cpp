/*
 * Sets up logging in two stages. hold_early_lines installs a console and a memory buffer and
 * routes Qt's messages into the log; setup_log4qt later replaces both appenders with the final
 * ones and replays the buffer into one of them. The buffer is shared between the stages through
 * s_held under its own mutex. setup_log4qt does not install the Qt handler itself, so a program
 * that skips the first stage has to call route_qt_messages_to_log.
 */
#include "foundation/log/logsetup.h"

#include "foundation/log/backend.h"
#include "foundation/log/logger.h"
#include "foundation/log/rollingfilesink.h"
#include "foundation/platform/privatedir.h"
#include "foundation/platform/systeminfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtGlobal>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

const Log::LoggerRef s_log("Startup");
const Log::LoggerRef s_qt("Qt");

// Capacity of the ring buffer; once it is full, each new line pushes out the oldest.
constexpr std::size_t HeldLines = 1000;

// The lines held since hold_early_lines, until setup_log4qt takes them.
std::mutex s_heldMutex;
// Null before hold_early_lines and again once writeHeldLines has taken the buffer.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> s_held;

// Writes the held lines of level and above to sink, once.
void writeHeldLines(const spdlog::sink_ptr &sink, int level)
{
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> held;
    {
        const std::lock_guard<std::mutex> lock(s_heldMutex);
        // Taking the pointer out under the lock makes the replay happen once: a later call finds
        // null. The writing itself runs without the lock.
        held = std::exchange(s_held, nullptr);
    }
    // With no sink to write to, the lines taken above are discarded.
    if (!held || !sink)
        return;
    const spdlog::level::level_enum lowest = Log::toSpdlog(level);
    for (const spdlog::details::log_msg_buffer &line : held->last_raw()) {
        // The lines were collected under the earlier root level, so the new one is applied here.
        // The sink's own level is tested too, because that test is normally made by the spdlog
        // logger, which this direct call bypasses.
        if (line.level >= lowest && sink->should_log(line.level))
            sink->log(line);
    }
    sink->flush();
}

void qtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        MLOG_DEBUG(s_qt, message);
        return;
    case QtInfoMsg:
        MLOG_INFO(s_qt, message);
        return;
    case QtWarningMsg:
        MLOG_WARN(s_qt, message);
        return;
    case QtCriticalMsg:
        MLOG_ERROR(s_qt, message);
        return;
    case QtFatalMsg:
        // Leaves the switch instead of returning, to reach the extra output below; the log gets
        // the message at ERROR.
        break;
    }
    // A fatal message ends the process: said on the standard error stream
    // as well, in case the log cannot be read afterwards.
    MLOG_ERROR(s_qt, message);
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int parse_log_level(const QString &text)
{
    static const std::pair<QLatin1String, Log::Level> levels[] = {
        {QLatin1String("TRACE"), Log::Level::Trace},
        {QLatin1String("DEBUG"), Log::Level::Debug},
        {QLatin1String("INFO"), Log::Level::Info},
        {QLatin1String("WARN"), Log::Level::Warn},
        {QLatin1String("ERROR"), Log::Level::Error},
        {QLatin1String("FATAL"), Log::Level::Fatal},
    };
    // The order of the table decides, not the position in the text: "INFO or DEBUG" gives Debug
    // (96). "WARNING" contains WARN and gives 150, while lower-case "debug" matches nothing and
    // gives Trace (64).
    for (const auto &[word, level] : levels) {
        if (text.contains(word, Qt::CaseSensitive))
            return static_cast<int>(level);
    }
    return static_cast<int>(Log::Level::Trace);
}

bool setup_log4qt(int maxBackupIndex,
                  int maxFileSize,
                  const QString &filePath,
                  int level,
                  int flags)
{
    // Comes first so that the start-up lines below are already judged by the new level.
    Log::setRootLevel(level);

    std::vector<spdlog::sink_ptr> appenders;
    spdlog::sink_ptr console;
    if (flags & LogToConsole) {
        console = Log::Backend::makeConsoleAppender();
        appenders.push_back(console);
    }
    // After the appenders are in place (which opens them to every level).
    const auto limitConsole = [&console, flags] {
        if (console && (flags & LogConsoleWarningsOnly))
            console->set_level(spdlog::level::warn);
    };

    if (flags & LogToFile) {
        const QFileInfo file(filePath);
        const QString dir = file.absolutePath();
        std::shared_ptr<Log::RollingFileSink> rolling;
        // The log folder and its files are the user's alone: lines name
        // files, folders and accounts.
        if (PrivateDir::ensureOwn(dir)) {
            // The limits are clamped before the casts, since a negative int would turn into a huge
            // size_t: -1 backups becomes 0, and a size of 0 becomes 1 byte.
            rolling = std::make_shared<Log::RollingFileSink>(
                QFile::encodeName(file.absoluteFilePath()).toStdString(),
                static_cast<std::size_t>(qMax(maxFileSize, 1)),
                static_cast<std::size_t>(qMax(maxBackupIndex, 0)));
        }
        // The sink opens its file in the constructor, so a failure is known before the sink is
        // handed to the backend.
        if (!rolling || !rolling->isOpen()) {
            // The console is all there is: it keeps every line.
            Log::Backend::instance().setAppenders(appenders);
            writeHeldLines(console, level);
            return false;
        }
        appenders.push_back(rolling);
        Log::Backend::instance().setAppenders(appenders);
        limitConsole();
        // Replayed before the first line of this function, which keeps the file in time order. The
        // console gets no replay here, as the early console was already in place when those lines
        // came.
        writeHeldLines(rolling, level);
        MLOG_INFO(s_log, QStringLiteral("Logging to %1").arg(filePath));
    } else {
        Log::Backend::instance().setAppenders(appenders);
        // Must precede the replay, which respects the console's level: with
        // LogConsoleWarningsOnly, held INFO lines are not printed.
        limitConsole();
        writeHeldLines(console, level);
    }

    const QString locale = QLocale::system().name();
    // The second part is the language code, so "de_DE" is logged as "de_DE - de".
    MLOG_INFO(s_log, QStringLiteral("Locale set to %1 - %2").arg(locale, locale.left(2)));
    MLOG_INFO(s_log, QStringLiteral("Running on %1").arg(QLatin1String(QT_VERSION_STR)));
    MLOG_INFO(s_log,
              QStringLiteral("Current date & time %1")
                  .arg(QDateTime::currentDateTime().toString(Qt::TextDate)));
    MLOG_INFO(s_log, QStringLiteral("Running on system %1").arg(os_description()));
    return true;
}

void hold_early_lines(bool verbose)
{
    const spdlog::sink_ptr console = Log::Backend::makeConsoleAppender();
    const auto held = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(HeldLines);
    {
        const std::lock_guard<std::mutex> lock(s_heldMutex);
        // The same buffer is shared with the backend, which fills it, while s_held lets
        // setup_log4qt find it again.
        s_held = held;
    }
    Log::Backend::instance().setAppenders({console, held});
    // Set after setAppenders, which opens its appenders to every level and would undo the limit.
    // The held buffer stays open to every level.
    if (!verbose)
        console->set_level(spdlog::level::warn);
    // Comes last, so that the first Qt message routed here already finds the console and the
    // buffer in place.
    route_qt_messages_to_log();
}

void route_qt_messages_to_log()
{
    qInstallMessageHandler(qtMessage);
}
