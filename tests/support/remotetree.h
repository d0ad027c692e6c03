#pragma once

#include "support/recordedrequest.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QUrlQuery;

namespace TestSupport {

class TestService;

// The service's file-system and share API over a small remote tree kept in
// memory: devices, mountpoints, folders and files ("/<user>/<device>/
// <mountpoint>/..."), shared folders and share tokens. The test service
// installs its routes when it is made; a test fills the tree, lets the
// client work on it and looks at the result. Routes a test adds later win.
// Every member may be called from any thread (one mutex guards the tree).
//
// Like the service, it tells names apart without letter case or Unicode
// normalization form and keeps the spelling an entry was made with: "/a" and "/A" name one entry, a write to
// "/A" where "/a" exists changes "/a", and only a move ("mv", "mvDir") to
// another spelling renames it. Its look-ups (hasFile, hasFolder,
// hasMountpoint, contentFile, liveEntries) and the writes of the upload store
// and the control channel (storeRevision, makeFolder, removePath, movePath,
// forgetFile) treat names the same way.
//
// Routes (paths below "/mfs" as the client sends them, decoded):
// - POST /<user>/<device> with a "cid" form: create or link the device;
// - POST /<user>/<device>/<mountpoint>: create it (one marked deleted is
//   answered deleted), "dl": mark it deleted, "rs": restore it;
// - POST <path> with "mkDir", "dlDir", "dl", "mv" or "mvDir" = target, or
//   "cphash" = md5 (with "MSize"): create, delete, move, copy by hash;
//   a name with a control character is refused with 400, a move onto a
//   name another live entry holds with 409 (movePath, another device's
//   move, replaces such a file);
// - GET <path> with "mode" = "list" (the tree with the headers
//   "path_list_total_files" and "path_list_total_folders"), "ic" (the
//   files not yet complete), "changelog" (every file below the folder,
//   deleted and incomplete ones too, as its change log; a folder the tree
//   does not know reads the stored file of that path) or "enableShare"
//   (shares the file: its record
//   with the "publicSharePath" ShareLinkPrefix + the file's uuid),
//   "liststream" (the streamed listing of the same tree, see
//   setListStreamBreak) or "bin" (the bytes of the current revision, or of
//   the one "revision" names, with ranges); without "mode" a file of the
//   tree answers with its record (current and earlier revisions); any other
//   GET reads the stored file;
// - GET /<user> without "mode", for a user given an account: the account
//   record (root element "user" with its quota, usage and devices); with
//   "search", "first" and "max": the live files whose names hold the text;
// - GET /<user>/<device>, a mountpoint or a folder without "mode": the
//   Browse view's listing ("device" with its mountpoints, "mountPoint" or
//   "folder" with the sub-folders and files); the account's Photos, archive
//   and Trash areas list empty until the tree holds them;
// - GET /rest/token/<user>/createToken: a new share token;
// - GET /rest/webrest/<user>/action/listFolderShares;
// - POST /rest/webrest/<user>/action/initFolderShare, unshareFolderShare
//   and leaveFolderShare (form "path" or "uuid", query "authToken", which
//   must be the last token given out); a share of a path that is no live
//   folder is refused with 500 and NoSuchPathReason.
//
// Every change to the tree, by a request or by a member below that acts as
// a device would, is reported to the listener (see PushFeed), in order.
class RemoteTree
{
public:
    // One stored version of a file's content.
    struct Revision
    {
        int number = 1;
        QByteArray md5;
        qint64 size = 0;
        qint64 created = 0; // seconds since 1970; 0: not known
        qint64 modified = 0;
        QString content; // the file holding its bytes; empty: the tree has none
    };
    struct File
    {
        QByteArray md5;
        qint64 size = 0;
        bool complete = true;
        bool deleted = false;
        bool shared = false; // a public link was made ("enableShare")
        // The current revision's number, times and bytes.
        int revision = 1;
        qint64 created = 0;
        qint64 modified = 0;
        QString content{};
        QList<Revision> earlier{}; // older revisions, oldest first

        Revision current() const { return {revision, md5, size, created, modified, content}; }
        void setCurrent(const Revision &next)
        {
            revision = next.number;
            md5 = next.md5;
            size = next.size;
            created = next.created;
            modified = next.modified;
            content = next.content;
        }
    };
    // Who made a change: the acting user and device.
    struct Actor
    {
        QString user;
        QString device;
    };
    // One change as the push channel tells it.
    struct Change
    {
        bool meta = false; // a share change (kind META), else a path (kind PATH)
        QString type;      // the event's "ST" text: "NEW_UPLOAD", "CREATE_DIR", ...
        QString user;      // the account the path belongs to
        Actor actor;
        QString from;
        QString to;
        bool hasRevision = false;
        Revision revision;            // with hasRevision: the file's current one
        QHash<QString, QString> data; // further payload members (shares)
    };
    using Listener = std::function<void(const Change &)>;

