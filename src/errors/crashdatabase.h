#pragma once

#include "errors/crashreport.h"

#include <QList>
#include <QPair>
#include <QString>

namespace Crashreporter {

// c.db, the record of the files the crash reporter offered for upload: when
// each was found, how often its upload was tried, whether one succeeded and
// the checksum sent. Works through the process-wide SQLite connection "cdb"
// (opening replaces a connection of that name, closing removes it). A plain
// member of its reporter, used on the reporter's thread only; every value
// reaches SQL as a bound parameter.
class CrashDatabase
{
public:
    // The file is dataDirectory + "/c.db".
    explicit CrashDatabase(const QString &dataDirectory);

    const QString &path() const { return m_path; }

    // Opens or creates the file; creates table c and its indexes when there
    // is no table c (an existing one is used as it is).
    Error open();
    // Every row, in row order; a row is a valid entry without copy path or
    // checksum.
    QPair<QList<ReportFile>, Error> list() const;
    // Whether a row of the file's path and time exists; false on failure.
    bool contains(const ReportFile &file) const;
    // Adds the file's row; fails for a second row of one path and time.
    Error insert(const ReportFile &file);
    // Stores known, attempts and checksum in the row of the file's path and
    // time; an error unless exactly one row changed.
    Error update(const ReportFile &file);
    // Closes the connection "cdb" and removes it from the process.
    void close();

private:
    QString m_path;
};

} // namespace Crashreporter
