#pragma once

#include <QStringList>

namespace MSync {

// The other names of a file that has more than one (hard links) below the
// sync root: an edit through one name changes them all, yet the watcher
// reports only the name written through. Empty when the file has one name,
// is no regular file or cannot be looked at. The walk does not follow links
// nor leave the file's device, and stops once it has found every other name
// the link count tells of or looked at maxEntries entries. Any thread.
QStringList otherLinkedNames(const QString &path, const QString &root, int maxEntries = 200000);

} // namespace MSync