    struct Share
    {
        QString path;
        QString owner;
        QString title;
    };

    // What the account record of a user says.
    struct Account
    {
        QString username;    // empty: the record names no user
        QStringList devices; // in the record's order
        bool readLocked = false;
        bool soonTerminated = false;
        QString lockedCause; // "PAYMENT_LOCK", "EXPIRE_LOCK", ...
        // The devices created through the service follow the listed ones, as
        // the service lists every device of an account (the standalone
        // service's accounts).
        bool withCreatedDevices = false;
        // The quota in bytes; -1 unlimited; 0 the record names none. The
        // record's usage is what the account's current files take.
        qint64 capacity = 0;
    };

    using Fallback = std::function<Reply(const RecordedRequest &)>;

    // The reason the service gives when a share names a path it does not
    // hold as a folder: its error's class name.
    static constexpr const char *NoSuchPathReason = "mivra.fs.exception.NoSuchPathException";

    // The start of the public share path of a shared file.
    static constexpr const char *ShareLinkPrefix = "/share/";

    // The service's time stamp in file records and push events,
    // "yyyy-MM-dd-'T'HH:mm:ss'Z'" in UTC.
    static QByteArray serviceTime(qint64 seconds);
    // The user of a tree path and the device a request's headers name.
    static Actor requestActor(const RecordedRequest &request, const QString &path);

    // Adds the routes; GET requests that are no listing go to `readFile`.
    void install(TestService &service, Fallback readFile);
    // Called for every change, in order, while the tree's lock is held: it
    // must not call back into the tree.
    void setListener(Listener listener);
    // The folder where storeContent keeps file contents (set by the service).
    void setContentDir(const QString &dir);
    // Keeps the tree (devices, mountpoints, folders, files with their
    // revisions, shares) and the accounts in this file from now on: read
    // when it exists, then written whole (under a new name first and then
    // renamed over it), and after every change one line appended with what
    // the change touched, so that a SIGKILL loses no change made before
    // its answer; once those lines outgrow the tree it is written whole
    // again (remotetree_state.cpp). False, with error set, when the file
    // exists and cannot be read.
    bool setStateFile(const QString &file, QString *error);

    void addMountpoint(const QString &path, bool deleted = false);
    // Adds a folder (and its parents below the mountpoint).
    void addFolder(const QString &path, bool deleted = false);
    void addFile(const QString &path, const File &file);
    void addShare(const QString &uuid, const Share &share);
    // The account record answered for GET /mfs/<user>; the account's sync
    // area (syncArea) is there from then on, an empty folder at first.
    void setAccount(const QString &user, const Account &account);
    // The folder the sync engine of user keeps in step: "/<user>/Mivra/Sync".
    static QString syncArea(const QString &user);
    // The user when the tree has exactly one account, else empty.
    QString soleAccount() const;
    // The path as the tree spells it now: each level that names an entry
    // (a deleted one too) in another letter case or Unicode form takes the
    // entry's spelling; a name moved away no longer counts.
    QString spellingNow(const QString &path) const;

    // A new revision of the file at path (number one above the last; the
    // earlier ones are kept), made with its parent folders, as an upload by
    // actor would make it. The revision's number is chosen here.
    File storeRevision(const QString &path, Revision revision, const Actor &actor);
    // The same with these bytes, kept in a new file of the content folder;
    // false when it cannot be written.
    bool storeContent(const QString &path,
                      const QByteArray &bytes,
                      qint64 modified,
                      const Actor &actor);
    // Changes as actor's requests would make them; the reply says how it went.
    Reply makeFolder(const QString &path, const Actor &actor);
    Reply removePath(const QString &path, const Actor &actor); // a file or a folder
    Reply movePath(const QString &from, const QString &to, const Actor &actor);
    // Forgets a file without telling anyone (a test's clean-up).
    void forgetFile(const QString &path);
    // The file holding the bytes of the file's current revision; empty when none.
    QString contentFile(const QString &path) const;
    // What lives below root, by path relative to it ("a/b.txt"): each complete
    // file that is not deleted with its MD5, and each folder with an empty one.
    QMap<QString, QByteArray> liveEntries(const QString &root) const;

    // Applies to the following streamed listings until set back to None
    // (or the tree is cleared).
    void setListStreamBreak(const BodyBreak &breaks);

