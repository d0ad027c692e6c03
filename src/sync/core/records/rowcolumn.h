#pragma once

#include <QLatin1String>
#include <QSqlRecord>
#include <QVariant>

namespace MSync {

// The row readers take only the columns a row has: apply gets the value of
// the named column when the row holds it (a NULL column as a null QVariant).
template<typename Apply>
void withColumn(const QSqlRecord &row, const char *name, Apply apply)
{
    const int index = row.indexOf(QLatin1String(name));
    if (index >= 0)
        apply(row.value(index));
}

} // namespace MSync
