#include "foundation/platform/threadpriority.h"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// From the kernel's ioprio interface, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1; // a single thread when given a thread id
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestBestEffort = 7;

QString errnoText(const char *step, int number)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step),
                                        QString::fromLocal8Bit(std::strerror(number)));
}

} // namespace

Error lower_current_thread_priority()
{
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    QString failure;
    // On Linux the "process" of setpriority is a thread when given its id.
    if (::setpriority(PRIO_PROCESS, id_t(thread), 19) != 0)
        failure = errnoText("setpriority", errno);
    const int ioPriority = (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestBestEffort;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, int(thread), ioPriority) != 0
        && failure.isEmpty())
        failure = errnoText("ioprio_set", errno);
    if (failure.isEmpty())
        return Error();
    return Error(Error::UnkownError, failure);
}
