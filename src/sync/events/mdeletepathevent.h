#pragma once

#include "mftp/mnote/changeorigin.h"
#include "sync/events/mabstractevent.h"

#include <QFileInfo>

namespace MNote {
class MNotification;
}

namespace MSync {

// Applies in the sync folder a delete made on the service (type 6): the
// item at the local form of the remote path goes to the trash, and its file
// row or cached folder goes from the database; shares of and below a
// deleted folder are removed. Only what the service held goes: a file that
// differs from its row or has none stays, forgotten by the database and
// uploaded again; of a folder holding such files only the synced files as
// recorded go (and the folders they leave empty). A file the engine uploaded
// again since (its echo still to come) is on the service again and stays.
// What goes is checked and moved through one descriptor of its folder and
// looked at again in the trash: what is not as checked (bytes saved at the
// name meanwhile, a file landed in a folder) comes back (CheckedTrash).
// The sync root is never deleted; a remote path
// without a local form fails at the start and removes nothing. A delete
// that fails on disk becomes a delete block, which owns the retry, and the
// event counts as succeeded. Sync thread only. Log tag "MDELP".
class MDeletePathEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // From a push notification: its FROM path, uuid and change origin.
    explicit MDeletePathEvent(const MNote::MNotification &notification, QObject *parent = nullptr);
    MDeletePathEvent(const QString &remotePath, const MUuid &uuid, QObject *parent = nullptr);

    bool start() override;
    // Sets the aborted mark; the event still runs to its end (false).
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return DeletePathEventType; }
    bool isLocal() const override { return false; }
    // False when something is on disk that the database knows only at
    // another path (another letter case), or a folder it does not know.
    bool validate() override;
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override;

    // The local form of the remote path, worked out on first use; empty when
    // the remote path lies outside the sync area.
    QString localPath() const;
    QString remotePath() const { return m_remotePath; }
    // The folder is of a share the user lost: what stays of it (the local
    // changes) is no longer the share's, so the folder takes the name
    // "<name> (no longer shared)" (the first free one) and goes to the
    // user's own area.
    void setShareLost(bool lost) { m_shareLost = lost; }
    // Where the local changes of a lost share were kept; empty when none.
    QString keptAs() const { return m_keptAs; }
    // True when the remote path lies below this event's remote path
    // (case-sensitive, at a "/" boundary; never the path itself).
    bool holdsPath(const QString &remotePath) const;

public slots:
    void runDeletePath();
    void finishEvent();

private:
    void deleteFolder();
    // The folder holds local changes: only what the service holds goes.
    void keepFolder();
    void deleteFile();
    // A file below the folder was uploaded by the engine after the delete
    // (its echo has not come): the service holds the folder again.
    bool holdsOwnUploadAfter(const QString &local) const;
    void forgetFile();
    void removeShares(bool hadDotfile);
    // A lost share's folder holding local changes takes a name of its own.
    void setAside();

    QFileInfo m_info;
    MUuid m_uuid;
    mutable QString m_localPath;
    mutable bool m_localPathKnown = false;
    QString m_remotePath;
    bool m_isFolder = false;
    bool m_done = false;
    int m_existed = 0;
    bool m_failedAtStart = false;
    bool m_blocked = false; // a delete block took the item over
    bool m_kept = false;    // local changes stayed, to be uploaded
    bool m_shareLost = false;
    QString m_keptAs;
    ChangeOrigin m_origin;
};

} // namespace MSync
