/*
 * Fills in and describes the values of a crash report: a file entry takes its size from disk when
 * built, and kind codes become log text or upload names.
 */
#include "errors/crashreport.h"

#include <QFileInfo>

namespace Crashreporter {

// A missing file is still marked valid, with size 0, because QFileInfo gives 0 for it.
ReportFile::ReportFile(const QString &filePath, int fileKind, quint32 detected)
    : kind(fileKind)
    , path(filePath)
    , time(detected)
    , valid(true)
    , size(QFileInfo(filePath).size())
{}

QString ReportFile::describe() const
{
    QString format;
    if (kind == CrashDump)
        format = QStringLiteral("Crash : %1 - %2 - %3");
    else if (kind == LogFile)
        format = QStringLiteral("Logfile : %1 - %2 - %3");
    else
        format = QStringLiteral("Database : %1 - %2 - %3");
    // The three texts are filled in together, so a "%2" inside the path is not taken for a
    // placeholder.
    return format.arg(path, QString::number(size), QString::number(time));
}

bool FullReport::hasCrash() const
{
    for (const ReportFile &file : files) {
        if (file.kind == ReportFile::CrashDump)
            return true;
    }
    return false;
}

QString kindName(int kind)
{
    switch (kind) {
    case ReportFile::CrashDump:
        return QStringLiteral("crash");
    case ReportFile::LogFile:
    case 8:
    case 15:
        return QStringLiteral("logfile");
    case ReportFile::Database:
        return QStringLiteral("database");
    default:
        return QString();
    }
}

} // namespace Crashreporter
