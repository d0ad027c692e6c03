#pragma once

#include "sync/events/filestates.h"
#include "sync/events/mabstractevent.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QString>

#include <memory>

namespace Mftp {
class cancellable;
}
namespace mupl {
class uploadrequest;
class uploadstub;
} // namespace mupl

namespace MSync {

class MChecksumEvent;
class MDownloadEvent;
class MSyncFile;
class MUploadEvent;

// Resolves one file that changed both locally and on the server (type 17).
// First the local file's MD5 is computed (MChecksumEvent) and compared,
// without regard to letter case, with the server's: the same content only
// brings the database row up to date. Otherwise, when the row says a
// download of the file is pending, or blocked while the file is still the
// version the row recorded, the server's version is downloaded; else both
// versions are kept: the server's version is copied
// on the service (a copy by hash, no bytes sent) to the next free conflict
// name beside it ("report(Conflicted).txt", ...; free here and at the
// service, which is asked), and only once that copy
// stands is the local file uploaded over the server's path. A failed copy
// uploads nothing: the server's version stays, the event fails, and the
// next confirmation meets the conflict again.
//
// The full confirmation makes one per conflicting remote path, gives it
// the server's metadata (setRemoteFile) and queues it. Its checksum,
// download and upload run as sub-events it drives itself; none is queued.
// The download and upload events are its children; the checksum event is
// deleted after its completion, also when an abort left it running. Every
// completion is queued. Sync thread only. Log tag "MCONFLICTE".
class MConflictedFileEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MConflictedFileEvent(const QString &remotePath, QObject *parent = nullptr);
    ~MConflictedFileEvent() override;

    // The server's listed file: checksum, size, times and revision. Without
    // it the database row of the local file supplies them.
    void setRemoteFile(const RemoteFileState &file);
    QString remotePath() const { return m_remotePath; }
    // The remote path the server's version is kept under (after the start,
    // the free one chosen).
    QString conflictPath() const { return m_conflictPath; }

    bool start() override;
    // During the checksum: true at once, the checksum left to end on its own.
    // Otherwise the running sub-event's answer; true when none runs.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ConflictedFileEventType; }
    bool isLocal() const override { return false; }
    bool covers(const QString &path) const override { return path == m_remotePath; }
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

public slots:
    void startHandlingConflict();
    void checksumCompleted();
    void uploadCompleted();
    void downloadCompleted();

private:
    void recordMatch();
    void download(const MSyncFile &row);
    // The next conflict name neither the sync folder nor the database
    // holds; false when there is none.
    bool takeFreeName();
    // Asks the service whether it holds the name chosen, and takes the next
    // one while it does; then sends the copy.
    void postConflictCopy();
    void sendConflictCopy();
    // The service's version is kept under the conflict name: the local file
    // goes up under its own name.
    void uploadLocalVersion();
    void conflictCopyFinished(const std::shared_ptr<mupl::uploadrequest> &request,
                              const Error &error,
                              const QString &localConflictPath);
    // A remote path is taken when its local form or a row holds it.
    bool isTaken(const QString &remotePath) const;
    void finish(bool ok);

    static constexpr int MaxNamesAsked = 32;

    std::shared_ptr<mupl::uploadstub> m_uploader;
    std::shared_ptr<Mftp::cancellable> m_nameCheck;
    int m_namesAsked = 0;
    bool m_succeeded = false;
    bool m_uploadSucceeded = false;
    bool m_conflictCopied = false;
    MUploadEvent *m_uploadEvent = nullptr;
    MChecksumEvent *m_checksumEvent = nullptr;
    MDownloadEvent *m_downloadEvent = nullptr;
    QMetaObject::Connection m_copyConnection;
    QFileInfo m_localFile;
    QString m_remotePath;
    QString m_conflictPath;
    QString m_expectedChecksum;
    qint64 m_remoteModified = -1;
    qint64 m_remoteCreated = -1;
    qint64 m_remoteSize = -1;
    qint64 m_remoteRevision = -1;
};

} // namespace MSync
