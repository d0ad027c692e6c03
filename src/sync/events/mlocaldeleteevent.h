#pragma once

#include "sync/events/mabstractevent.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class Error;
namespace Mftp {
struct ModeListResult;
struct Revision;
} // namespace Mftp

namespace MSync {

class MDownloadEvent;
class MRestoreEvent;
class MSyncFile;

// Deletes on the service what the user deleted in the local sync folder
// (type 5): one form POST, "dl" = "true" for a file the database knows or
// "dlDir" = "true" for a folder the folder cache knows, at the item's remote
// path. Only a reply that confirms the delete removes the file row or the
// cached folder. A file another device changed since this computer had it
// (the service's current checksum is not the row's) is not deleted: the
// newer version is downloaded again, by an inner download event. A path
// that exists again on disk is not sent (mayStart), unless it is
// black-listed, a link, or of the other kind (a folder where the synced file
// was, a file where the synced folder was). Sync thread only. Log tag
// "MLDEL".
//
// A folder is listed at the service first ("mode" = "list"): another device
// may have written into it since this computer last saw it. When everything
// listed is what this computer had seen (each file with a row, of the
// service's checksum where both are known; each folder in the folder
// cache), one "dlDir" goes;
// else only what it had seen is deleted (a seen folder holding nothing new
// with one "dlDir", each other seen file with one "dl"), and the folder is
// brought back here as the service then holds it, by an inner restore
// event. A listing that fails deletes nothing (one the service answers
// with "no such folder" leaves it to the "dlDir").
//
// The service deletes a folder with whatever it holds when the "dlDir"
// arrives: a file another device wrote into it after the listing goes too.
// So after each folder delete the folder is listed again, and each file it
// took that the first listing did not hold (path and checksum) is put back
// at its path by a copy by checksum ("cphash"), the service keeping the
// content of what it deleted; it then comes here as a new file.
class MLocalDeleteEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MLocalDeleteEvent(const QString &localPath, QObject *parent = nullptr);
    ~MLocalDeleteEvent() override;

    bool start() override;
    // Cancels the request: the event has stopped and does not report again.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return LocalDeleteEventType; }
    bool isLocal() const override { return true; }
    bool mayStart() override;
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

    // True when the path lies below this event's local path (case-sensitive,
    // at a "/" boundary).
    bool isInside(const QString &path) const;
    QString localPath() const { return m_localPath; }

public slots:
    void startDeleting();
    void finishEvent();

private:
    // Asks the service for the file's current version before deleting it.
    void checkVersion(const MSyncFile &row);
    void downloadNewer(const MSyncFile &row, const Mftp::Revision &current);
    void postDelete(const QString &target, bool folder);
    void completed(const QByteArray &reply, Error error, bool folder, const QString &target);
    // The delete's mark in the ignore list expires (its operation ended).
    void releaseBusyPath();
    // The folder's listing at the service, handed to done: the listing, or
    // null with the error that ended it.
    using ListingDone = void (MLocalDeleteEvent::*)(const Mftp::ModeListResult *, const Error &);
    void listFolder(const QString &folder, ListingDone done);
    // Before the delete: folderListed, or nothing goes.
    void beforeDeleteListed(const Mftp::ModeListResult *listing, const Error &result);
    void folderListed(const Mftp::ModeListResult &listing);
    // The next seen part of the folder; once none is left, restoreUnseen.
    void deleteNextSeen();
    // The folder made again here from the service, with what stayed there.
    void restoreUnseen();
    // After a folder delete, listed again: what it took that the first
    // listing did not hold is put back.
    void afterDeleteListed(const Mftp::ModeListResult *listing, const Error &result);
    void putBackNext();
    // The event goes on as it would have after the folder delete.
    void continueAfterDelete();

    QString m_localPath;
    bool m_succeeded = false;
    QString m_busyRemote;                 // the remote path marked busy while the request runs
    MDownloadEvent *m_download = nullptr; // a child, when a newer version comes back
    // A folder holding what this computer never saw: its seen parts (path,
    // and whether a folder) still to delete, one at a time.
    bool m_piecewise = false;
    bool m_pieceFailed = false;
    std::vector<std::pair<QString, bool>> m_seenParts;
    MRestoreEvent *m_restore = nullptr; // a child, bringing the folder back
    // Every file of the listing, deleted or not: its path and checksum.
    QSet<QString> m_listedVersions;
    bool m_checksTaken = false; // the folder was listed before its delete
    struct PutBack
    {
        QString path;
        QString md5;
        qint64 size = 0;
        qint64 created = 0;
        qint64 modified = 0;
    };
    std::vector<PutBack> m_putBack;
};

} // namespace MSync
