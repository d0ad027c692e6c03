#pragma once

#include "foundation/error.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>

// The values of a crash report: the files found, the session data sent
// before them and the report that travels between the crash reporter, the
// crash-report task and its window. Plain values, copied between threads.
namespace Crashreporter {

// One candidate file of a report.
struct ReportFile
{
    // The kinds, which are also the bits of Reporter::findReports' mask.
    enum Kind {
        CrashDump = 1,
        LogFile = 2,
        Database = 4,
        // Mask bit only: the helper programs' logs too (with LogFile).
        PeerLogs = 8,
    };

    // The empty entry a failed lookup gives: every field zero, not valid.
    ReportFile() = default;
    // A file found now: valid, no attempts yet, its size read from disk.
    ReportFile(const QString &path, int kind, quint32 time);

    // "Crash : %1 - %2 - %3" (or "Logfile", "Database") with path, size and
    // time: the file in log lines.
    QString describe() const;

    int kind = 0;
    QString path;       // where it was found
    QString copyPath;   // the private copy sent in its place; empty: none
    quint32 time = 0;   // detection time, seconds since 1970 (UTC); with path its c.db key
    int attempts = 0;   // upload attempts recorded
    bool known = false; // an upload of it ended with status 200
    bool valid = false;
    qint64 size = 0;
    QString checksum; // lower-case hexadecimal MD5 of what was sent
};

// The session data sent as a small XML file before the report's files: the
// version, the program's own MD5 and the search path.
struct SessionData
{
    Error error{Error::Invalidated, QString()}; // not NoError: nothing to send
    QHash<QString, QString> values;
    bool sent = true; // nothing (more) to send
};

// The result of a search: the files in the order found, and the session
// data. Travels by value in queued signals.
struct FullReport
{
    FullReport() = default;
    // A failed search: the error, no files, no session data.
    explicit FullReport(const Error &failure)
        : error(failure)
    {}

    bool hasCrash() const;

    Error error;
    QList<Error> errors;
    QVector<ReportFile> files;
    SessionData session;
    // Crash dumps are deleted once their upload ended.
    bool removeCrashDumps = false;
};

// The kind's name in the upload address: "crash", "logfile" (also for 8 and
// 15), "database"; empty for any other code.
QString kindName(int kind);

} // namespace Crashreporter

Q_DECLARE_METATYPE(Crashreporter::FullReport)
