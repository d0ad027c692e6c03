#pragma once

#include <QString>

namespace MSync {

// The process-wide index of server paths that cannot exist locally (a
// reserved name, a character this computer refuses): the remote change
// intake adds such a path when a change names it and clears it when the
// item gets a legal name again. So far a plain set of the paths, with the
// folders' children covered; any thread, under one mutex.
class SelectiveIndex
{
public:
    // Adds a folder path.
    static void addPath(const QString &path);
    // Adds a file path (the index's file operation).
    static void addFilePath(const QString &path);
    // Removes the path and every path below it.
    static void clearPath(const QString &path);
    // The path, or a folder above it, is in the index.
    static bool containsPath(const QString &path);
};

} // namespace MSync
