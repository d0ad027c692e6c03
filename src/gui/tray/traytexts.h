#pragma once

#include "sync/core/blockitem.h"

#include <QString>

namespace MTray {

// A text of the tray's catalogue context, "MWSystemTray".
QString trayText(const char *source);

// The capacity line: "%1 GB account", "%1 GB account (%2% used)" or one of
// the unlimited texts, from the account's byte counts (capacity -1 is
// unlimited). Translated in the "MWSystemTray" context.
QString capacityText(qint64 usage, qint64 capacity);

// The status line for blocked sync operations, the first counter that
// matters winning (a missing root before the full account before failed
// uploads, downloads and deletes). Empty for an empty state.
QString syncBlockStatusText(const MSync::BlockState &state);

} // namespace MTray
