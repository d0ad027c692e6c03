#pragma once

#include <QByteArray>

// A decimal number drawn uniformly from 100000000000 to 999999999999 (twelve
// digits, the first not zero), from a 64-bit Mersenne twister per thread,
// seeded from the system's non-deterministic source: the "X-ID" of a request,
// in the bytes the header carries.
QByteArray random_twelve_digits();
