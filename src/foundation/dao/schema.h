#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// Schema helpers shared by every database of the program, whether it derives
// from MDao::DatabaseTemplate or keeps its connection itself. They run on the
// thread that owns the connection. Table and column names are pasted into the
// statements unquoted: callers pass only their own constant names.
namespace MDao {

// True when the table exists. A failed query sets *queryFailed (when given)
// and answers false; success clears it.
bool table_exists(const QString &table, const QSqlDatabase &db, bool *queryFailed = nullptr);

// True when the index exists on the table; failures are logged and reported
// as for table_exists.
bool index_exists(const QString &table,
                  const QString &index,
                  const QSqlDatabase &db,
                  bool *queryFailed = nullptr);

// True when the table has a column of exactly that name (letter case counts).
bool table_has_column(const QString &table,
                      const QString &column,
                      const QSqlDatabase &db,
                      bool *queryFailed = nullptr);

// Adds a column without a declared type; an empty QSqlError on success.
QSqlError add_column(const QSqlDatabase &db, const QString &table, const QString &column);

// Adds the column unless the table already has it. An empty QSqlError when
// the column is there afterwards; "Failed to call table_has_column" when the
// test itself failed; otherwise the error of the ALTER TABLE statement.
QSqlError add_column_if_missing(const QString &table,
                                const QString &column,
                                const QSqlDatabase &db);

// Creates the index with createStatement when
// "SELECT count(1) FROM sqlite_master WHERE type='index' and name = '<index>'"
// runs and counts none. False only when that creation failed; a count query
// that fails to run passes the index over.
bool create_index_if_missing(const QString &index,
                             const QString &createStatement,
                             const QSqlDatabase &db);

// The query's last text with its bound values in place of the placeholders,
// for log lines only.
QString query_to_string(const QSqlQuery &query);

} // namespace MDao
