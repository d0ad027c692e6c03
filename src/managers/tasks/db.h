#pragma once

#include <QPair>
#include <QString>

// One local SQLite database that a server task searches for files by
// checksum. The connection is read-only, so a lookup never creates or
// changes the file, and it is used only on the thread that opened it (the
// task worker's). Every task opens the same connection name again: close
// removes the connection.
class db
{
public:
    db(const QString &path, const QString &connectionName);
    virtual ~db();

    db(const db &) = delete;
    db &operator=(const db &) = delete;

    // (source text, local path) of the first file with that checksum; two
    // empty texts when there is none or the query fails.
    virtual QPair<QString, QString> lookup_checksum(const QString &checksum) = 0;

    // Adds the connection and opens the file read-only; false, with a debug
    // line, when it cannot (a missing file included).
    bool open();
    // Closes the connection and removes it; harmless when not open.
    void close();

    const QString path;
    const QString connectionName;

protected:
    // Runs `sql`, which names its one parameter ":checksum", and answers
    // (source, first column of the first row).
    QPair<QString, QString> lookup(const QString &sql,
                                   const QString &checksum,
                                   const QString &source,
                                   const QString &errorContext);

private:
    bool m_added = false;
};
