#pragma once

// Fixtures of the file-system helper tests: files with known bytes and times,
// a small tmpfs for a full disk, and a scope in which root obeys permission
// bits like any user.

#include "support/privileges.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FsFixture {

using ::PermissionBitsApply;
using ::SmallTmpfs;

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Bytes that differ from one position to the next, so a misplaced block shows.
inline QByteArray patternBytes(int size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    quint32 state = 2166136261u ^ quint32(seed);
    for (int i = 0; i < size; ++i) {
        state = state * 16777619u + 1u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline struct stat lstatOf(const QString &path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Sets access and modification times (seconds and nanoseconds) without
// following a final link.
inline bool setTimes(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    timespec times[2];
    times[0].tv_sec = time_t(seconds - 100);
    times[0].tv_nsec = nanoseconds;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = nanoseconds;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
           == 0;
}

inline bool sameModifiedTime(const struct stat &a, const struct stat &b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The entries below folder (relative paths, "/"-separated), folders marked
// with a trailing "/".
inline QStringList treeListing(const QString &folder)
{
    QStringList listing;
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            listing.append(entry.fileName() + QLatin1Char('/'));
            for (const QString &inner : treeListing(entry.filePath()))
                listing.append(entry.fileName() + QLatin1Char('/') + inner);
        } else {
            listing.append(entry.fileName());
        }
    }
    return listing;
}

// Runs step over and over on a thread of its own while the object lives: the
// other user of a shared folder, swapping entries while the test works.
class RaceLoop
{
public:
    explicit RaceLoop(std::function<void()> step)
        : m_thread([this, step] {
            while (!m_stop.load(std::memory_order_relaxed)) {
                step();
                m_steps.fetch_add(1, std::memory_order_relaxed);
            }
        })
    {}
    ~RaceLoop() { stop(); }
    RaceLoop(const RaceLoop &) = delete;
    RaceLoop &operator=(const RaceLoop &) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long steps() const { return m_steps.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_steps{0};
    std::thread m_thread;
};

// Puts a link to elsewhere in the place of path and back, once: the real
// entry waits under path + ".real" meanwhile.
inline void swapForLink(const QByteArray &path, const QByteArray &elsewhere)
{
    const QByteArray held = path + ".real";
    if (::rename(path.constData(), held.constData()) != 0)
        return;
    if (::symlink(elsewhere.constData(), path.constData()) == 0) {
        std::this_thread::yield();
        ::unlink(path.constData());
    }
    ::rename(held.constData(), path.constData());
}

} // namespace FsFixture
