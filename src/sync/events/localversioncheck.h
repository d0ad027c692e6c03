#pragma once

#include <QString>

#include <functional>
#include <memory>

struct stat;

namespace MSync {

class msynccontext;
class MSyncFile;

// The one question every event asks before it writes, moves or trashes a
// local path on the service's behalf: is what lies there still what the
// database recorded of it? A file is as recorded when its row exists and
// the file's size and modification time equal the row's; no row means the
// file is the user's own. A folder is as recorded when every file below it
// is. Anything else (an edit not uploaded yet, a new file, a file that
// cannot be read, a folder that cannot be listed) is a local change: it
// stays where it is, and keep() asks the sync manager to upload it.
//
// A short-lived value over the run's context; sync thread only.
class LocalVersionCheck
{
public:
    enum class File {
        Absent,     // nothing at the path
        AsRecorded, // the row's size and time
        Changed,    // anything else, the user's
    };

    explicit LocalVersionCheck(const msynccontext &context);

    // The file at the path against the given row (invalid: no row).
    static File fileAgainst(const QString &path, const MSyncFile &row);
    // The same, the row looked up by the path.
    File file(const QString &path) const;
    // True when every file below the folder has a row it still matches;
    // false as well when something below cannot be listed or read, or has
    // a name that is not valid UTF-8 (never on the service). The engine's
    // own files (MPathBlackList::isEnginesOwn: the share dotfile, downloads
    // in progress) count for nothing; any other name the engine never sends
    // ("~notes.txt", "x.tmp") is the user's and not as recorded, and keep
    // sends nothing of either. A large folder's files are looked at side
    // by side on the global thread pool; the call returns when all are.
    // The folder's identity (device and inode) as checked goes to identity,
    // when given: the caller that acts on the folder afterwards by its path
    // asks isSameFolder first, so a folder put in its place meanwhile (or a
    // link) is never taken for the one checked. The rows the folder's files
    // were found as recorded against come with it, for sortFolder of the
    // same folder moved (see CheckedRows).
    class CheckedRows;
    struct FolderIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool known = false;
        std::shared_ptr<CheckedRows> rows;
    };
    bool folderAsRecorded(const QString &folder, FolderIdentity *identity = nullptr) const;
    // The folder at the path, not following a link, is the one identified.
    static bool isSameFolder(const QString &folder, const FolderIdentity &identity);

    // The entry `name` of the folder open as dirFd, whose lstat is status,
    // against the row (invalid: no row).
    static File entryAgainst(int dirFd,
                             const char *name,
                             const struct stat &status,
                             const MSyncFile &row);

    // How a folder sorted by sortFolder turned out.
    enum class Sorted {
        AsRecorded, // every file below as its row records it
        Differs,    // some entries were not; each was reported
        Unlisted,   // the folder itself could not be listed whole
    };
    // Each entry below the folder open as descriptor (taken over) that is
    // not as recorded, rows looked up as if the folder were at `folder`, is
    // reported with its folder's descriptor (borrowed), its name as bytes
    // and the path its folder has as `folder`'s: a file that differs, has
    // no row, is a link or cannot be read, a name that is not valid UTF-8,
    // a folder that cannot be listed (as a whole). The report may move the
    // entry away. The engine's own files are not reported. With the
    // folder as folderAsRecorded found it (checked), its files are compared
    // with the rows read then instead of reading them again: the sync thread
    // writes no row between the check and the move, and a large folder's
    // rows cost more to read than its entries to look at. Those rows are
    // used up.
    using Report = std::function<void(int dirFd, const char *name, const QString &folder)>;
    Sorted sortFolder(int descriptor,
                      const QString &folder,
                      const Report &report,
                      const FolderIdentity *checked = nullptr) const;
    // The local change at the path (a file, or every file below a folder)
    // goes to the service: its upload is queued through the sync manager.
    void keep(const QString &path) const;
    // The first conflict name of path (conflicted_path, again and again)
    // that neither the disk (not even a dangling link) nor the database
    // holds: a synced file's name whose removal is not sent yet would send
    // what is put there over that file at the service.
    QString freeConflictName(const QString &path) const;

private:
    // What is compared of a file on disk.
    struct DiskFacts
    {
        unsigned mode = 0; // st_mode
        qint64 size = 0;
        qint64 modified = 0; // whole seconds
    };
    static DiskFacts factsOf(const struct stat &status);

    // The file at the path against a row's local size and modified second
    // (known false: no row).
    static File statAgainst(const QString &path, bool known, qint64 size, qint64 modified);
    // The same for facts already taken; readable() is asked last, and only
    // of a regular file with a row.
    template<typename Readable>
    static File factsAgainst(const DiskFacts &facts,
                             bool known,
                             qint64 size,
                             qint64 modified,
                             Readable readable);
    // folderAsRecorded for the folder open as descriptor (taken over); with
    // a report, sortFolder's walk. A folder's rows found in rows are taken
    // from it; without a report, those of a folder found as recorded are
    // kept in it.
    Sorted walk(int descriptor,
                const QString &folder,
                int depth,
                const Report *report,
                CheckedRows *rows) const;
    // A name the engine never sends: its own files and the names on its
    // list (keep() has nothing to upload of them).
    bool isNeverSynced(const QString &path) const;

    const msynccontext &m_context;
};

} // namespace MSync
