#pragma once

#include <memory>

#include <spdlog/formatter.h>

namespace Log {

// The line layout of every log line, console and file alike:
//   2024-05-01 12:34:56.789 [thread] LEVEL name - message
// local time in ISO 8601 form with milliseconds, the name of the Qt thread
// (its numeric id when it has no name), the level name padded to five
// characters, the logger's name and the message.
std::unique_ptr<spdlog::formatter> makeLayout();

} // namespace Log
