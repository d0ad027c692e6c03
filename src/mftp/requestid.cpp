#include "mftp/requestid.h"

#include <random>

QString random_twelve_digits()
{
    // Opening the system's source is costly; drawing a seed from it is not.
    // So each thread keeps its source, and every call seeds a new generator.
    thread_local std::random_device source;
    std::mt19937_64 generator((std::uint64_t(source()) << 32) | source());
    std::uniform_int_distribution<qint64> digits(100000000000LL, 999999999999LL);
    return QString::number(digits(generator));
}
