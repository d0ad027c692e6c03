#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QString>

// Where a restore job writes: the folder of a target opened below the job's
// folder without following a link at any level, and the finished file put
// at its target without ever replacing what the user has there. An entry
// with the same bytes is left alone (the restored copy goes); one with other
// bytes is kept and the restored version goes beside it under the next free
// conflict name ("report(Conflicted).docx"); a link at the target's name is
// refused. A refusal is Error::PermissionDenied, which the job does not try
// again; so is a write the folder refuses (no permission, a read-only
// volume), and a full volume is Error::NoSpaceOnDevice, both naming the
// folder and the system's reason. Stateless functions for the job worker's
// thread.
namespace RestorePlacement {

// The folder of target below root (made where missing when make is true),
// open as an O_PATH descriptor that the caller owns, and the target's name;
// -1 and *error on failure. A target not below root, or a link or a file in
// the way at any level, root itself included, is refused; so is a root that
// is not the folder of rootIdentity when one is given
// (Platform::openTargetRoot).
int openFolderOf(const QString &root,
                 const QString &rootIdentity,
                 const QString &target,
                 bool make,
                 QByteArray *name,
                 Error *error);

// Puts the finished entry `part` of the folder open as folderFd at `name` of
// the same folder (target is its path, for messages). *placedAs is the name
// it took: `name`, a conflict name, or empty when an entry with the same
// bytes was already there and the part was removed.
Error place(int folderFd,
            const QByteArray &part,
            const QByteArray &name,
            const QString &target,
            QByteArray *placedAs);

} // namespace RestorePlacement