    // The next `count` copies by hash are refused as the service refuses a
    // duplicate backup root (400 naming Mftp::UniqueMountpointException).
    void refuseCopiesAsDuplicateRoot(int count);

    bool hasMountpoint(const QString &path, bool *deleted = nullptr) const;
    bool hasFolder(const QString &path, bool *deleted = nullptr) const;
    bool hasFile(const QString &path, File *file = nullptr) const;
    bool hasShare(const QString &uuid) const;
    QMap<QString, QString> devices() const; // name -> "cid type display name"
    // The share token createToken handed out last.
    QString shareToken() const;
    void clear();

private:
    // The path with every level that names an entry spelled as stored.
    QString spelledAsStored(const QString &path) const;
    // The account's name as it was made, for a name the service takes as
    // the same (the client sends its own in lower case); else `user`.
    QString accountSpelling(const QString &user) const;
    // The same for every level but the last, which keeps its spelling.
    QString parentSpelledAsStored(const QString &path) const;
    Reply post(const RecordedRequest &request);
    Reply get(const RecordedRequest &request, const Fallback &readFile);
    Reply rest(const RecordedRequest &request);
    Reply createDevice(const QStringList &sections, const RecordedRequest &request);
    Reply mountpoint(const QString &path, const QUrlQuery &query);
    Reply makeFolderLocked(const QString &path, const Actor &actor);
    Reply deleteFolder(const QString &path, const Actor &actor);
    Reply deleteFile(const QString &path, const Actor &actor);
    // True when a live file or folder other than path (spelled as stored) holds target.
    bool takenByOther(const QString &path, const QString &target) const;
    Reply move(const QString &path, const QString &target, bool folder, const Actor &actor);
    Reply copyByHash(const QString &path, const RecordedRequest &request, const Actor &actor);
    Reply list(const QString &path);
    // The Browse view's listing of a device, mountpoint or folder, read
    // without "mode" (remotetree_browse.cpp); status 0 when path is none.
    Reply browseListing(const QString &path) const;
    // The files below root whose names hold the query's "search" text in
    // any letter case, a page of them ("first", "max"), by path.
    Reply search(const QString &root, const QUrlQuery &query) const;
    // Bytes of the current revisions of the user's live files.
    qint64 usageOf(const QString &user) const;
    Reply listStream(const QString &path) const;
    // Status 0 when the tree has no such folder.
    Reply changeLog(const QString &asked, const QString &path) const;
    Reply incomplete(const QString &path);
    Reply enableShare(const QString &path);
    Reply readRevision(const RecordedRequest &request, const QString &path) const;
    void makeParents(const QString &path);
    // Writes the state file when one is set: the change as a journal line
    // (the entries touched since the last write, the small records), or the
    // whole tree; the lock is held (remotetree_state.cpp).
    void saveLocked() const;
    void persist() const;
    // Notes that the entry at path (a folder or a file) changed, or came or
    // went; touchTree: the entries at and below path. The lock is held.
    void touch(const QString &path) const;
    void touchTree(const QString &path) const;
    // Takes one line of the state file: the whole tree (the first) or a change.
    void applyStateLocked(const QJsonObject &state, bool whole);
    // The devices, mountpoints, shares, accounts and counters.
    QJsonObject smallRecordsLocked() const;
    QByteArray changeLineLocked() const;
    // Tells the listener; the lock is held.
    void notify(const Change &change) const;
    Change pathChange(const char *type, const QString &from, const Actor &actor) const;
    Change shareChange(const char *type,
                       const QString &uuid,
                       const Share &share,
                       const RecordedRequest &request) const;

    mutable QMutex m_mutex; // guards everything below
    QMap<QString, QString> m_devices;
    QMap<QString, bool> m_mountpoints; // path -> deleted
    QMap<QString, bool> m_folders;     // path -> deleted
    QMap<QString, File> m_files;
    QMap<QString, Share> m_shares;
    QHash<QString, Account> m_accounts;
    QString m_shareToken;
    int m_tokens = 0;
    int m_refusedCopies = 0;
    Listener m_listener;
    QString m_contentDir;
    qint64 m_contents = 0;
    BodyBreak m_listStreamBreak;
    QString m_stateFile;
    // The state file's journal (saveLocked): what changed since its last
    // line, whether the next write is whole, the sizes that decide it.
    static constexpr qint64 JournalSlackBytes = 1 << 20;
    mutable QSet<QString> m_touched;
    mutable QSet<QString> m_touchedTrees;
    mutable bool m_wholeState = true;
    mutable qint64 m_wholeBytes = 0;
    mutable qint64 m_journalBytes = 0;
    mutable QJsonObject m_lastSmallRecords;
};

} // namespace TestSupport
