#pragma once

#include <QByteArray>
#include <QString>

// Where the unattended set-up's configuration (Base64 of its JSON object)
// comes from: the command-line argument itself, standard input ("-") or a
// file of the user's own ("@FILE"). The argument form leaves the service
// token readable to every local user in /proc/<pid>/cmdline while the set-up
// runs; the other two keep it off the command line. Any thread.

// The configuration's text, or why it could not be read.
struct AutosetupInput
{
    QByteArray text;
    QString failure;
    bool ok() const { return failure.isEmpty(); }
};

// The most a configuration may hold, and how long standard input may take
// to deliver it.
constexpr qint64 MaxAutosetupInputBytes = 1024 * 1024;
constexpr int AutosetupInputWaitMs = 30000;

// Reads the configuration the argument names: "-" reads `stdinFd` to its end
// (within AutosetupInputWaitMs); "@FILE" opens the file once, without
// following a link, and reads it only when it is a regular file owned by
// this user with mode 0600; anything else is the text itself.
AutosetupInput read_autosetup_input(const QString &argument, int stdinFd = 0);

// Overwrites the argument's bytes in place, so that /proc/<pid>/cmdline no
// longer shows them.
void blank_argument(char *argument);
