/*
 * Finds old backup folders that the new database lacks, sets the old database aside and turns old
 * schedule days into weekly periods. The search first copies the known folders out of "mm.db" and
 * closes it, then compares the rows of both old files with that copy. A run's counters gather in
 * m_stats through addStat, and finish adds the elapsed time and sends them off with the result, so
 * it has to be the run's last step.
 */
#include "app/patcher.h"

#include "app/patcher_p.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

using PatcherInternal::OldConnection;
using PatcherInternal::patcherLog;

namespace {

const QString kOldNames[] = {QStringLiteral("main.db"), QStringLiteral("main.db.old")};

} // namespace

Patcher::Patcher(const QString &appDataDir, const QString &syncLocation, QObject *parent)
    : QObject(parent)
    , m_dbDir(appDataDir + QStringLiteral("/db"))
    , m_scheduleFile(appDataDir + QStringLiteral("/schedule.xml"))
    , m_syncLocation(syncLocation)
{}

Patcher::~Patcher() = default;

void Patcher::registerMetaTypes()
{
    // A queued signal between threads copies its arguments through the meta-type system, which
    // finds types by the text of their name; hence both spellings of PatchStats.
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<Patcher::PatchStats>("PatchStats");
    qRegisterMetaType<Patcher::PatchStats>("Patcher::PatchStats");
}

void Patcher::addStat(const QString &name, qint32 n)
{
    m_stats.counters[QStringLiteral("patch.stats.") + name] += n;
}

void Patcher::finish(const Error &err)
{
    if (err.type() != Error::NoError)
        MLOG_WARN(patcherLog, QStringLiteral("Error : %1").arg(err.toString()));
    // The duration has to be counted before the emit, which hands out m_stats as it is then.
    // qint32 holds about 24 days of milliseconds.
    addStat(QStringLiteral("duration.ms"), qint32(m_timer.elapsed()));
    emit finished(m_stats, err);
}

bool Patcher::hasOldDatabase() const
{
    return path_exists(m_dbDir + QStringLiteral("/main.db"));
}

bool Patcher::hasMissingMountpoints()
{
    if (!path_exists(m_dbDir + QStringLiteral("/mm.db"))) {
        MLOG_TRACE(patcherLog, QStringLiteral("No previous patch"));
        return false;
    }
    return !findMissingMountpoints().isEmpty();
}

QHash<QString, Old::Mountpoint> Patcher::findMissingMountpoints()
{
    QHash<QString, Old::Mountpoint> missing;
    QList<Mountpoint> current;
    {
        MountpointDatabase mpdb(m_dbDir + QStringLiteral("/mm.db"),
                                QStringLiteral("mpdb_patch_query"));
        const Error opened = mpdb.open();
        // Without the list of known folders each old row would look missing, so a failed open
        // returns an empty result and hasMissingMountpoints answers false.
        if (opened.type() != Error::NoError) {
            MLOG_TRACE(patcherLog,
                       QStringLiteral("Could not open db for query %1").arg(opened.toString()));
            mpdb.close();
            return missing;
        }
        current = mpdb.loadMountpoints();
        mpdb.close();
    }
    for (const QString &name : kOldNames) {
        const QString file = m_dbDir + QLatin1Char('/') + name;
        if (!path_exists(file)) {
            MLOG_TRACE(patcherLog, QStringLiteral("No file @ %1").arg(file));
            continue;
        }
        OldConnection old(file,
                          QStringLiteral("client_patch_patcher_") + name
                              + QStringLiteral("_check"));
        if (!old.isOpen()) {
            MLOG_TRACE(patcherLog, QStringLiteral("No valid db @ %1").arg(file));
            continue;
        }
        // Declared after old, the query is destroyed before it, so it no longer uses the
        // connection when that goes.
        QSqlQuery query(old.database());
        // Just these three columns are read, so the other fields of the returned rows stay 0 or
        // empty.
        if (!query.exec(QStringLiteral("SELECT mwc_id, mwc_name, mwc_path FROM mwt_mpl"))) {
            MLOG_TRACE(patcherLog,
                       QStringLiteral("Could not select list of mountpoints : %1")
                           .arg(query.lastError().text()));
            continue;
        }
        while (query.next()) {
            const Old::Mountpoint row(query.record());
            const bool known =
                std::any_of(current.cbegin(), current.cend(), [&row](const Mountpoint &mountpoint) {
                    return mountpoint.name == row.name && mountpoint.path == row.path;
                });
            // QHash::insert would replace an entry with the same path. This test keeps the first
            // one, so a row of "main.db" wins over one of "main.db.old".
            if (known || missing.contains(row.path))
                continue;
            missing.insert(row.path, row);
            MLOG_TRACE(patcherLog, QStringLiteral("Found missing mp %1 ").arg(row.path));
        }
    }
    return missing;
}

bool Patcher::backupOldDatabase()
{
    const QString current = m_dbDir + QStringLiteral("/main.db");
    const QString saved = m_dbDir + QStringLiteral("/main.db.old");
    // QFile::rename does not overwrite an existing file, so the older copy has to go first. On
    // Windows an open database file resists renaming: connections to "main.db" must be closed
    // before this call.
    while (path_exists(saved)) {
        if (!remove_path(saved, false)) {
            MLOG_ERROR(patcherLog, QStringLiteral("Unable to remove %1").arg(saved));
            return false;
        }
    }
    if (QFile::rename(current, saved)) {
        MLOG_DEBUG(patcherLog, QStringLiteral("Saved old database @ %1").arg(saved));
        return true;
    }
    MLOG_WARN(patcherLog, QStringLiteral("Failed to move file from %1 to %2").arg(current, saved));
    return false;
}

MScheduler::MSchedulerPeriod Patcher::schedulePeriod(const QString &day,
                                                     const QTime &start,
                                                     const QTime &maxDuration)
{
    const int d = dayFromName(day);
    MLOG_TRACE(patcherLog, QStringLiteral("s.day %1 >> %2").arg(day).arg(d));
    const MScheduler::WeekTime from{d, start.hour(), start.minute()};
    MScheduler::WeekTime to = from;
    // Day 5 at 22:00 for 3:30 ends on day 6 at 01:30. With a zero duration both ends would be the
    // same point, so the end moves to the same time a day later: day 7 at 08:30 ends on day 1 at
    // 08:30. Seconds do not count, so 00:00:30 is zero here.
    if (maxDuration.hour() != 0 || maxDuration.minute() != 0)
        to = add_duration(from, maxDuration);
    else
        to.day = next_weekday(d);
    MLOG_DEBUG(patcherLog,
               QStringLiteral("Start %1 Stop %2")
                   .arg(weekdayTimeToString(from.day, from.hour, from.minute),
                        weekdayTimeToString(to.day, to.hour, to.minute)));
    return MScheduler::MSchedulerPeriod::between(from, to);
}
