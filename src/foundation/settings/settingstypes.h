#pragma once

#include <QMetaType>
#include <QString>

// The start-up mode that the settings store announces and the windows and
// the tray follow. Registered with the meta-type system as "StartupMode" so
// that it travels through queued signals.
enum class StartupMode : int {
    Connecting = 0,
    Migrating = 1, // the older client's database is being migrated
    Maintenance = 2,
    Confirm = 3,
    Paused = 4,
    NewVersion = 5, // a new version was announced
    Done = 6,
};

// "Connecting", "Maintenance", "Confirm", "Paused", "Done", and
// "Invalid startupmode : <n>" for a mode without a text.
QString startup_mode_name(StartupMode mode);

// Where the application-data directory lies: the roaming or the local
// profile folder (setting "location/appdir").
enum class AppDataLocationType : int {
    Roaming = 1,
    Local = 2,
};

Q_DECLARE_METATYPE(StartupMode)
Q_DECLARE_METATYPE(AppDataLocationType)
