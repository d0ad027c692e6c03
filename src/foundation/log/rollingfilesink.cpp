#include "foundation/log/rollingfilesink.h"

#include "foundation/platform/privatedir.h"

#include <QFile>

#include <cstdio>

#include <spdlog/details/os.h>

namespace Log {

namespace {
// How often a log file that could not be (re)opened is tried again; lines in
// between are dropped.
constexpr std::chrono::seconds ReopenInterval(1);
} // namespace

RollingFileSink::RollingFileSink(std::string path,
                                 std::size_t maxFileSize,
                                 std::size_t maxBackupIndex)
    : m_path(std::move(path))
    , m_maxFileSize(maxFileSize > 0 ? maxFileSize : 1)
    , m_maxBackupIndex(maxBackupIndex)
{
    openFile(false);
}

std::string RollingFileSink::backupName(const std::string &path, std::size_t index)
{
    return index == 0 ? path : path + '.' + std::to_string(index);
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg &msg)
{
    if (!m_open) {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextOpenAttempt || !openFile(false))
            return;
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // A line that would pass the limit goes to a fresh file; a line longer
    // than the limit on its own still goes whole into an empty file.
    if (m_size > 0 && m_size + formatted.size() > m_maxFileSize) {
        rollOver();
        if (!m_open)
            return;
    }
    m_file.write(formatted); // a failed write (full disk) reaches the logger's error handler
    m_size += formatted.size();
}

void RollingFileSink::flush_()
{
    if (m_open)
        m_file.flush();
}

bool RollingFileSink::openFile(bool truncate)
{
    try {
        // Created 0600 before the file stream opens it, which would use the
        // umask's mode; a file of an older run is tightened.
        PrivateDir::ensureFile(QFile::decodeName(QByteArray::fromStdString(m_path)));
        m_file.open(m_path, truncate);
        m_size = truncate ? 0 : m_file.size(); // appending counts what earlier runs wrote
        m_open = true;
        m_failureReported = false;
    } catch (const spdlog::spdlog_ex &e) {
        m_open = false;
        m_nextOpenAttempt = std::chrono::steady_clock::now() + ReopenInterval;
        if (!m_failureReported) {
            std::fprintf(stderr, "Cannot write the log file: %s\n", e.what());
            m_failureReported = true;
        }
    }
    return m_open;
}

// name.log.(N-1) -> name.log.N (the old name.log.N is dropped), ...,
// name.log -> name.log.1, then a fresh name.log. A rename that fails leaves
// that file where it is; the live file starts empty in any case, so that it
// never grows past its limit.
void RollingFileSink::rollOver()
{
    m_file.close();
    for (std::size_t i = m_maxBackupIndex; i > 0; --i) {
        const std::string source = backupName(m_path, i - 1);
        if (!spdlog::details::os::path_exists(source))
            continue;
        const std::string target = backupName(m_path, i);
        std::remove(target.c_str());
        std::rename(source.c_str(), target.c_str());
    }
    openFile(true);
}

} // namespace Log
