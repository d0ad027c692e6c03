#include "foundation/log/backend.h"

#include "foundation/log/layout.h"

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
        appender->set_formatter(makeLayout());
        appender->set_level(spdlog::level::trace);
    }
    m_root->set_sinks(appenders);
}

spdlog::sink_ptr Backend::makeConsoleAppender()
{
    // Single-threaded: the root sink's mutex already serialises the writes.
    return std::make_shared<spdlog::sinks::stderr_sink_st>();
}

} // namespace Log
