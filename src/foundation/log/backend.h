#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/sinks/dist_sink.h>

namespace spdlog {
class logger;
} // namespace spdlog

namespace Log {

// The process-wide logging back end over spdlog: every named logger writes
// through one root sink that holds the current appenders (console and/or the
// rolling file). Swapping the appenders is safe while other threads log; the
// root sink's mutex serialises every line. Created on first use and never
// destroyed, so that logging works until the process ends.
class Backend
{
public:
    static Backend &instance();

    // An spdlog logger of that name writing to the root sink. Our loggers do
    // the level test themselves, so it passes every level, and it flushes
    // every line (the console is unbuffered and the file must get each line
    // at once).
    std::shared_ptr<spdlog::logger> makeLogger(const std::string &name);

    // Replaces the appenders; each gets its own copy of the line layout.
    void setAppenders(const std::vector<spdlog::sink_ptr> &appenders);

    // A console appender on the standard error stream.
    static spdlog::sink_ptr makeConsoleAppender();

private:
    Backend();

    std::shared_ptr<spdlog::sinks::dist_sink_mt> m_root;
};

// The spdlog level of a Log::Level value (values between two levels take the
// lower one).
spdlog::level::level_enum toSpdlog(int level);

} // namespace Log
