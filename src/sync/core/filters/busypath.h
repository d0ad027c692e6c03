#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace MSync {

// Why the engine marks a path busy, which also says which echo of its own
// change consumes the mark. Local paths: 1, 5 and 7; server paths: 2 and 6.
enum BusyType : int {
    // The engine deletes or replaces the path on disk; a local Deleted event.
    BusyLocalRemove = 1,
    // The engine deletes the path on the server; the push notification of the delete.
    BusyRemoteDelete = 2,
    // The engine writes the file from a download; a local Added or Updated event.
    BusyLocalWrite = 5,
    // The engine uploads the file; the push notification of the upload.
    BusyRemoteUpload = 6,
    // The engine creates the folder on disk; any local folder event but Deleted.
    BusyLocalFolderCreate = 7,
};

// One busy path: the path, its busy type and the key the ignore list finds
// it by, a digest over the UTF-8 bytes of the path and the type's decimal
// text. Keys live in memory only. A plain value; any thread.
struct BusyPath
{
    BusyPath() = default;
    BusyPath(const QString &busyPath, int busyType);

    // Registers "MSync::BusyType" and "MSync::BusyPath" for queued calls;
    // calling it again is harmless.
    static void registerMetaTypes();

    // The key of a busy path.
    static QByteArray keyOf(const QString &path, int type);
    // The key of a busy move: the two paths, kept apart by a NUL byte, which
    // no path holds, so that ("/a/b", "/c") and ("/a", "/b/c") differ.
    static QByteArray moveKeyOf(const QString &oldPath, const QString &newPath);

    QString path;
    int type = 0;
    QByteArray key;
};

} // namespace MSync

Q_DECLARE_METATYPE(MSync::BusyType)
Q_DECLARE_METATYPE(MSync::BusyPath)
