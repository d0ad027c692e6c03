#pragma once

#include "foundation/log/logger.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The input of one fuzz run as a QByteArray; the readers' debug lines are
// silenced once, since every damaged input writes one.
inline QByteArray fuzzInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        Log::setRootLevel(1000);
        return true;
    }();
    Q_UNUSED(quiet);
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}
