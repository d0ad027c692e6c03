/*
 * Gives each name one process-wide logger and turns a message into a single line for spdlog. A
 * LoggerRef asks the mutex-guarded registry once for its tag and keeps the pointer. After that a
 * call reads just the shared root level, and forcedLog escapes the text, encodes it as UTF-8 and
 * passes it to the spdlog logger obtained from the backend.
 */
#include "foundation/log/logger.h"

#include "foundation/log/backend.h"

#include <QHash>
#include <QMutex>

#include <memory>

#include <spdlog/logger.h>

namespace Log {

namespace {

// Kept as a number, so a threshold between two names works: 140 drops Info (128) and passes Warn
// (150).
std::atomic<int> s_rootLevel{static_cast<int>(Level::Debug)};

struct Registry
{
    QMutex mutex; // guards loggers
    QHash<QString, std::shared_ptr<Logger>> loggers;
};

Registry &registry()
{
    static Registry *instance = new Registry; // outlives every thread that logs
    return *instance;
}

} // namespace

// The spdlog logger that carries this logger's name.
struct Logger::Sink
{
    std::shared_ptr<spdlog::logger> logger;
};

QString levelName(Level level)
{
    switch (level) {
    case Level::Trace:
        return QStringLiteral("TRACE");
    case Level::Debug:
        return QStringLiteral("DEBUG");
    case Level::Info:
        return QStringLiteral("INFO");
    case Level::Warn:
        return QStringLiteral("WARN");
    case Level::Error:
        return QStringLiteral("ERROR");
    case Level::Fatal:
        return QStringLiteral("FATAL");
    }
    return QString::number(static_cast<int>(level));
}

void setRootLevel(int level)
{
    // Relaxed order is enough because no other data is published with the level; another thread
    // may test the old value for a moment.
    s_rootLevel.store(level, std::memory_order_relaxed);
}

int rootLevel()
{
    return s_rootLevel.load(std::memory_order_relaxed);
}

Logger::Logger(const QString &name)
    : m_name(name)
    , m_sink(std::make_unique<Sink>(Sink{Backend::instance().makeLogger(name.toStdString())}))
{}

// Defined here, where Sink is complete, as unique_ptr needs the full type to delete it.
Logger::~Logger() = default;

Logger *Logger::logger(const QString &name)
{
    Registry &reg = registry();
    QMutexLocker locker(&reg.mutex);
    // A new name gets an empty slot, filled under the same lock so that two threads cannot create
    // it twice. The Logger constructor must not come back here, since the mutex is not recursive.
    auto &slot = reg.loggers[name];
    if (!slot)
        slot = std::make_shared<Logger>(name);
    return slot.get();
}

QString escapedLine(const QString &message)
{
    const auto needsEscape = [](ushort c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    };
    int first = 0;
    while (first < message.size() && !needsEscape(message.at(first).unicode()))
        ++first;
    if (first == message.size())
        return message;
    QString line = message.left(first);
    line.reserve(message.size() + 16);
    for (int i = first; i < message.size(); ++i) {
        const ushort c = message.at(i).unicode();
        if (!needsEscape(c)) {
            line.append(message.at(i));
        } else if (c == '\n') {
            line.append(QLatin1String("\\n"));
        } else if (c == '\r') {
            line.append(QLatin1String("\\r"));
        } else if (c == '\t') {
            line.append(QLatin1String("\\t"));
        } else if (c < 0x80) {
            line.append(QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0')));
        } else {
            line.append(QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0')));
        }
    }
    return line;
}

void Logger::forcedLog(Level level, const QString &message) const
{
    // One message, one line: text from outside (reply bodies, messages of a
    // later start, names from the service) cannot forge lines of its own.
    const QByteArray text = escapedLine(message).toUtf8();
    // Passed as text, not as a format string, so braces in a message stay as they are.
    m_sink->logger->log(toSpdlog(static_cast<int>(level)),
                        spdlog::string_view_t(text.constData(), static_cast<size_t>(text.size())));
}

Logger *LoggerRef::fetch() const
{
    Logger *fetched = Logger::logger(QString::fromLatin1(m_tag));
    Logger *expected = nullptr;
    // When another thread stored first, the exchange fails and puts that thread's pointer into
    // expected; both come from the same registry entry.
    if (m_logger.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel))
        return fetched;
    return expected;
}

} // namespace Log
