#pragma once

#include "foundation/error.h"
#include "sync/events/mabstractevent.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

namespace Mftp {
struct Revision;
}

namespace MSync {

class MDownloadEvent;
class MSyncFile;
class MUploadEvent;

// Sends to the service a rename or move that the user made in the local sync
// folder (type 11): a POST "mv" (file) or "mvDir" (folder) to the old remote
// path with the new one. The database row (a file) or the folder cache (a
// folder) follows only when the service answers with the expected path. A
// source the database does not know, whose target is there, becomes an
// upload of the target, whose result is the event's. Shared folders at or
// below the moved path move with it. A file the service holds in another
// version than its row (another device's edit that this computer had not
// taken in when the user moved the file) is downloaded at the new path once
// moved, as any edit of the service's is. Sync thread only. Log tag "MMVE".
class MLocalMoveEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    MLocalMoveEvent(const QString &oldPath,
                    const QString &newPath,
                    bool isFolder,
                    QObject *parent = nullptr);
    ~MLocalMoveEvent() override;

    bool start() override;
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return MoveEventType; }
    bool isLocal() const override { return true; }
    // The new local path or a path below it ("/" boundary, letter case counts).
    bool covers(const QString &path) const override;
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

    // a below the old local path and b below the new one.
    bool isBelowPair(const QString &a, const QString &b) const;
    // The old local path below a and the new one below b.
    bool isAbovePair(const QString &a, const QString &b) const;
    QString newLocalPath() const { return m_newPath; }
    QString oldLocalPath() const { return m_oldPath; }
    bool isFolder() const { return m_isFolder; }

public slots:
    // Computes the remote paths from the local ones.
    void prepare();
    void startMoving();
    void finishEvent();
    // The inner upload has completed.
    void uploadEventCompleted();

private:
    void sendMove();
    void uploadInstead(const QString &path);
    // The file was moved over another synced one, or two names were
    // exchanged: each path may hold other bytes under the size and time
    // its row records, which no later comparison tells from the recorded
    // version. What the old and the new path hold goes to the service by
    // its bytes; false when neither holds a file.
    bool uploadWhatIsThere();
    void moveReply(const QByteArray &reply, Error error);
    // The row follows the move; true when the service's version that moved
    // is not the row's and is being downloaded (the event then finishes
    // with that download).
    bool completeFileMove(const QByteArray &reply);
    void downloadMovedVersion(const MSyncFile &row, const Mftp::Revision &moved);
    void moveShares();

    bool m_succeeded = false;
    // The target was taken: the move itself failed, whatever its uploads do.
    bool m_targetTaken = false;
    QPointer<MUploadEvent> m_upload;
    QPointer<MDownloadEvent> m_download;
    QString m_oldPath;
    QString m_newPath;
    QString m_oldRemote;
    QString m_newRemote;
    const bool m_isFolder;
    bool m_finished = false;
};

} // namespace MSync
