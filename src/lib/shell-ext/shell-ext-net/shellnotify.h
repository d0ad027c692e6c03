#pragma once

#include <QString>
#include <QStringList>

// Asks the file manager to look at a path's overlay again (its backup state
// changed). The file managers here offer no such call, so the request is
// recorded and logged; nothing fails. Any thread.
void shell_notify_path_changed(const QString &path);

// The paths most recently asked about, oldest first; at most the last 1000.
QStringList shell_notified_paths();
