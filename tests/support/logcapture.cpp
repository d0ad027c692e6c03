/*
 * Puts a sink of its own beside the console appender and gathers each log message as one line of
 * text in a store. The sink and the LogCapture share that store, so it lives as long as either of
 * them. The constructor opens the root level fully and the destructor undoes both changes, which
 * is why captures must not overlap.
 */
#include "support/logcapture.h"

#include "foundation/log/backend.h"
#include "foundation/log/logger.h"

#include <QMutexLocker>

#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace TestSupport {

namespace {

QString levelText(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
        return QStringLiteral("TRACE");
    case spdlog::level::debug:
        return QStringLiteral("DEBUG");
    case spdlog::level::info:
        return QStringLiteral("INFO");
    case spdlog::level::warn:
        return QStringLiteral("WARN");
    case spdlog::level::critical:
        return QStringLiteral("FATAL");
    // Covers spdlog's err level as well as values not listed above.
    default:
        return QStringLiteral("ERROR");
    }
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit CaptureSink(std::shared_ptr<LogCapture::Store> store)
        : m_store(std::move(store))
    {}

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        // The name and payload are views without a terminating zero, so their sizes must be
        // passed.
        const QString line =
            levelText(msg.level) + QLatin1Char(' ')
            + QString::fromUtf8(msg.logger_name.data(), int(msg.logger_name.size()))
            + QStringLiteral(" - ")
            + QString::fromUtf8(msg.payload.data(), int(msg.payload.size()));
        // The base class's mutex only serialises writers; this one also keeps out the readers in
        // lines() and clear().
        QMutexLocker locker(&m_store->mutex);
        m_store->lines.append(line);
    }
    void flush_() override {}

private:
    std::shared_ptr<LogCapture::Store> m_store;
};

} // namespace

// The level is read here, before the body changes it, so that the destructor can put it back.
LogCapture::LogCapture()
    : m_store(std::make_shared<Store>())
    , m_level(Log::rootLevel())
{
    Log::setRootLevel(static_cast<int>(Log::Level::Trace));
    Log::Backend::instance().setAppenders(
        {Log::Backend::makeConsoleAppender(), std::make_shared<CaptureSink>(m_store)});
}

LogCapture::~LogCapture()
{
    Log::Backend::instance().setAppenders({Log::Backend::makeConsoleAppender()});
    Log::setRootLevel(m_level);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_store->mutex);
    return m_store->lines;
}

QStringList LogCapture::matching(const QString &text) const
{
    // Filters a copy, so the lock is not held meanwhile; the match is case-sensitive.
    return lines().filter(text);
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_store->mutex);
    m_store->lines.clear();
}

} // namespace TestSupport
