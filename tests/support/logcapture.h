#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

namespace TestSupport {

// Collects every line the named loggers write while it exists, besides the
// console, as "LEVEL tag - message" (for example "WARN MFTPR - Timeout ...").
// Sets the root level to TRACE; restores the console alone and the level it
// found when destroyed. One at a time; any thread may log meanwhile.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // Lines that contain `text`.
    QStringList matching(const QString &text) const;
    int count(const QString &text) const { return matching(text).size(); }
    void clear();

    struct Store
    {
        mutable QMutex mutex; // guards lines
        QStringList lines;
    };

private:
    std::shared_ptr<Store> m_store;
    int m_level;
};

} // namespace TestSupport
