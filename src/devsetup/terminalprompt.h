#pragma once

#include <QString>

namespace DevSetup {

// Questions on a terminal: the text goes to the terminal, the answer is the
// line typed there, a secret one without echo (the echo comes back whatever
// happens). The helper's own standard streams are the program's pipes, so
// it talks to the user on the controlling terminal. Not owned fds stay open.
class TerminalPrompt
{
public:
    // On the process's controlling terminal; null when it has none.
    static TerminalPrompt *openControllingTerminal();
    // On a terminal device given as a descriptor (tests use a pseudo
    // terminal); owns it when `owned`.
    TerminalPrompt(int fd, bool owned);
    ~TerminalPrompt();
    TerminalPrompt(const TerminalPrompt &) = delete;
    TerminalPrompt &operator=(const TerminalPrompt &) = delete;

    // Writes `question` and reads one line; false at the end of input or on
    // a read error (the user pressed Ctrl+D: a cancel).
    bool ask(const QString &question, QString *answer, bool secret = false);
    void tell(const QString &text);

private:
    bool readLine(QByteArray *line);

    int m_fd = -1;
    bool m_owned = false;
};

} // namespace DevSetup
