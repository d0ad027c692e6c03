#pragma once

// Result rows for the record readers, without a database.

#include <QList>
#include <QPair>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

namespace SyncTest {

// A result row with the given columns; a null QVariant is SQL NULL.
inline QSqlRecord row(const QList<QPair<QString, QVariant>> &columns)
{
    QSqlRecord record;
    for (const auto &column : columns) {
        QSqlField field(column.first,
                        column.second.isNull() ? QVariant::String : column.second.type());
        field.setValue(column.second);
        record.append(field);
    }
    return record;
}

} // namespace SyncTest
