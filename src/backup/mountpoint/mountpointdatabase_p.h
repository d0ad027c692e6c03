#pragma once

// Shared by the two source files of MountpointDatabase: the folder rows
// (mountpointdatabase.cpp) and the exclude and schedule sets
// (mountpointdatabase_sets.cpp).

#include "foundation/error.h"
#include "foundation/log/logger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QString>

namespace MountpointDb {

inline const Log::LoggerRef mountpointDatabaseLog("MPBB");

// A failed statement: its SQL error text as an UnkownError.
inline Error sqlError(const QSqlQuery &query)
{
    return Error(query.lastError().text());
}

} // namespace MountpointDb
