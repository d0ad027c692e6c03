#pragma once

#include "foundation/error.h"

#include <QString>

// Start with the system: the Run value of the Windows design becomes an XDG
// autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop, that the
// desktop session starts at login.
// Stateless functions, callable from any thread.
namespace Autostart {

// The entry's file path for the value name (empty for a name with a "/" or
// a name that is empty, "." or "..").
QString entryPath(const QString &name);

// Writes the entry that starts program (an absolute path) without arguments;
// displayName is the entry's Name. Replaces an existing entry atomically.
Error write(const QString &name, const QString &displayName, const QString &program);
// Removes the entry; removing an absent entry succeeds.
Error remove(const QString &name);

// The program that the entry starts, its first Exec argument unquoted;
// empty when there is no entry, or it is hidden or has no Exec line.
QString program(const QString &name);

// The Exec value for program: the path in double quotes, with the characters
// ", `, $ and backslash escaped, as the desktop entry format asks of quoted
// arguments.
QString execValue(const QString &program);

} // namespace Autostart
