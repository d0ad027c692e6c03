#pragma once

#include <QtGlobal>

#include <functional>

// The clock of the authentication subsystem: token creation times, expiry
// and the refresh timer all read it, so that tests can move time instead of
// waiting for it. Any thread.
namespace mauth {

// Seconds since 1970-01-01 UTC.
qint64 now_secs();
// Replaces the clock; an empty function restores the system clock.
void set_clock(std::function<qint64()> clock);

} // namespace mauth
