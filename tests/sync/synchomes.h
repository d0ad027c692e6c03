#pragma once

#include "app/programrun.h"
#include "sync/core/syncsetup.h"

#include <QSettings>
#include <QString>

// What a home's settings and state file say of its sync folder, for the
// tests that run the whole program.
namespace SyncHomes {

// The sync folder the program's settings name; empty before set-up.
inline QString syncFolder(const ProgramTest::Home &home)
{
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    return settings.value(QStringLiteral("sync/local/location")).toString();
}

// The service's folder the sync folder's state file names; empty when it
// does not read.
inline QString remoteRoot(const ProgramTest::Home &home)
{
    MSync::syncdata data;
    if (!data.load(MSync::syncStateFilePath(syncFolder(home))))
        return QString();
    return data.remote;
}

} // namespace SyncHomes
