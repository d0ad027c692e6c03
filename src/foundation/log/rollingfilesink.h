#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

namespace Log {

// The rolling log file: lines are appended to one file, and a line that would
// take it past the size limit first rolls it over. The rolled files keep the
// names the crash-report collector looks for: "name.log.1" is the newest
// backup and "name.log.N" the oldest; the backup past the last index is
// dropped. Built on spdlog's file helper. Not locked itself: the logging back
// end serialises every call (single-threaded sink).
class RollingFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
    // Opens (or creates) the file for appending; isOpen() tells whether that
    // worked.
    RollingFileSink(std::string path, std::size_t maxFileSize, std::size_t maxBackupIndex);

    bool isOpen() const { return m_open; }

    // The path of backup number index (0 is the live file).
    static std::string backupName(const std::string &path, std::size_t index);

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    bool openFile(bool truncate);
    void rollOver();

    std::string m_path;
    std::size_t m_maxFileSize;
    std::size_t m_maxBackupIndex;
    std::size_t m_size = 0;
    bool m_open = false;
    bool m_failureReported = false;
    std::chrono::steady_clock::time_point m_nextOpenAttempt;
    spdlog::details::file_helper m_file;
};

} // namespace Log
