#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class MNetworkAccessManager;

// The crash reporter: finds crash files, logs and databases and uploads the
// ones the user agrees to send. So far it finds the crash files, which the
// start-up prunes; the upload comes with the crash-report dialog.
namespace Crashreporter {

// One file of a report.
struct ReportFile
{
    enum Kind {
        CrashDump = 1,
        LogFile = 2,
        Database = 4,
    };

    int kind = CrashDump;
    QString path;
    qint64 size = 0;
};

// The files of one report.
struct FullReport
{
    QVector<ReportFile> files;

    bool hasCrash() const;
};

// Lives on the thread that creates it.
class Reporter
{
public:
    // cacheDir holds the reporter's own database; crash files are looked for
    // in the "log" folder of the application-data directory.
    Reporter(MNetworkAccessManager *manager,
             const QString &username,
             const QString &cacheDir,
             const QByteArray &userAgent);

    // The files of the kinds in kindMask (ReportFile::Kind bits; 15 for every
    // kind). Only crash files are found so far.
    FullReport findReports(int kindMask) const;

private:
    MNetworkAccessManager *m_manager;
    QString m_username;
    QString m_cacheDir;
    QByteArray m_userAgent;
};

} // namespace Crashreporter
