#pragma once

#include <QByteArray>
#include <QString>

// The shared folder's marker file ".mivracloud" on disk. Anyone in a share
// can put files into its folder through the service, so the file is opened
// only from the sync folder down, never through a link, must be a regular
// file and is read up to a limit. Stateless functions; the shared-folder
// manager calls them on the sync thread.
namespace MSync {

// ".mivracloud"
extern const QString kShareDotfileName;
// The most a dotfile may hold; a larger one is not read.
constexpr qint64 ShareDotfileMaxBytes = 1024 * 1024;

struct DotfileRead
{
    enum Status { Read, Missing, Unopenable };
    Status status = Unopenable;
    QByteArray bytes;
};

// The bytes of folder's dotfile, folder lying in (or being) root; opened for
// reading and writing when forWriting, as a move that rewrites it needs.
DotfileRead read_share_dotfile(const QString &root, const QString &folder, bool forWriting = false);

struct DotfileWrite
{
    enum Status { Written, Missing, Unopenable, ShortWrite };
    Status status = Unopenable;
    qint64 written = 0;
};

// Makes folder's dotfile hold exactly bytes: they are written to a fresh
// temporary file beside it (a "*.~*" name, which sync skips), their length
// checked, flushed and renamed over the dotfile, so that at any moment the
// dotfile is whole, old or new. A new dotfile is user-only, a replaced one
// keeps its permission bits. A missing dotfile is created when create is
// set, else answered Missing. On failure the old dotfile stays byte for byte
// and the temporary file is removed.
DotfileWrite write_share_dotfile(const QString &root,
                                 const QString &folder,
                                 const QByteArray &bytes,
                                 bool create);

// Removes folder's dotfile; true when none is left (also when none was there
// or the folder is gone).
bool remove_share_dotfile(const QString &root, const QString &folder);

} // namespace MSync
