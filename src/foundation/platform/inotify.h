#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The raw inotify calls of the file-system watcher: one kernel instance, its
// watches and the records read from it. No paths are tracked here: a watch is
// known by its descriptor alone, and the watcher above keeps the tree.
// An instance is used from one thread; the test seam is process-wide.
namespace Platform {

class Inotify
{
public:
    // What one record reports, from its mask.
    enum class Kind {
        Created,
        Deleted,
        Modified,
        Attributes,
        ClosedAfterWrite,
        MovedFrom,
        MovedTo,
        SelfDeleted,  // the watched directory itself went
        SelfMoved,    // the watched directory itself was renamed or moved
        Unmounted,    // the file system of the watched directory went away
        WatchDropped, // the kernel dropped the watch (IN_IGNORED)
        Overflow,     // the kernel's queue was full: records were lost
        Other,
    };

    struct Record
    {
        int wd = -1;
        std::uint32_t mask = 0;
        std::uint32_t cookie = 0;
        QString name; // relative to the watched directory; empty for the directory itself

        Kind kind() const { return kindOf(mask); }
        bool isDirectory() const;
    };

    // The changes every watch asks for: creation, deletion, writes,
    // attribute changes and both halves of a rename, plus the directory's own
    // deletion and move. Links are not followed; only directories are watched.
    static const std::uint32_t kWatchMask;

    Inotify() = default;
    ~Inotify();
    Inotify(const Inotify &) = delete;
    Inotify &operator=(const Inotify &) = delete;

    // Creates the kernel instance (non-blocking, closed on exec); 0 or errno.
    int open();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

    // Watches the directory (without following a final link); 0 with the
    // descriptor in *wd, or errno. The same directory twice gives the same descriptor.
    int addWatch(const QString &path, int *wd);
    // Ends a watch; the kernel then queues IN_IGNORED for it.
    void removeWatch(int wd);

    // Reads every record queued now, without blocking, appending them to
    // `records`; reading stops after `maxBytes` so that a flood cannot hold
    // the caller forever (the descriptor then stays readable). 0 or errno.
    // Each read asks for at most readBytes (a test's small reads; one too
    // small for the next record takes the whole buffer instead).
    int readAvailable(std::vector<Record> &records,
                      std::size_t maxBytes = 4u << 20,
                      std::size_t readBytes = 64u << 10);

    static Kind kindOf(std::uint32_t mask);
    // Splits a buffer of kernel records; a record cut at the end is dropped.
    static void parse(const char *data, std::size_t size, std::vector<Record> &records);

    // fs.inotify.max_user_watches, -1 when unreadable.
    static long maxUserWatches();
    // The system's text for errno.
    static QString reason(int error);

    // Test seam: after `count` further successful addWatch calls in this
    // process, addWatch fails with ENOSPC as at the machine-wide limit.
    // A negative count turns the seam off.
    static void failAddWatchAfter(int count);

private:
    int m_fd = -1;
};

} // namespace Platform
