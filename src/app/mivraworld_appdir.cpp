// The application-data directory at start: its folders, the sync set-up
// check, and the files cleaned up at every start.
#include "app/mivraworld.h"
#include "app/reset.h"
#include "errors/crashreporter.h"
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/privatedir.h"
#include "foundation/settings/mwsettings.h"
#include "upload/vssclient.h"

#include <QDebug>

#include <algorithm>

namespace {

const Log::LoggerRef mivraWorldAppDirLog("MW");

// Crash files are kept, newest first, up to this many bytes in all.
constexpr qint64 kCrashDumpLimit = 500000000;

// Removes dir/name so that its owner starts it afresh.
void reset_database_file(const QString &dir, const QString &name)
{
    const QString path = dir + QLatin1Char('/') + name;
    if (path_exists(path) && !remove_path(path, true))
        MLOG_WARN(mivraWorldAppDirLog,
                  QStringLiteral("Unable to reset database file %1").arg(path));
}

// Deletes the oldest crash files beyond the size limit.
void prune_crash_dumps(const QString &dataDir)
{
    Crashreporter::Reporter collector(nullptr, QString(), dataDir, QByteArray());
    QVector<Crashreporter::ReportFile> dumps =
        collector.findReports(Crashreporter::ReportFile::CrashDump).files;
    std::stable_sort(dumps.begin(),
                     dumps.end(),
                     [](const Crashreporter::ReportFile &a, const Crashreporter::ReportFile &b) {
                         return minidump_time(a.path) > minidump_time(b.path);
                     });
    qint64 total = 0;
    for (const Crashreporter::ReportFile &dump : qAsConst(dumps)) {
        total += dump.size;
        if (total > kCrashDumpLimit && !remove_path(dump.path, true))
            qDebug() << "Unable to remove crashdump" << dump.path << dump.size;
    }
}

} // namespace

bool MivraWorld::setup_appdir()
{
    MLOG_TRACE(mivraWorldAppDirLog, QString::fromLatin1(Q_FUNC_INFO));
    MWSettings *settings = MWSettings::instance();
    const QString dir = app_data_dir();
    const QString db = dir + QStringLiteral("/db");

    // The data folder, "db" and "log" are the user's alone (0700), whatever
    // the umask; folders an older version left open are tightened.
    if (path_exists(db)) {
        if (!PrivateDir::ensureOwn(dir) || !PrivateDir::ensureOwn(db))
            qDebug() << "Unable to make private" << db;
        if (!path_exists(db + QStringLiteral("/dlsq.db"))) {
            MLOG_TRACE(mivraWorldAppDirLog,
                       QStringLiteral("No sync db. Do a sync reset and upgrade"));
            settings->setSyncSetupCompleted(false);
        }
    } else {
        qDebug() << "No app dir" << db;
        if (!PrivateDir::ensureOwn(dir) || !PrivateDir::ensureOwn(db))
            return false;
        // The settings say the program was set up, but its data is gone.
        if (settings->isSetupCompleted())
            run_reset_script();
    }

    // The log folder holds the crash files and the shadow-copy list, which
    // are written before logging starts.
    const QString log = dir + QStringLiteral("/log");
    if (!PrivateDir::ensureOwn(log))
        qDebug() << "Unable to create" << log;
    set_minidump_dir(log);

    MVss::Client::readIncludes(log + QStringLiteral("/vss_includes"));
    prune_crash_dumps(dir);
    reset_database_file(db, QStringLiteral("dl.db"));
    reset_database_file(db, QStringLiteral("um.db"));
    // The logs of the companion programs under PROGRAMDATA exist on Windows
    // only: there is nothing to trim here.
    return true;
}
