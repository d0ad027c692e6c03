#include "mftp/request/requestid.h"

#include <random>

QByteArray random_twelve_digits()
{
    // Opening the system's source and seeding a generator cost more than the
    // rest of a request's headers: each thread does both once.
    thread_local std::mt19937_64 generator = [] {
        std::random_device source;
        std::seed_seq seed{source(), source(), source(), source()};
        return std::mt19937_64(seed);
    }();
    std::uniform_int_distribution<qint64> digits(100000000000LL, 999999999999LL);
    return QByteArray::number(digits(generator));
}
