#pragma once

#include <QString>

// Where the client keeps its data (databases under "db/", logs under "log/").
// Two profile folders, each followed by the organisation and application
// names of the application object:
//   roaming: $XDG_DATA_HOME (default ~/.local/share)
//   local:   $XDG_STATE_HOME (default ~/.local/state)
// Stateless functions, callable from any thread.

QString roaming_app_data_path();
QString local_app_data_path();
// The roaming path when the location hint (MWSettings::appDirLocationHint)
// is 1, the local path otherwise.
QString app_data_dir();
