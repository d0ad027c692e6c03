/*
 * Sends the lines of all loggers made here through one shared root sink, which passes them to the
 * current appenders. Loggers hold the root and not the appenders, so a swap reaches loggers made
 * earlier as well. The constructor installs a console appender, so lines have somewhere to go
 * before any setup.
 */
#include "foundation/log/backend.h"

#include "foundation/log/layout.h"
#include "foundation/log/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace Log {

Backend &Backend::instance()
{
    static Backend *backend = new Backend; // outlives every thread that logs
    return *backend;
}

Backend::Backend()
    : m_root(std::make_shared<spdlog::sinks::dist_sink_mt>())
{
    // Until logging is set up, lines go to the console.
    setAppenders({makeConsoleAppender()});
}

std::shared_ptr<spdlog::logger> Backend::makeLogger(const std::string &name)
{
    auto logger = std::make_shared<spdlog::logger>(name, m_root);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

void Backend::setAppenders(const std::vector<spdlog::sink_ptr> &appenders)
{
    for (const spdlog::sink_ptr &appender : appenders) {
        // Layout and level are set before the appender joins the root, so no line reaches it
        // unformatted.
        appender->set_formatter(makeLayout());
        appender->set_level(spdlog::level::trace);
    }
    m_root->set_sinks(appenders);
}

// The tests are upper bounds in ascending order, so their order matters: one below Level::Warn
// gives info, and anything from Level::Fatal up gives critical.
spdlog::level::level_enum toSpdlog(int value)
{
    if (value < static_cast<int>(Level::Debug))
        return spdlog::level::trace;
    if (value < static_cast<int>(Level::Info))
        return spdlog::level::debug;
    if (value < static_cast<int>(Level::Warn))
        return spdlog::level::info;
    if (value < static_cast<int>(Level::Error))
        return spdlog::level::warn;
    if (value < static_cast<int>(Level::Fatal))
        return spdlog::level::err;
    return spdlog::level::critical;
}

spdlog::sink_ptr Backend::makeConsoleAppender()
{
    // Single-threaded: the root sink's mutex already serialises the writes.
    return std::make_shared<spdlog::sinks::stderr_sink_st>();
}

} // namespace Log
