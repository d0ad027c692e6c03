#include "mftp/requestid.h"

#include <random>

QString random_twelve_digits()
{
    std::random_device source;
    std::mt19937_64 generator(source());
    std::uniform_int_distribution<qint64> digits(100000000000LL, 999999999999LL);
    return QString::number(digits(generator));
}
