#pragma once

#include "sync/events/localversioncheck.h"

#include <QString>
#include <QStringList>

#include <functional>

struct stat;

namespace Platform {
class Descriptor;
}

namespace MSync {

class msynccontext;
class MSyncFile;

// Moves to the trash, on the service's word, exactly what was checked. A
// check by path and a move by path leave a gap in which the user (or an
// editor saving: a new file renamed over the old) can put new bytes at the
// name, and those were never on the service. So the entry is looked at and
// moved through one descriptor of its folder, and what moved is looked at
// again in the trash: a file that is not the one checked (another inode,
// size or time) goes back to its name, and a folder's entries that are not
// as recorded (a file landed in it meanwhile) go back to their place, the
// folders above them made again. Something back where the name was taken
// again stays beside it under a conflict name. What went back is the
// user's, to be sent to the service as new.
//
// A short-lived value over the run's context; sync thread only.
class CheckedTrash
{
public:
    enum class Outcome {
        Trashed, // what was checked is in the trash
        Absent,  // nothing was at the path
        Changed, // not as checked: nothing of it stayed in the trash
        Kept,    // a folder went, but entries of it that differ went back
        Failed,  // not moved; failure() says why
    };

    explicit CheckedTrash(msynccontext &context);

    // The file at the path goes to the trash when it is as the row
    // records it (size and time; an invalid row: never).
    Outcome file(const QString &path, const MSyncFile &row);
    // The folder at the path goes to the trash when it is still the one
    // checked (device and inode, as folderAsRecorded found it); then each
    // entry of it that is not as recorded (against the rows the check read)
    // goes back (kept()).
    Outcome folder(const QString &path, const LocalVersionCheck::FolderIdentity &checked);

    // Where what was not as checked lies now: at its path, or beside it.
    QStringList kept() const { return m_kept; }
    QString failure() const { return m_failure; }

    // Test seam: runs between an entry's check and its move to the trash,
    // with the entry's path, and again right after the move. Process-wide;
    // an empty function turns it off.
    enum class Step { BeforeMove, AfterMove };
    static void setStepSeam(std::function<void(Step step, const QString &path)> seam);

private:
    // Opens the path's folder and looks at its entry (not through a link);
    // false with *missing Absent (nothing there) or Failed (failure()).
    bool lookAt(const QString &path,
                Platform::Descriptor *parent,
                QByteArray *name,
                struct stat *checked,
                Outcome *missing);
    // Moves the entry checked (status) to the trash, then puts it back when
    // what moved is not that entry; a folder (checkedFolder: as its check
    // found it) is then sorted.
    Outcome moveChecked(int dirFd,
                        const QByteArray &name,
                        const QString &path,
                        const struct stat &checked,
                        const LocalVersionCheck::FolderIdentity *checkedFolder);
    // Puts the entry `name` of the folder open as fromDir, which was below
    // the moved folder as `folder`, back at that place.
    void putBack(int parentFd,
                 const QString &parent,
                 int fromDir,
                 const char *name,
                 const QString &folder);

    msynccontext &m_context;
    QStringList m_kept;
    QString m_failure;
};

} // namespace MSync
