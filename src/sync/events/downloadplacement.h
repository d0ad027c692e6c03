#pragma once

#include "foundation/error.h"
#include "foundation/platform/beneathwrite.h"
#include "sync/core/filters/filestamp.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace MSync {

// Where a download in the sync folder is put in place: the folder of its
// local path opened once below the sync root (Platform::FolderBeneath), and
// every step of the completion taken from that descriptor with the *at
// calls. No link is followed on the way or at a name, so that someone who
// swaps a folder on the way for a link cannot redirect a trash, a rename, an
// unlink or a time to a place outside the sync folder: a folder that cannot
// be opened for that reason refuses the download.
//
// What is at the name is looked at once, when the placement is made (the
// check the completion judges). The old version set aside to the trash is
// compared with that check once the download took the name: a save that
// went into it meanwhile (an editor that opened the file before it moved,
// or wrote it between the check and the move) is the user's.
//
// A short-lived value of the sync thread.
class DownloadPlacement
{
public:
    // partPath: where the download was written, in the folder of localPath;
    // empty when nothing was written (a time set alone).
    DownloadPlacement(const QString &root,
                      const QString &localPath,
                      const QString &partPath = QString());

    // The folder is open: the steps below can be taken.
    bool isOpen() const { return m_place.isOpen(); }
    // A link or a file is in the way of the folder (or the path is none of
    // the sync folder's): nothing may be done there.
    bool isRefused() const;
    // The download's error for a refusal: PermissionDenied, "Refused <path>
    // : a link or a file is in the way of its folder".
    Error refusal() const;

    // The check: whether anything was at the name, and its facts (lstat).
    bool existsAtName() const { return m_exists; }
    const struct stat &atName() const { return m_atName; }

    bool hasPart() const;
    // The part and the entry at the name are regular files of the same bytes.
    bool partHoldsBytesAtName() const;
    Platform::OsResult dropPart();
    // The part to `path`, a name of the same folder, never over an entry.
    Platform::OsResult partTo(const QString &path);
    // The part to the name, never over an entry (EEXIST: the name was taken
    // since the old version was set aside).
    Platform::OsResult partToName();

    // The entry at the name to the trash. ENOENT when nothing is there.
    Platform::OsResult setAside();
    bool hasSetAside() const { return !m_setAside.path.isEmpty(); }
    // The entry set aside is not the one the check found, as it was then:
    // another entry (one saved by a rename over the name), other bytes or
    // times, or changed since it moved (its inode change time).
    bool setAsideChanged() const;
    // The entry set aside back from the trash to `path`, a name of the
    // folder, or beside it under the next conflict name when that is taken;
    // *placedAt is where it went.
    Platform::OsResult takeBack(const QString &path, QString *placedAt);

    Platform::OsResult setModifiedTime(qint64 seconds);
    // The entry at the name as it is now; not valid unless a regular file.
    FileStamp stampNow() const;

    // Test seam: runs with the local path between the check and the move of
    // the old version to the trash (BeforeSetAside), and right after it
    // (AfterSetAside). Process-wide; an empty function turns it off.
    enum class Step { BeforeSetAside, AfterSetAside };
    static void setStepSeam(std::function<void(Step step, const QString &path)> seam);

private:
    QString m_localPath;
    QString m_folderPath;
    Platform::FolderBeneath m_place;
    QByteArray m_part;
    bool m_exists = false;
    struct stat m_atName = {};
    Platform::TrashedEntry m_setAside;
    // The entry set aside, as it was right after the move.
    FileStamp m_movedStamp;
};

} // namespace MSync
