#pragma once

#include "sync/events/mabstractevent.h"

#include <QByteArray>
#include <QString>

class Error;
namespace Mftp {
struct Revision;
}

namespace MSync {

class MDownloadEvent;
class MSyncFile;

// Deletes on the service what the user deleted in the local sync folder
// (type 5): one form POST, "dl" = "true" for a file the database knows or
// "dlDir" = "true" for a folder the folder cache knows, at the item's remote
// path. Only a reply that confirms the delete removes the file row or the
// cached folder. A file another device changed since this computer had it
// (the service's current checksum is not the row's) is not deleted: the
// newer version is downloaded again, by an inner download event. A path
// that exists again on disk is not sent (mayStart), unless it is
// black-listed or a link. Sync thread only. Log tag "MLDEL".
class MLocalDeleteEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MLocalDeleteEvent(const QString &localPath, QObject *parent = nullptr);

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

    QString m_localPath;
    bool m_succeeded = false;
    QString m_busyRemote; // the remote path marked busy while the request runs
    MDownloadEvent *m_download = nullptr; // a child, when a newer version comes back
};

} // namespace MSync
