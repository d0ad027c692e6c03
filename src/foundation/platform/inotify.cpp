/*
 * Wraps one kernel inotify descriptor: open creates it, addWatch and removeWatch manage the
 * watches on it, and readAvailable drains it through parse into Records, whose kind kindOf works
 * out from the mask. Failures come back as errno values, and addWatch and readAvailable give EBADF
 * while the descriptor is not open. The one thing instances share is the atomic test budget that
 * addWatch spends.
 */
#include "foundation/platform/inotify.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace Platform {

namespace {

// Further successful addWatch calls before the seam refuses; negative: off.
std::atomic<int> g_watchesBeforeFailure{-1};

} // namespace

// IN_EXCL_UNLINK keeps children that were unlinked but are still open somewhere from reporting
// further events.
const std::uint32_t Inotify::kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

bool Inotify::Record::isDirectory() const
{
    return (mask & IN_ISDIR) != 0;
}

Inotify::~Inotify()
{
    close();
}

int Inotify::open()
{
    // An open instance is kept, and its watches with it.
    if (m_fd >= 0)
        return 0;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return m_fd >= 0 ? 0 : errno;
}

void Inotify::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the instance closed, so that a second close, or the destructor, does not close a
    // number the process has reused since.
    m_fd = -1;
}

int Inotify::addWatch(const QString &path, int *wd)
{
    if (m_fd < 0)
        return EBADF;
    // Spends one unit of the test budget. A failed exchange reloads budget, so the loop decides
    // again on the fresh value when threads compete. With a budget of 2, two calls go on to the
    // kernel (2 to 1, 1 to 0) and the third gets ENOSPC.
    int budget = g_watchesBeforeFailure.load();
    while (budget >= 0) {
        if (budget == 0)
            return ENOSPC;
        if (g_watchesBeforeFailure.compare_exchange_weak(budget, budget - 1))
            break;
    }
    const int result = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kWatchMask);
    if (result < 0)
        return errno;
    *wd = result;
    return 0;
}

void Inotify::removeWatch(int wd)
{
    // The kernel refuses a descriptor whose watch it has already dropped; that result is ignored.
    if (m_fd >= 0 && wd >= 0)
        ::inotify_rm_watch(m_fd, wd);
}

int Inotify::readAvailable(std::vector<Record> &records,
                           std::size_t maxBytes,
                           std::size_t readBytes)
{
    if (m_fd < 0)
        return EBADF;
    // Large enough for any single record (a name is at most NAME_MAX bytes).
    alignas(inotify_event) char buffer[64 * 1024];
    std::size_t asked = std::min(sizeof buffer, qMax<std::size_t>(readBytes, 1));
    std::size_t total = 0;
    // The limit is tested between reads, so the last read may pass it by up to one buffer.
    while (total < maxBytes) {
        const ssize_t got = ::read(m_fd, buffer, asked);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The kernel answers EINVAL when the next record does not fit the size asked for. The
            // test on asked allows this retry once, so an EINVAL with the full buffer is returned.
            if (errno == EINVAL && asked < sizeof buffer) {
                asked = sizeof buffer;
                continue;
            }
            // EAGAIN is the normal end: the queue is empty. After any other error the records
            // already appended stay in the list.
            return errno == EAGAIN ? 0 : errno;
        }
        if (got == 0)
            return 0;
        parse(buffer, std::size_t(got), records);
        total += std::size_t(got);
    }
    return 0;
}

Inotify::Kind Inotify::kindOf(std::uint32_t mask)
{
    // The first match wins, so the conditions of the queue and of the watch itself are tested
    // before changes to a name. Flags such as IN_ISDIR play no part: IN_CREATE | IN_ISDIR gives
    // Created.
    if (mask & IN_Q_OVERFLOW)
        return Kind::Overflow;
    if (mask & IN_UNMOUNT)
        return Kind::Unmounted;
    if (mask & IN_IGNORED)
        return Kind::WatchDropped;
    if (mask & IN_CREATE)
        return Kind::Created;
    if (mask & IN_DELETE)
        return Kind::Deleted;
    if (mask & IN_MOVED_FROM)
        return Kind::MovedFrom;
    if (mask & IN_MOVED_TO)
        return Kind::MovedTo;
    if (mask & IN_MODIFY)
        return Kind::Modified;
    if (mask & IN_CLOSE_WRITE)
        return Kind::ClosedAfterWrite;
    if (mask & IN_ATTRIB)
        return Kind::Attributes;
    if (mask & IN_DELETE_SELF)
        return Kind::SelfDeleted;
    if (mask & IN_MOVE_SELF)
        return Kind::SelfMoved;
    return Kind::Other;
}

void Inotify::parse(const char *data, std::size_t size, std::vector<Record> &records)
{
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        inotify_event header;
        // Copied out because data need not be aligned for the struct.
        std::memcpy(&header, data + offset, sizeof header);
        // header.len includes the padding after the name: a 16-byte header with len 16 puts the
        // next record 32 bytes on.
        const std::size_t end = offset + sizeof(inotify_event) + header.len;
        if (end > size)
            break;
        Record record;
        record.wd = header.wd;
        record.mask = header.mask;
        record.cookie = header.cookie;
        if (header.len > 0) {
            const char *name = data + offset + sizeof(inotify_event);
            // strnlen cuts the NUL padding off and stays within the field.
            record.name = QFile::decodeName(QByteArray(name, int(::strnlen(name, header.len))));
        }
        records.push_back(std::move(record));
        offset = end;
    }
}

long Inotify::maxUserWatches()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const long value = file.readAll().trimmed().toLong(&ok);
    return ok ? value : -1;
}

QString Inotify::reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void Inotify::failAddWatchAfter(int count)
{
    g_watchesBeforeFailure.store(count < 0 ? -1 : count);
}

} // namespace Platform
