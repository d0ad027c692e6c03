#include "errors/crashreporter.h"

#include "foundation/appdata.h"

#include <QDir>
#include <QFileInfo>

namespace Crashreporter {

bool FullReport::hasCrash() const
{
    for (const ReportFile &file : files) {
        if (file.kind == ReportFile::CrashDump)
            return true;
    }
    return false;
}

Reporter::Reporter(MNetworkAccessManager *manager,
                   const QString &username,
                   const QString &cacheDir,
                   const QByteArray &userAgent)
    : m_manager(manager)
    , m_username(username)
    , m_cacheDir(cacheDir)
    , m_userAgent(userAgent)
{}

FullReport Reporter::findReports(int kindMask) const
{
    FullReport report;
    if (kindMask & ReportFile::CrashDump) {
        const QDir logDir(app_data_dir() + QStringLiteral("/log"));
        const QFileInfoList dumps =
            logDir.entryInfoList({QStringLiteral("minidump_*.dmp")}, QDir::Files | QDir::Hidden);
        for (const QFileInfo &dump : dumps)
            report.files.append({ReportFile::CrashDump, dump.absoluteFilePath(), dump.size()});
    }
    return report;
}

} // namespace Crashreporter
