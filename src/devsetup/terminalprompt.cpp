/*
 * Asks questions on a terminal descriptor with plain system calls. ask() switches the echo off for
 * a secret, writes the question, reads one line byte by byte and puts the terminal's settings back
 * before it hands over the answer. The descriptor is closed at the end only if this object owns
 * it.
 */
#include "devsetup/terminalprompt.h"

#include <cerrno>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace DevSetup {

namespace {

// The longest line read: a user name or a password, never a file.
constexpr int MaxLineBytes = 4096;

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

TerminalPrompt *TerminalPrompt::openControllingTerminal()
{
    // O_CLOEXEC keeps the descriptor out of programs started from this process.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    return new TerminalPrompt(fd, true);
}

TerminalPrompt::TerminalPrompt(int fd, bool owned)
    : m_fd(fd)
    , m_owned(owned)
{}

TerminalPrompt::~TerminalPrompt()
{
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

void TerminalPrompt::tell(const QString &text)
{
    writeAll(m_fd, text.toUtf8() + '\n');
}

bool TerminalPrompt::readLine(QByteArray *line)
{
    line->clear();
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(m_fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (byte == '\n')
            return true;
        // Bytes over the limit are read but dropped, so the rest of a long line is not taken as
        // the next answer.
        if (line->size() < MaxLineBytes)
            line->append(byte);
    }
}

bool TerminalPrompt::ask(const QString &question, QString *answer, bool secret)
{
    // The echo goes before the question shows: what is typed after it is
    // never seen.
    termios saved{};
    const bool hide = secret && ::tcgetattr(m_fd, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Still echoes the line's end, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(m_fd, TCSAFLUSH, &quiet) != 0)
            return false; // never read a secret that would show
    }
    QByteArray line;
    const bool read = writeAll(m_fd, question.toUtf8()) && readLine(&line);
    // Reached after a failed write or read too.
    if (hide)
        ::tcsetattr(m_fd, TCSAFLUSH, &saved);
    if (line.endsWith('\r'))
        line.chop(1);
    *answer = QString::fromUtf8(line);
    line.fill('\0');
    return read;
}

} // namespace DevSetup
