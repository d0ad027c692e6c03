#include "foundation/platform/crashhandler.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kPathCapacity = 4096;
constexpr int kMaxFrames = 128;
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Two prefix buffers ("<dir>/minidump_"): the handler reads the one published
// in g_prefix, set_minidump_dir fills the other and then publishes it.
char g_prefixes[2][kPathCapacity];
std::atomic<const char *> g_prefix{nullptr};
int g_nextPrefix = 0;

// The alternate stack of the thread that installs the handler (the main
// thread), so that a stack overflow can still be reported. Other threads
// map their own (ThreadStack).
constexpr size_t kAltStackBytes = 256 * 1024;
alignas(16) char g_altStack[kAltStackBytes];
std::atomic<bool> g_installed{false};

// One thread's alternate stack above a guard page, unmapped when the thread
// ends (after the handler has been turned off for it).
struct ThreadStack
{
    void *mapping = nullptr;
    size_t mappedBytes = 0;

    ~ThreadStack()
    {
        if (!mapping)
            return;
        stack_t disable = {};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(mapping, mappedBytes);
    }
};
thread_local ThreadStack t_stack;

void *g_frames[kMaxFrames];

// False when not all of the text was written.
bool writeText(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0)
            return false;
        text += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Decimal text of value into buffer (at least 24 bytes); returns buffer.
char *formatNumber(long long value, char *buffer)
{
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                       : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < 23);
    int at = 0;
    if (negative)
        buffer[at++] = '-';
    while (count > 0)
        buffer[at++] = digits[--count];
    buffer[at] = '\0';
    return buffer;
}

void write_minidump(int signalNumber)
{
    const char *prefix = g_prefix.load(std::memory_order_acquire);
    if (!prefix)
        return;
    char number[24];
    const long long secs = static_cast<long long>(::time(nullptr));

    char path[kPathCapacity + 32];
    std::strcpy(path, prefix);
    std::strcat(path, formatNumber(secs, number));
    std::strcat(path, ".dmp");
    // Written under a name no search takes for a report, and given its own
    // name only once closed: a second fault that kills the process meanwhile
    // leaves no half report behind to be offered and sent.
    char partPath[kPathCapacity + 40];
    std::strcpy(partPath, path);
    std::strcat(partPath, ".part");

    writeText(STDERR_FILENO, "Writing crash file ");
    writeText(STDERR_FILENO, path);
    writeText(STDERR_FILENO, "\n");

    // A new file of the user's alone; never one found there, nor a link.
    const int fd = ::open(partPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        writeText(STDOUT_FILENO, "Crash file not created. Error: ");
        writeText(STDOUT_FILENO, formatNumber(errno, number));
        writeText(STDOUT_FILENO, " \n");
        return;
    }
    bool written = writeText(fd, "signal ");
    written = written && writeText(fd, formatNumber(signalNumber, number));
    written = written && writeText(fd, "\ntime ");
    written = written && writeText(fd, formatNumber(secs, number));
    written = written && writeText(fd, "\npid ");
    written = written && writeText(fd, formatNumber(::getpid(), number));
    written = written && writeText(fd, "\nbacktrace:\n");
    if (written) {
        const int frames = ::backtrace(g_frames, kMaxFrames);
        ::backtrace_symbols_fd(g_frames, frames, fd);
    }
    const bool closed = ::close(fd) == 0;
    // link() refuses an existing target, where rename() would replace it.
    if (!written || !closed || ::link(partPath, path) != 0) {
        writeText(STDOUT_FILENO, "Crash file not created. Error: ");
        writeText(STDOUT_FILENO, formatNumber(errno, number));
        writeText(STDOUT_FILENO, " \n");
        ::unlink(partPath);
        return;
    }
    ::unlink(partPath);
    writeText(STDOUT_FILENO, "Minidump created \n");
}

void top_level_exception_filter(int signalNumber, siginfo_t *, void *)
{
    const int saved = errno;
    write_minidump(signalNumber);
    errno = saved;
    // SA_RESETHAND has put the default action back: raising the signal again
    // ends the process once this handler returns, also when the signal was
    // sent by another process rather than caused by a fault.
    ::raise(signalNumber);
}

} // namespace

void set_minidump_dir(const QString &dir)
{
    const QByteArray prefix = QFile::encodeName(dir + QStringLiteral("/minidump_"));
    if (prefix.size() >= kPathCapacity)
        return;
    char *buffer = g_prefixes[g_nextPrefix];
    std::memcpy(buffer, prefix.constData(), static_cast<size_t>(prefix.size()) + 1);
    g_prefix.store(buffer, std::memory_order_release);
    g_nextPrefix = 1 - g_nextPrefix;
}

void install_thread_crash_stack()
{
    if (!g_installed.load(std::memory_order_acquire) || t_stack.mapping)
        return;
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return; // the thread has one already (a sanitizer gives threads theirs)
    const size_t guard = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t bytes = guard + kAltStackBytes;
    void *mapping = ::mmap(nullptr,
                           bytes,
                           PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                           -1,
                           0);
    if (mapping == MAP_FAILED)
        return;
    // The stack grows down: a handler that overruns it faults on the guard.
    ::mprotect(mapping, guard, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char *>(mapping) + guard;
    stack.ss_size = kAltStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, bytes);
        return;
    }
    t_stack.mapping = mapping;
    t_stack.mappedBytes = bytes;
}

void crash_stack_on_start(QThread *thread)
{
    // Direct: started() is emitted by the new thread itself.
    QObject::connect(
        thread,
        &QThread::started,
        thread,
        [] { install_thread_crash_stack(); },
        Qt::DirectConnection);
}

bool install_top_level_exception_filter(const QString &dir)
{
    set_minidump_dir(dir);

    // The first backtrace() loads the unwinder, which allocates: do it now,
    // outside any signal handler.
    void *warmUp[2];
    ::backtrace(warmUp, 2);

    stack_t stack = {};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    stack.ss_flags = 0;
    bool ok = ::sigaltstack(&stack, nullptr) == 0;

    struct sigaction action = {};
    action.sa_sigaction = top_level_exception_filter;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (const int signalNumber : kFatalSignals)
        ok = ::sigaction(signalNumber, &action, nullptr) == 0 && ok;
    g_installed.store(true, std::memory_order_release);
    return ok;
}

QString minidump_file_name(qint64 secs)
{
    return QStringLiteral("minidump_%1.dmp").arg(secs);
}

qint64 minidump_time(const QString &path)
{
    const QStringList parts = QFileInfo(path).fileName().split(QLatin1Char('_'));
    if (parts.size() < 2 || !parts.first().endsWith(QLatin1String("minidump")))
        return 0;
    bool ok = false;
    const qint64 secs = parts.last().split(QLatin1Char('.')).first().toLongLong(&ok);
    return ok ? secs : 0;
}
