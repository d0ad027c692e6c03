#pragma once

#include "managers/backupservices.h"

#include <memory>

class QObject;

// What the application object hands BackupManager: the application state
// seen through the backup side's state interface, and one factory per
// backup manager of the other libraries.

// The state interface over Mivra::ApplicationState: it passes the hub's
// account information on and reads the lock state and shows tray notices
// through it. Lives on the GUI thread; must outlive BackupManager.
std::unique_ptr<BackupState> make_backup_state();

// Factories that build the real managers, with parent null.
BackupFactories make_backup_factories();
