#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace TestSupport {

// The tree a new user's first backup is tried on: nested folders, sizes
// from 0 bytes to a few MiB, names with spaces, accented names composed and
// decomposed (a decomposed folder, a decomposed file in a composed folder),
// an empty folder, and a link to a file outside the tree, which is no part of
// the backup. Contents are pseudo-random from a fixed seed.
struct TestTree
{
    // Made below `root` (which must exist), the link's target in `outside`.
    // False when anything could not be written.
    static bool make(const QString &root, const QString &outside);
    // The regular files below `root`, links not followed: relative path in
    // composed (NFC) form, the service's name for it, to the path's raw bytes.
    static QMap<QString, QByteArray> files(const QString &root);
    // The content of the file outside, which must be stored nowhere.
    static QByteArray outsideContent();
};

} // namespace TestSupport
