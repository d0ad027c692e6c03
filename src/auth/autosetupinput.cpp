/*
 * Fetches the configuration text from one of three sources: the argument itself, standard input or
 * a file. The last two share readAll(), which limits both size and waiting time. Failures come
 * back as text in the result and not as exceptions, so a caller tests ok() before using the text.
 */
#include "auth/autosetupinput.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reason must not be empty, because ok() takes an empty failure for success.
AutosetupInput failed(const QString &why)
{
    AutosetupInput input;
    input.failure = why;
    return input;
}

// Reads the descriptor to its end, at most MaxAutosetupInputBytes, waiting
// for data until the deadline.
AutosetupInput readAll(int fd, const QDeadlineTimer &deadline)
{
    AutosetupInput input;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The remaining time is worked out anew each round, so the limit covers the whole input:
        // after 20000 ms the next wait is at most 10000 ms. Once expired it is held at 0, since a
        // negative value would make poll() wait forever.
        const int waited = ::poll(&ready, 1, int(qMax<qint64>(deadline.remainingTime(), 0)));
        // A signal interrupted the wait; the deadline keeps running across the retry.
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0)
            return failed(QStringLiteral("cannot wait for the configuration: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (waited == 0)
            return failed(QStringLiteral("the configuration did not arrive within %1 ms")
                              .arg(AutosetupInputWaitMs));
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(QStringLiteral("cannot read the configuration: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        // Checked before appending, so the buffer never exceeds the limit: exactly 1048576 bytes
        // are accepted, one more is refused.
        if (input.text.size() + got > MaxAutosetupInputBytes)
            return failed(QStringLiteral("the configuration is larger than %1 bytes")
                              .arg(MaxAutosetupInputBytes));
        input.text.append(buffer, int(got));
    }
    // Removes the line break that an editor or echo leaves at the end; input of white space alone
    // counts as empty.
    input.text = input.text.trimmed();
    if (input.text.isEmpty())
        return failed(QStringLiteral("the configuration is empty"));
    return input;
}

AutosetupInput readOwnFile(const QString &path)
{
    // Opened once, without following a link; every check is made on this
    // descriptor, so the file cannot be swapped between check and read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG test
    // then refuses it.
    if (fd < 0)
        return failed(QStringLiteral("cannot open the configuration file %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status = {};
    AutosetupInput input;
    // One chain without early returns, so every outcome reaches the close below. The mask 07777
    // includes the set-user-ID, set-group-ID and sticky bits: 0640 and 04600 are both refused.
    if (::fstat(fd, &status) != 0)
        input = failed(QStringLiteral("cannot examine the configuration file %1").arg(path));
    else if (!S_ISREG(status.st_mode))
        input = failed(QStringLiteral("the configuration file %1 is not a regular file").arg(path));
    else if (status.st_uid != ::geteuid())
        input = failed(QStringLiteral("the configuration file %1 is not the user's own").arg(path));
    else if ((status.st_mode & 07777) != 0600)
        input = failed(QStringLiteral("the configuration file %1 has mode %2, not 0600")
                           .arg(path)
                           .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    else
        input = readAll(fd, QDeadlineTimer(AutosetupInputWaitMs));
    ::close(fd);
    return input;
}

} // namespace

AutosetupInput read_autosetup_input(const QString &argument, int stdinFd)
{
    if (argument == QLatin1String("-"))
        return readAll(stdinFd, QDeadlineTimer(AutosetupInputWaitMs));
    if (argument.startsWith(QLatin1Char('@')))
        return readOwnFile(argument.mid(1));
    AutosetupInput input;
    // Neither trimmed nor limited in size, unlike the other two sources.
    input.text = argument.toLatin1();
    return input;
}

void blank_argument(char *argument)
{
    // strlen() runs before the first byte is overwritten. The length stays in place as zeros, so a
    // later strlen() gives 0.
    if (argument)
        std::memset(argument, 0, std::strlen(argument));
}
