#include "foundation/log/logger.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <cstdio>
#include <memory>

namespace Log {

namespace {

std::atomic<int> s_rootLevel{static_cast<int>(Level::Debug)};

struct Registry
{
    QMutex mutex; // guards loggers and writes to the console
    QHash<QString, std::shared_ptr<Logger>> loggers;
};

Registry &registry()
{
    static Registry *instance = new Registry; // outlives every thread that logs
    return *instance;
}

QString threadName()
{
    QThread *thread = QThread::currentThread();
    const QString name = thread ? thread->objectName() : QString();
    if (!name.isEmpty())
        return name;
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}

} // namespace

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
    }
    return QString::number(static_cast<int>(level));
}

void setRootLevel(int level)
{
    s_rootLevel.store(level, std::memory_order_relaxed);
}

int rootLevel()
{
    return s_rootLevel.load(std::memory_order_relaxed);
}

Logger::Logger(const QString &name)
    : m_name(name)
{
}

Logger *Logger::logger(const QString &name)
{
    Registry &reg = registry();
    QMutexLocker locker(&reg.mutex);
    auto &slot = reg.loggers[name];
    if (!slot)
        slot = std::make_shared<Logger>(name);
    return slot.get();
}

void Logger::forcedLog(Level level, const QString &message) const
{
    const QString line = QStringLiteral("%1 [%2] %3 %4 - %5\n")
                             .arg(QDateTime::currentDateTime().toString(
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                  threadName(),
                                  levelName(level),
                                  m_name,
                                  message);
    const QByteArray bytes = line.toUtf8();
    QMutexLocker locker(&registry().mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

Logger *LoggerRef::fetch() const
{
    Logger *fetched = Logger::logger(QString::fromLatin1(m_tag));
    Logger *expected = nullptr;
    if (m_logger.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel))
        return fetched;
    return expected;
}

} // namespace Log
