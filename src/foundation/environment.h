#pragma once

#include <QString>

// The value of a process environment variable decoded as UTF-8; an empty
// string when the variable is not set. Safe on any thread.
QString get_env(const QString &name);
