#pragma once

#include "support/recordedrequest.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

namespace TestSupport {

class TestService;

// The service's file-system and share API over a small remote tree kept in
// memory: devices, mountpoints, folders and files ("/<user>/<device>/
// <mountpoint>/..."), shared folders and share tokens. The test service
// installs its routes when it is made; a test fills the tree, lets the
// client work on it and looks at the result. Routes a test adds later win.
// Every member may be called from any thread (one mutex guards the tree).
//
// Routes (paths below "/mfs" as the client sends them, decoded):
// - POST /<user>/<device> with a "cid" form: create or link the device;
// - POST /<user>/<device>/<mountpoint>: create it (one marked deleted is
//   answered deleted), "dl": mark it deleted, "rs": restore it;
// - POST <path> with "mkDir", "dlDir", "dl", "mv" or "mvDir" = target, or
//   "cphash" = md5 (with "MSize"): create, delete, move, copy by hash;
//   a name with a control character is refused with 400;
// - GET <path> with "mode" = "list" (the tree with the headers
//   "path_list_total_files" and "path_list_total_folders"), "ic" (the
//   files not yet complete) or "enableShare" (shares the file: its record
//   with the "publicSharePath" ShareLinkPrefix + the file's uuid); any
//   other GET reads the stored file;
// - GET /<user> without "mode", for a user given an account: the account
//   record (root element "user" with its devices);
// - GET /rest/token/<user>/createToken: a new share token;
// - GET /rest/webrest/<user>/action/listFolderShares;
// - POST /rest/webrest/<user>/action/initFolderShare, unshareFolderShare
//   and leaveFolderShare (form "path" or "uuid", query "authToken", which
//   must be the last token given out).
class RemoteTree
{
public:
    struct File
    {
        QByteArray md5;
        qint64 size = 0;
        bool complete = true;
        bool deleted = false;
        bool shared = false; // a public link was made ("enableShare")
    };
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
    };

    using Fallback = std::function<Reply(const RecordedRequest &)>;

    // The start of the public share path of a shared file.
    static constexpr const char *ShareLinkPrefix = "/share/";

    // Adds the routes; GET requests that are no listing go to `readFile`.
    void install(TestService &service, Fallback readFile);

    void addMountpoint(const QString &path, bool deleted = false);
    // Adds a folder (and its parents below the mountpoint).
    void addFolder(const QString &path, bool deleted = false);
    void addFile(const QString &path, const File &file);
    void addShare(const QString &uuid, const Share &share);
    // The account record answered for GET /mfs/<user>.
    void setAccount(const QString &user, const Account &account);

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
    Reply post(const RecordedRequest &request);
    Reply get(const RecordedRequest &request, const Fallback &readFile);
    Reply rest(const RecordedRequest &request);
    Reply createDevice(const QStringList &sections, const RecordedRequest &request);
    Reply mountpoint(const QString &path, const QUrlQuery &query);
    Reply makeFolder(const QString &path);
    Reply deleteFolder(const QString &path);
    Reply deleteFile(const QString &path);
    Reply move(const QString &path, const QString &target, bool folder);
    Reply copyByHash(const QString &path, const RecordedRequest &request);
    Reply list(const QString &path);
    Reply incomplete(const QString &path);
    Reply enableShare(const QString &path);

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
};

} // namespace TestSupport
