#pragma once

#include <QString>

#include <atomic>
#include <memory>

// Named loggers. Every class that logs keeps a LoggerRef with its short tag
// and logs through the MLOG_* macros, which test the level before the message
// text is built, so disabled levels cost no formatting.
// Loggers live for the whole process and may be used from any thread. Where
// the lines go (console, rolling file) and the root level are configured once
// at start by setup_log4qt (foundation/log/logsetup.h); until then lines go to
// the standard error stream at DEBUG and above.
namespace Log {

enum class Level : int {
    Trace = 64,
    Debug = 96,
    Info = 128,
    Warn = 150,
    Error = 182,
    // Only where a component cannot work at all (a database that cannot open).
    Fatal = 214,
};

QString levelName(Level level);

// The message as one line: line breaks, tabs and other control characters
// (C0, DEL, C1, and the Unicode line and paragraph separators) become
// escapes ("\n", "\r", "\t", "\x1b", "\u2028"). Every logged line goes
// through it.
QString escapedLine(const QString &message);

// The level below which lines are dropped, for every logger.
void setRootLevel(int level);
int rootLevel();

class Logger
{
public:
    // The process-wide logger of that name, created on first request.
    static Logger *logger(const QString &name);

    const QString &name() const { return m_name; }
    bool isEnabledFor(Level level) const { return static_cast<int>(level) >= rootLevel(); }
    // Writes the line (escapedLine of message) whatever the level; callers
    // test isEnabledFor first.
    void forcedLog(Level level, const QString &message) const;

    void trace(const QString &message) const { log(Level::Trace, message); }
    void debug(const QString &message) const { log(Level::Debug, message); }
    void info(const QString &message) const { log(Level::Info, message); }
    void warn(const QString &message) const { log(Level::Warn, message); }
    void error(const QString &message) const { log(Level::Error, message); }

    explicit Logger(const QString &name);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

private:
    struct Sink;

    void log(Level level, const QString &message) const
    {
        if (isEnabledFor(level))
            forcedLog(level, message);
    }

    QString m_name;
    std::unique_ptr<Sink> m_sink;
};

// A class's cached handle on its named logger: fetched on first use and
// stored with a compare-and-swap, so concurrent first calls agree.
class LoggerRef
{
public:
    constexpr explicit LoggerRef(const char *tag)
        : m_tag(tag)
    {}
    Logger *get() const
    {
        Logger *logger = m_logger.load(std::memory_order_acquire);
        return logger ? logger : fetch();
    }
    Logger *operator->() const { return get(); }

private:
    Logger *fetch() const;

    const char *m_tag;
    mutable std::atomic<Logger *> m_logger{nullptr};
};

} // namespace Log

#define MLOG(ref, level, text) \
    do { \
        const Log::Logger *mlogLogger_ = (ref).get(); \
        if (mlogLogger_->isEnabledFor(level)) \
            mlogLogger_->forcedLog(level, (text)); \
    } while (false)

#define MLOG_TRACE(ref, text) MLOG(ref, Log::Level::Trace, text)
#define MLOG_DEBUG(ref, text) MLOG(ref, Log::Level::Debug, text)
#define MLOG_INFO(ref, text) MLOG(ref, Log::Level::Info, text)
#define MLOG_WARN(ref, text) MLOG(ref, Log::Level::Warn, text)
#define MLOG_ERROR(ref, text) MLOG(ref, Log::Level::Error, text)
#define MLOG_FATAL(ref, text) MLOG(ref, Log::Level::Fatal, text)
