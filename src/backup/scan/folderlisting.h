#pragma once

#include "foundation/readahead.h"

#include <QString>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace Scan {

// Which folder a path names: its file system and inode.
struct FolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    // The root of a mount (another file system, or a bind mount); not
    // compared.
    bool mountRoot = false;
    bool operator==(const FolderIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// One entry of a listed folder with what the scans read of it.
struct ListedEntry
{
    enum Kind {
        File,
        Folder,
        Other,      // sockets, pipes, devices
        BrokenLink, // a link to nothing; links to entries that exist are left out
        Gone,       // deleted between the listing and its look-up
        BadName,    // a name that is not valid UTF-8: no text names it
    };
    QString name;       // as on disk, decoded as QFile does
    QByteArray rawName; // the name's bytes; BadName only
    Kind kind = Other;
    qint64 size = 0;      // files only
    quint32 modified = 0; // seconds since 1970 UTC; files only
    quint32 created = 0;  // birth time, else the modification time; files only
    // The listed folder's path, "/" and the name in NFC: made by
    // ListingReadAhead on one of its threads when it is well ahead of the scan;
    // empty otherwise, and from FolderLister::list.
    QString path;
};

// Lists the folders of one tree, each walked to from the tree's root
// without following a link at or below the root (a link above it, a linked
// home, is the user's own): another user who can write a folder of the tree
// may swap it, or a folder above it, for a link to a place outside the
// backup. The root is opened once, by the constructor (a link to it
// followed); every call fails when that failed. Its calls may run on
// several threads at once.
class FolderLister
{
public:
    explicit FolderLister(const QString &root);
    ~FolderLister();
    FolderLister(const FolderLister &) = delete;
    FolderLister &operator=(const FolderLister &) = delete;

    // Which folder `folder` (the root or a path below it) names now. O_PATH
    // needs no read right: a folder the user may not read is found too.
    // False when the walk fails.
    bool identity(const QString &folder, FolderIdentity *identity) const;
    // Lists `folder` through the folder's own descriptor: each entry is
    // looked at with one statx relative to it. The entries are those QDir
    // lists with Dirs | Files | System | NoSymLinks | NoDotAndDotDot
    // (| Hidden with includeHidden), sorted by name as QDir::Name sorts: the
    // order of the folder digest. False, with nothing listed and errno
    // set, when the walk, the opening (a folder the user may not read), the
    // reading or the look-up of an entry fails: such a folder is never read
    // as empty. `identity` is the folder listed.
    bool list(const QString &folder,
              bool includeHidden,
              FolderIdentity *identity,
              std::vector<ListedEntry> *entries) const;

private:
    QString m_root;
    int m_rootFd;
};

// Lists the folders a tree scan is coming to on threads of its own, so that
// the scan works on one folder's rows while the next ones are listed (a scan
// of an unchanged tree does little more than wait for listings: two threads
// list side by side). The folders are taken up in the order they are added,
// each listed as FolderLister::list lists it and then looked up again (the
// identity after the listing), at most kWindow listings ahead of the scan.
// Used by one thread, the scan's. The destructor does not wait for the
// listings under way: one stuck on a hung network mount ends on its own
// thread, which holds the lister until then.
class ListingReadAhead
{
public:
    struct Listing
    {
        bool listed = false;     // list's result
        int error = 0;           // errno of a failed listing
        bool stillThere = false; // the look-up after the listing succeeded
        FolderIdentity before;   // the folder listed
        FolderIdentity after;    // the folder found at its path after the listing
        std::vector<ListedEntry> entries;
    };

    // The folder listed and looked up again, on the calling thread.
    static Listing listNow(const FolderLister &lister, const QString &folder, bool includeHidden);

    ListingReadAhead(std::shared_ptr<const FolderLister> lister, bool includeHidden);

    // Queues `folder` to be listed after those added before.
    void add(const QString &folder) { m_ahead.add(folder); }
    // The listing of `folder`, once it is there: false when `folder` was not
    // added (the caller lists it itself). Listings of folders added before
    // it and not taken are dropped: the scan skipped them.
    bool take(const QString &folder, Listing *listing) { return m_ahead.take(folder, listing); }

    static constexpr size_t kWindow = 16;
    static constexpr size_t kThreads = 2;

private:
    ReadAhead<QString, Listing> m_ahead;
};

// FolderLister(root).identity(folder, identity).
bool folderIdentity(const QString &root, const QString &folder, FolderIdentity *identity);

// Whether the name is NFC without normalizing it: true for one of characters
// below U+0300 (no combining mark, nothing that composes), which most names
// are; otherwise compared with its NFC form.
bool isNfc(const QString &name);

// The name in NFC; isNfc names as they are.
QString nfcName(const QString &name);

} // namespace Scan
