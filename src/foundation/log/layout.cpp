/*
 * Builds the line layout that log appenders use: a spdlog pattern formatter extended with two
 * flags, one for the level name and one for the thread name. The thread name is cached per thread,
 * so its UTF-8 text is rebuilt only on a change.
 */
#include "foundation/log/layout.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <string>

#include <spdlog/pattern_formatter.h>

namespace Log {

namespace {

// "%q": the level name, five characters wide.
class LevelFlag final : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg &msg,
                const std::tm &,
                spdlog::memory_buf_t &dest) override
    {
        // The err level, like any level without a case below, keeps this default.
        const char *name = "ERROR";
        switch (msg.level) {
        case spdlog::level::trace:
            name = "TRACE";
            break;
        case spdlog::level::debug:
            name = "DEBUG";
            break;
        case spdlog::level::info:
            name = "INFO ";
            break;
        case spdlog::level::warn:
            name = "WARN ";
            break;
        case spdlog::level::critical:
            name = "FATAL";
            break;
        default:
            break;
        }
        // Exactly five bytes are copied, so each name must be five characters long; the shorter
        // ones are padded with a blank.
        dest.append(name, name + 5);
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override
    {
        return std::make_unique<LevelFlag>();
    }
};

// The current thread's name in UTF-8, cached per thread and refreshed when
// the QThread or its object name changes.
const std::string &currentThreadName(std::size_t threadId)
{
    // What the text was built from, next to the text itself, so a change of either shows by
    // comparison.
    struct Cache
    {
        QThread *thread = nullptr;
        QString name;
        std::string utf8;
    };
    // One cache per thread needs no lock. The returned reference stays valid until the same thread
    // asks again.
    thread_local Cache cache;
    QThread *thread = QThread::currentThread();
    const QString name = thread ? thread->objectName() : QString();
    // The empty test makes a fresh cache fill even if thread and name equal its defaults. A thread
    // without an object name shows its id, such as 4711.
    if (thread != cache.thread || name != cache.name || cache.utf8.empty()) {
        cache.thread = thread;
        cache.name = name;
        cache.utf8 = name.isEmpty() ? std::to_string(threadId) : name.toStdString();
    }
    return cache.utf8;
}

// "%k": the thread's name.
class ThreadFlag final : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg &msg,
                const std::tm &,
                spdlog::memory_buf_t &dest) override
    {
        // The name is that of the thread running this call, so it fits the message only while
        // lines are formatted on the thread that logs them.
        const std::string &name = currentThreadName(msg.thread_id);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override
    {
        return std::make_unique<ThreadFlag>();
    }
};

} // namespace

std::unique_ptr<spdlog::formatter> makeLayout()
{
    auto layout = std::make_unique<spdlog::pattern_formatter>();
    // Both flags must be registered before set_pattern, which compiles the pattern with the flags
    // known at that moment.
    layout->add_flag<LevelFlag>('q');
    layout->add_flag<ThreadFlag>('k');
    layout->set_pattern("%Y-%m-%d %H:%M:%S.%e [%k] %q %n - %v");
    return layout;
}

} // namespace Log
