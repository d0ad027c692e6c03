/*
 * Words the tray's capacity and sync status lines. capacityText branches on whether the account
 * has a limit and whether anything is used, while syncBlockStatusText tests its counters in order
 * and words the first that applies. Both fetch their texts through trayText, where the source
 * string is the catalogue key, so editing one here loses its translation until the catalogue
 * follows.
 */
#include "gui/tray/traytexts.h"

#include <QCoreApplication>

namespace MTray {

QString trayText(const char *source)
{
    return QCoreApplication::translate("MWSystemTray", source);
}

namespace {

// The singular text for exactly one, else the plural with the count.
QString countText(qint64 count, const char *one, const char *many)
{
    return count == 1 ? trayText(one) : trayText(many).arg(count);
}

} // namespace

QString capacityText(qint64 usage, qint64 capacity)
{
    const double used = double(usage);
    if (capacity < 0) {
        if (usage <= 0)
            return trayText("mwsystray.connection.connected.unlimited");
        // Below 10 GB (1024-based) usage is shown in whole megabytes, from there on in gigabytes
        // with two decimals: 5242880 bytes give "5", 10737418240 give "10.00".
        if (usage < 10737418240LL)
            return trayText("mwsystray.connection.connected.unlimited.used.mb_%1")
                .arg(used / 1048576.0, 0, 'f', 0);
        return trayText("mwsystray.connection.connected.unlimited.used.gb_%1")
            .arg(used / 1073741824.0, 0, 'f', 2);
    }
    const double capacityGB = double(capacity) / 1073741824.0;
    // QString::number writes a "." in any locale, so the split below works everywhere. 1.96 GB
    // becomes "2.0" and then "2".
    QString gb = QString::number(capacityGB, 'f', 1);
    // "100.0" reads "100", "1.5" stays.
    if (gb.section(QLatin1Char('.'), 1).startsWith(QLatin1Char('0')))
        gb = QString::number(capacityGB, 'f', 0);
    if (usage <= 0)
        return trayText("mwsystray.connection.connected.limited_%1").arg(gb);
    // A capacity of zero gives 0 percent instead of a division by zero. The result has no upper
    // cap: 3 GB used of 2 GB reads 150.
    const double percent =
        capacity > 0 ? (used / 1048576.0) / (double(capacity) / 1048576.0) * 100.0 : 0.0;
    return trayText("mwsystray.connection.connected.limited.used_%1_%2")
        .arg(gb, QString::number(percent, 'f', 0));
}

QString syncBlockStatusText(const MSync::BlockState &state)
{
    if (state.missingRoots >= 1)
        return countText(state.missingRoots,
                         "The sync folder is not present. 1 file could not be synched",
                         "The sync folder is not present.. %1 files could not be synched");
    if (state.capacity >= 1)
        return countText(state.capacity,
                         "Your account is full. 1 file could not be uploaded",
                         "Your account is full. %1 files could not be uploaded");
    if (state.uploads >= 1)
        return countText(state.uploads,
                         "1 file has not been properly uploaded. Retrying",
                         "%1 files have not been properly uploaded. Retrying");
    // Blocked and failed downloads are reported as one number, added in 64 bits.
    const qint64 downloads = qint64(state.downloads) + state.failedDownloads;
    if (downloads > 0)
        return countText(downloads,
                         "1 file has not been properly downloaded. Retrying",
                         "%1 files have not been properly downloaded. Retrying");
    if (state.isEmpty())
        return QString();
    // Only the delete counters are left here. One kind alone gets its own wording; 2 files and 3
    // folders are reported together as 5.
    if (state.deleteFiles == 0)
        return countText(state.deleteFolders,
                         "1 folder has not been properly deleted. Retrying",
                         "%1 folders have not been properly deleted. Retrying");
    if (state.deleteFolders == 0)
        return countText(state.deleteFiles,
                         "1 file has not been properly deleted. Retrying",
                         "%1 files have not been properly deleted. Retrying");
    return trayText("%1 files/folders have not been properly deleted. Retrying")
        .arg(qint64(state.deleteFiles) + state.deleteFolders);
}

} // namespace MTray
